// Sound input: a WAV file is known by its RIFF/WAVE header and read with its own format; a file
// that begins as another known format is refused; anything else is raw samples in the format the
// command line gives.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "utils/z_rational.h"

namespace zhost {

// Reads up to `size` bytes into dst: the count read (less than size only at the end of the
// input), or -1 when the read failed or was stopped.
using ReadBytes = std::function<long(unsigned char* dst, size_t size)>;

struct SoundHeader {
  bool wav = false;         // a RIFF/WAVE header was read; otherwise raw samples
  std::string error;        // why the WAV cannot be used; empty when it can (or for raw sound)
  bool read_failed = false; // the header could not be read: the reader gave -1
  // Not sound the host can read: the format its first bytes show (an MP3, a FLAC, a RIFF file
  // that is not WAVE, ...), named for messages; empty for WAV or raw sound.
  std::string not_raw;
  // The WAV's format, as the host hands sound over.
  int channels = 0;         // 1 or 2
  int sample_size = 0;      // bytes: 1 unsigned, 2 signed, 4 float
  int encoding = 0;         // AEIO_E_UNSIGNED_PCM, AEIO_E_SIGNED_PCM or AEIO_E_SIGNED_FLOAT
  uint32_t rate = 0;
  uint64_t header_bytes = 0;  // bytes before the samples (0 for raw sound)
  bool to_end = true;         // the samples run to the end of the input
  uint64_t data_bytes = 0;    // the data chunk's size when !to_end
  // Bytes already read that belong to the samples: raw sound's first bytes, read to look for
  // a header, which a pipe cannot give back.
  std::vector<unsigned char> pending;
};

// Reads the start of a sound input through `read`, up to its first sample.
SoundHeader read_sound_header(const ReadBytes& read);

// The samples of a sound input after its header: the pending bytes first, then the input, and
// never past the data chunk (chunks after it are not sound).
class SoundSamples {
 public:
  SoundSamples(SoundHeader header, ReadBytes read);
  // Reads up to `size` bytes of samples: fewer only at the end of the sound; -1 on failure.
  long read(unsigned char* dst, size_t size);
  uint64_t bytes_read() const { return read_; }
  uint64_t header_bytes() const { return header_.header_bytes; }
  // The last byte of sound in an input of `input_size` bytes (a regular file).
  uint64_t sound_end(uint64_t input_size) const {
    return header_.to_end ? input_size : std::min(input_size, header_.header_bytes + header_.data_bytes);
  }
  // Whether the sound ends at or before `bytes_read()`: the data chunk is used up, or the input
  // has no further byte (which is read, then kept for a later read).
  bool at_end();

 private:
  SoundHeader header_;
  ReadBytes input_;
  uint64_t read_ = 0;
  size_t pending_used_ = 0;
};

// Sample frames the plug-in's movie holds for `frames` video frames at the movie's rate.
uint64_t movie_sound_samples(uint64_t frames, ZRational movie_rate, uint32_t sample_rate);

// "0.021 s".
std::string seconds_text(uint64_t samples, uint32_t rate);
// "1000 samples (0.021 s)".
std::string samples_text(uint64_t samples, uint32_t rate);

}  // namespace zhost
