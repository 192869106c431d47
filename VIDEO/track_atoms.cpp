// Track reference, track aperture and timecode sample atoms.
#include "VIDEO/track_atoms.h"

#include <cmath>
#include <stdexcept>

// Builds the atoms that link a track to its timecode track and give its aperture sizes, and tests
// which frame rates suit a timecode track. TREF_Writer owns a single tmcd entry with the
// referenced track ID and registers it as its child; both constructors throw on a negative index.
TREF_TC_Entry_Writer::TREF_TC_Entry_Writer(int track_index) : Atom_Writer("tmcd") {
  if (track_index < 0) throw std::runtime_error("Tref TC Entry invalid track index");
  add_uint32(static_cast<unsigned int>(track_index));
}

TREF_Writer::TREF_Writer(int track_index) : Container_Writer("tref", "\t\t\t\t") {
  if (track_index < 0) throw std::runtime_error("TREF without valid value");
  entry_ = std::make_unique<TREF_TC_Entry_Writer>(track_index);
  set_children({entry_.get()});
}

// clef and prof carry the display width and enof the encoded width; all three share the same
// height.
TAPT_Writer::TAPT_Writer(unsigned short encoded_width, unsigned short height,
                         unsigned short display_width)
    : Container_Writer("tapt", "\t\t\t\t"),
      clef_(std::make_unique<CLEF_Writer>(display_width, height)),
      prof_(std::make_unique<PROF_Writer>(display_width, height)),
      enof_(std::make_unique<ENOF_Writer>(encoded_width, height)) {
  set_children({clef_.get(), prof_.get(), enof_.get()});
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
  // Truncation changes any fractional rate, so 25.0 passes and 29.97 fails.
  return fps == static_cast<float>(static_cast<int>(fps));
}
