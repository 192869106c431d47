// Leaf writers of the file type, movie and track headers, edit list, preload and the three
// track aperture dimension atoms.
#pragma once

#include "VIDEO/atom_writer.h"
#include "utils/z_rational.h"

// Each class here fills its complete payload in its constructor, so an object is ready to be sized
// and written as soon as it exists. The classes add no fields or overrides: sizing and writing
// come from the base. Values are fixed at construction, so a changed frame count or rate calls for
// a new object.
class FTYP_Writer : public Atom_Writer {
 public:
  FTYP_Writer();
};

class MVHD_Writer : public Atom_Writer {
 public:
  MVHD_Writer(unsigned int creation_time, unsigned int frame_count, ZRational const* fps,
              unsigned int track_count);
};

class TKHD_Writer : public Atom_Writer {
 public:
  TKHD_Writer(unsigned int creation_time, unsigned int frame_count, ZRational const* fps,
              unsigned int track_id, unsigned short width, unsigned short height, bool is_audio);
};

// Adds no bytes of its own; it only fixes the size and sound arguments of the general track
// header.
class TKHD_TC_Writer : public TKHD_Writer {
 public:
  TKHD_TC_Writer(unsigned int creation_time, unsigned int frame_count, ZRational const* fps,
                 unsigned int track_id);
};

class TKHD_Audio_Writer : public TKHD_Writer {
 public:
  TKHD_Audio_Writer(unsigned int creation_time, unsigned int frame_count, ZRational const* fps,
                    unsigned int track_id);
};

class EDTS_Writer : public Atom_Writer {
 public:
  EDTS_Writer(unsigned int frame_count, ZRational const* fps);
};

class LOAD_Writer : public Atom_Writer {
 public:
  LOAD_Writer();
};

class CLEF_Writer : public Atom_Writer {
 public:
  CLEF_Writer(unsigned short width, unsigned short height);
};

class PROF_Writer : public Atom_Writer {
 public:
  PROF_Writer(unsigned short width, unsigned short height);
};

class ENOF_Writer : public Atom_Writer {
 public:
  ENOF_Writer(unsigned short width, unsigned short height);
};
