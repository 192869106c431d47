// Track reference, track aperture and timecode sample atoms.
#include "VIDEO/track_atoms.h"

#include <cmath>
#include <iostream>
#include <stdexcept>

TREF_TC_Entry_Writer::TREF_TC_Entry_Writer(int track_index) : Atom_Writer("tmcd") {
  if (track_index < 0) throw std::runtime_error("Tref TC Entry invalid track index");
  add_uint32(static_cast<unsigned int>(track_index));
}

TREF_Writer::TREF_Writer(int track_index) : Atom_Writer("tref") {
  if (track_index < 0) throw std::runtime_error("TREF without valid value");
  entry_ = std::make_unique<TREF_TC_Entry_Writer>(track_index);
}

unsigned long long TREF_Writer::get_atom_size(bool* is64) const {
  return len_data_to_atom_size(is64, children_size(entry_.get()));
}

unsigned long long TREF_Writer::write_bytes_in_buffer(unsigned char* buffer) const {
  return write_container(buffer, entry_.get());
}

void TREF_Writer::print_atom() const {
  print_atom_header();
  std::cout << "\t\t\t\t";
  entry_->print_atom_header();
}

TAPT_Writer::TAPT_Writer(unsigned short encoded_width, unsigned short height,
                         unsigned short display_width)
    : Atom_Writer("tapt"),
      clef_(std::make_unique<CLEF_Writer>(display_width, height)),
      prof_(std::make_unique<PROF_Writer>(display_width, height)),
      enof_(std::make_unique<ENOF_Writer>(encoded_width, height)) {}

unsigned long long TAPT_Writer::get_atom_size(bool* is64) const {
  return len_data_to_atom_size(is64, children_size(clef_.get(), prof_.get(), enof_.get()));
}

unsigned long long TAPT_Writer::write_bytes_in_buffer(unsigned char* buffer) const {
  return write_container(buffer, clef_.get(), prof_.get(), enof_.get());
}

void TAPT_Writer::print_atom() const {
  print_atom_header();
  for (const Atom_Writer* child :
       {static_cast<const Atom_Writer*>(clef_.get()), static_cast<const Atom_Writer*>(prof_.get()),
        static_cast<const Atom_Writer*>(enof_.get())}) {
    std::cout << "\t\t\t\t";
    child->print_atom_header();
  }
}

MDAT_TC_Writer::MDAT_TC_Writer(unsigned int start_frame) : Atom_Writer("mdat") {
  add_uint32(start_frame);
}

bool is_supported_tc(ZRational* fps) {
  if (fps->den == 1 && fps->num <= 255) return true;
  return is_2398_rational(fps) || is_2997_rational(fps) || is_5994_rational(fps);
}

bool is_fix_fps(float fps) {
  if (!(fps > 0.0f)) return false;  // also false for a not-a-number
  // Beyond the 32-bit range the truncation is undefined; such values are not frame rates.
  if (fps >= 2147483648.0f) return false;
  return fps == static_cast<float>(static_cast<int>(fps));
}
