// Leaf writers of the media headers, handler references, media information headers and the
// data information atom.
#pragma once

#include "VIDEO/atom_writer.h"
#include "utils/z_rational.h"

// Video and timecode media: the movie time scale.
class MDHD_Writer : public Atom_Writer {
 public:
  MDHD_Writer(unsigned int creation_time, unsigned int frame_count, ZRational const* fps);
};

// Sound media: the sample rate as time scale.
class MDHD_Audio_Writer : public Atom_Writer {
 public:
  MDHD_Audio_Writer(unsigned int creation_time, unsigned int sample_count,
                    unsigned int sample_rate);
};

class HDLR_Video_Writer : public Atom_Writer {
 public:
  HDLR_Video_Writer();
};

class HDLR_TC_Writer : public Atom_Writer {
 public:
  HDLR_TC_Writer();
};

class HDLR_Audio_Writer : public Atom_Writer {
 public:
  HDLR_Audio_Writer();
};

// Data handler: the media data lives in the movie file.
class HDLR_Media_Writer : public Atom_Writer {
 public:
  HDLR_Media_Writer();
};

class VMHD_Writer : public Atom_Writer {
 public:
  VMHD_Writer();
};

class SMHD_Writer : public Atom_Writer {
 public:
  SMHD_Writer();
};

// Base media information header of the timecode track (gmin and tmcd/tcmi inside).
class GMHD_Writer : public Atom_Writer {
 public:
  GMHD_Writer();
};

class DINF_Writer : public Atom_Writer {
 public:
  DINF_Writer();
};
