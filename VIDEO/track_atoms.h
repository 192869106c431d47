// Track reference (tref), track aperture dimensions (tapt), the timecode sample atom, and the
// frame-rate tests for timecode tracks.
#pragma once

#include <memory>

#include "VIDEO/atom_writer.h"
#include "VIDEO/header_atoms.h"
#include "utils/z_rational.h"

class TREF_TC_Entry_Writer : public Atom_Writer {
 public:
  explicit TREF_TC_Entry_Writer(int track_index);
};

class TREF_Writer : public Container_Writer {
 public:
  explicit TREF_Writer(int track_index);

 private:
  std::unique_ptr<TREF_TC_Entry_Writer> entry_;
};

class TAPT_Writer : public Container_Writer {
 public:
  TAPT_Writer(unsigned short encoded_width, unsigned short height, unsigned short display_width);

 private:
  std::unique_ptr<CLEF_Writer> clef_;
  std::unique_ptr<PROF_Writer> prof_;
  std::unique_ptr<ENOF_Writer> enof_;
};

// A 12-byte mdat whose 4-byte content is the timecode track's only sample.
class MDAT_TC_Writer : public Atom_Writer {
 public:
  explicit MDAT_TC_Writer(unsigned int start_frame);
};

// Rates a timecode track can be written for: n/1 with n <= 255, and the three NTSC rates.
bool is_supported_tc(ZRational* fps);
// A whole, positive frame rate.
bool is_fix_fps(float fps);
