// The sample description list (stsd) and the video, sound and timecode sample descriptions.
#pragma once

#include <vector>

#include "VIDEO/atom_writer.h"
#include "VIDEO/z_audio_mapping.h"
#include "utils/z_rational.h"

// Lists exactly one sample description, serialised through the base operations.
class STSD_Writer : public Atom_Writer {
 public:
  explicit STSD_Writer(Atom_Writer sample_description);
};

// Hap video description; `fourcc` is one of Hap1, Hap5, HapY, HapM, HapA, Hap7.
class SampleDescription_Video : public Atom_Writer {
 public:
  SampleDescription_Video(unsigned short width, unsigned short height, unsigned char depth,
                          char const* fourcc, std::vector<Atom_Writer> extensions);
};

// PCM description: version 1 for mono/stereo up to 48000 Hz, else version 2 "lpcm".
class SampleDescription_Audio : public Atom_Writer {
 public:
  SampleDescription_Audio(unsigned short bits_per_sample, unsigned int sample_rate,
                          unsigned short channels, bool is_float, ZAudioMapping mapping);
};

class SampleDescription_Timecode : public Atom_Writer {
 public:
  SampleDescription_Timecode(ZRational const* fps, bool drop_frame);
};

// True for codes "Hap" followed by 1, 5, Y, M, A or 7.
bool is_hap_fourcc(char const* fourcc);
