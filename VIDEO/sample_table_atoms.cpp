// Sample table atoms.
#include "VIDEO/sample_table_atoms.h"

#include <iostream>
#include <stdexcept>

#include "VIDEO/movie_time.h"

// Fills the payloads of small atoms: each constructor passes its type to Atom_Writer and appends
// the fields in file order. The sample tables open with a zero word for version and flags, which
// gama and pasp do not have. The tables describe the same samples by duration, chunk, size and
// offset, so the caller has to pass counts that agree. In this first constructor, video at
// 30000/1001 stores 1001 units per frame.
STTS_Writer::STTS_Writer(unsigned int frame_count, ZRational const* fps,
                         MOV_TYPE_TRAK track_type)
    : Atom_Writer("stts") {
  add_uint32(0);
  add_uint32(1);
  switch (track_type) {
    case MOV_TYPE_TRAK_VIDEO:  // every frame lasts one frame duration
      add_uint32(frame_count);
      add_uint32(fps->den);
      break;
    case MOV_TYPE_TRAK_TC:  // one sample spanning the whole movie
      add_uint32(1);
      add_uint32(movie_duration_or_throw(frame_count, fps, "STTS TC duration overflow"));
      break;
    default:
      std::cout << "Type track unknown STTS : " << static_cast<int>(track_type) << std::endl;
      throw std::runtime_error("Type trak unknown STTS");
  }
}

// A single entry gives every sample a duration of one unit, which presumes a media time scale
// equal to the sample rate.
STTS_Audio_Writer::STTS_Audio_Writer(unsigned int sample_count) : Atom_Writer("stts") {
  add_uint32(0);
  add_uint32(1);
  add_uint32(sample_count);
  add_uint32(1);
}

STSC_Writer::STSC_Writer() : Atom_Writer("stsc") {
  add_uint32(0);
  add_uint32(1);
  add_uint32(1);  // first chunk
  add_uint32(1);  // samples per chunk
  add_uint32(1);  // sample description ID
}

STSC_Audio_Writer::STSC_Audio_Writer(unsigned int sample_count, unsigned int samples_per_chunk)
    : Atom_Writer("stsc") {
  if (samples_per_chunk == 0) throw std::runtime_error("STSC zero frequency");
  // With 100000 samples and 48000 per chunk, q is 2 and r is 4000: the entry at chunk 1 holds
  // 48000 per chunk and the one at chunk 3 (q + 1) holds 4000. An entry applies until the next
  // one's first chunk, so one entry covers all full chunks.
  const unsigned int q = sample_count / samples_per_chunk;
  const unsigned int r = sample_count % samples_per_chunk;
  add_uint32(0);
  if (r == 0) {
    add_uint32(1);
    add_uint32(1);
    add_uint32(samples_per_chunk);
    add_uint32(1);
  } else if (q > 0) {
    add_uint32(2);
    add_uint32(1);
    add_uint32(samples_per_chunk);
    add_uint32(1);
    add_uint32(q + 1);
    add_uint32(r);
    add_uint32(1);
  } else {
    // Fewer samples than one full chunk: the only chunk holds all r of them.
    add_uint32(1);
    add_uint32(1);
    add_uint32(r);
    add_uint32(1);
  }
}

STSZ_Writer::STSZ_Writer(std::vector<unsigned int> sizes) : Atom_Writer("stsz") {
  add_uint32(0);
  add_uint32(0);  // no common size
  add_uint32(static_cast<unsigned int>(sizes.size()));
  for (unsigned int s : sizes) add_uint32(s);
}

STSZ_Audio_Writer::STSZ_Audio_Writer(unsigned int sample_count, unsigned short bits_per_sample,
                                     unsigned short channels)
    : Atom_Writer("stsz") {
  add_uint32(0);
  // 24-bit stereo gives 24 / 8 * 2 = 6 bytes; with a nonzero common size no per-sample list
  // follows.
  add_uint32(static_cast<unsigned int>(bits_per_sample / 8) * channels);
  add_uint32(sample_count);
}

CO_Writer::CO_Writer(std::vector<unsigned long long> offsets) : Atom_Writer("stco") {
  // Only the last offset is tested, so the offsets must be in ascending order; one width then
  // serves the whole table.
  const bool wide = !offsets.empty() && offsets.back() >= 0xFFFFFFFFull;
  if (wide) set_type("co64");
  add_uint32(0);
  add_uint32(static_cast<unsigned int>(offsets.size()));
  for (unsigned long long o : offsets) {
    if (wide)
      add_uint64(o);
    else
      add_uint32(static_cast<unsigned int>(o));
  }
}

SDTP_Writer::SDTP_Writer(unsigned int frame_count) : Atom_Writer("sdtp") {
  add_uint32(0);
  // 0x28: depends on no other sample, no other sample depends on it.
  add_data(std::vector<unsigned char>(frame_count, 0x28));
}

GAMA_Writer::GAMA_Writer(unsigned short integer_part, unsigned short fraction_part)
    : Atom_Writer("gama") {
  add_uint16(integer_part);
  add_uint16(fraction_part);
}

PASP_Writer::PASP_Writer(unsigned int h_spacing, unsigned int v_spacing) : Atom_Writer("pasp") {
  add_uint32(h_spacing);
  add_uint32(v_spacing);
}
