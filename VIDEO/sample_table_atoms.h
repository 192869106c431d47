// Leaf writers of the sample tables (stts, stsc, stsz, stco/co64, sdtp) and of the gama and pasp
// image description extensions.
#pragma once

#include <vector>

#include "VIDEO/atom_writer.h"
#include "utils/z_rational.h"

enum MOV_TYPE_TRAK : int {
  MOV_TYPE_TRAK_VIDEO = 0,
  MOV_TYPE_TRAK_TC = 1,
};

class STTS_Writer : public Atom_Writer {
 public:
  STTS_Writer(unsigned int frame_count, ZRational const* fps, MOV_TYPE_TRAK track_type);
};

class STTS_Audio_Writer : public Atom_Writer {
 public:
  explicit STTS_Audio_Writer(unsigned int sample_count);
};

// One sample per chunk.
class STSC_Writer : public Atom_Writer {
 public:
  STSC_Writer();
};

// Chunks of `samples_per_chunk` samples, the last one possibly shorter.
class STSC_Audio_Writer : public Atom_Writer {
 public:
  STSC_Audio_Writer(unsigned int sample_count, unsigned int samples_per_chunk);
};

class STSZ_Writer : public Atom_Writer {
 public:
  explicit STSZ_Writer(std::vector<unsigned int> sizes);
};

// Constant sample size: one sample frame of every channel.
class STSZ_Audio_Writer : public Atom_Writer {
 public:
  STSZ_Audio_Writer(unsigned int sample_count, unsigned short bits_per_sample,
                    unsigned short channels);
};

// stco, or co64 when the last (largest) offset no longer fits below 0xFFFFFFFF.
class CO_Writer : public Atom_Writer {
 public:
  explicit CO_Writer(std::vector<unsigned long long> offsets);
};

class SDTP_Writer : public Atom_Writer {
 public:
  explicit SDTP_Writer(unsigned int frame_count);
};

class GAMA_Writer : public Atom_Writer {
 public:
  GAMA_Writer(unsigned short integer_part, unsigned short fraction_part);
};

class PASP_Writer : public Atom_Writer {
 public:
  PASP_Writer(unsigned int h_spacing, unsigned int v_spacing);
};
