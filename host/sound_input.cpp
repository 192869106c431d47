// Reads a sound input's WAV header, and its samples up to the end of the data chunk.
#include "host/sound_input.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "host/input_format.h"
#include "platform/ae_sdk/AE_IO.h"

namespace zhost {
namespace {

// Walks a sound input from its first byte to its first sample, then hands the samples out.
// read_sound_header tells WAV, raw sound and other formats apart by the first bytes, goes through
// a WAV's chunks up to its data chunk and has read_format check the fmt chunk on the way. The
// SoundHeader it returns goes into SoundSamples with the same reader, which by then stands just
// past what was read. Nothing here seeks, so sample bytes read ahead travel in pending and are
// handed out first.
const uint16_t kFormatPcm = 1;
const uint16_t kFormatFloat = 3;
// The tag only says that the real format stands in the subformat field; read_format puts that one
// in its place.
const uint16_t kFormatExtensible = 0xFFFE;
// A fmt chunk is 16 to 40 bytes; anything far larger is not one.
const uint32_t kMaxFormatChunk = 1024;
// Chunks skipped before the samples (lists, cue points, broadcast data) stay well below this.
const uint64_t kMaxSkipped = 64ull << 20;
const uint32_t kMaxRate = 768000;
// How a WAV the host cannot take is made into one it can.
const char* const kConvertSamples =
    "; convert it with ffmpeg first: ffmpeg -i in.wav -c:a pcm_s16le out.wav "
    "(or -c:a pcm_f32le for 32-bit float samples)";

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) {
  // Each byte is widened before its shift: as an int, a top byte of 0x80 or more would overflow
  // when shifted by 24. The bytes 44 AC 00 00 give 0xAC44, or 44100.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The chunk's name for messages: printable characters as they are, others as '?'.
std::string chunk_name(const unsigned char* id) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += (id[i] >= 0x20 && id[i] < 0x7F) ? static_cast<char>(id[i]) : '?';
  return s;
}

// Pads to at least four digits, so 0x55 becomes "0x0055".
std::string hex16(unsigned v) {
  char text[16];
  snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

// Reads exactly `size` bytes: 1 whole, 0 the input ended first, -1 failure.
int read_exact(const ReadBytes& read, unsigned char* dst, size_t size) {
  const long got = read(dst, size);
  if (got < 0) return -1;
  return static_cast<size_t>(got) == size ? 1 : 0;
}

// Checks the fmt chunk and fills the format of h; false with h->error set.
bool read_format(const unsigned char* f, uint32_t size, SoundHeader* h) {
  if (size < 16) {
    h->error = "its fmt chunk is too short (" + std::to_string(size) + " bytes)";
    return false;
  }
  uint16_t tag = le16(f);
  // The byte rate at offset 8, between the rate and the block size, is neither read nor checked.
  const unsigned channels = le16(f + 2);
  const uint32_t rate = le32(f + 4);
  const unsigned block = le16(f + 12);
  const unsigned bits = le16(f + 14);
  if (tag == kFormatExtensible) {
    static const unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // The subformat fills bytes 24 to 39, hence 40. The extension's own size must cover 2 bytes of
    // valid bits, 4 of channel mask and 16 of subformat: 22.
    if (size < 40 || le16(f + 16) < 22) {
      h->error = "its extensible fmt chunk is too short";
      return false;
    }
    const unsigned valid_bits = le16(f + 18);
    // The subformat's first two bytes are a format tag only if the other 14 match this tail, so
    // the tail is compared before the tag is taken.
    if (memcmp(f + 26, kGuidTail, sizeof kGuidTail) != 0) {
      h->error = std::string("its extensible format names a subformat that is not PCM or float") +
                 kConvertSamples;
      return false;
    }
    // Fewer valid bits than the sample holds are accepted, and the full width is used: 12 valid
    // bits in 16 go on as 16-bit PCM.
    if (valid_bits == 0 || valid_bits > bits) {
      h->error = "its extensible format gives " + std::to_string(valid_bits) +
                 " valid bits in " + std::to_string(bits) + "-bit samples" + kConvertSamples;
      return false;
    }
    // From here on an extensible header is treated like a plain one.
    tag = le16(f + 24);
  }
  if (tag == kFormatPcm && bits == 8) {
    h->sample_size = 1;
    h->encoding = AEIO_E_UNSIGNED_PCM;
  } else if (tag == kFormatPcm && bits == 16) {
    h->sample_size = 2;
    h->encoding = AEIO_E_SIGNED_PCM;
  } else if (tag == kFormatFloat && bits == 32) {
    h->sample_size = 4;
    h->encoding = AEIO_E_SIGNED_FLOAT;
  } else if (tag == kFormatPcm || tag == kFormatFloat) {
    h->error = "its samples are " + std::to_string(bits) + "-bit " +
               (tag == kFormatPcm ? "PCM" : "float") +
               "; the host takes 8-bit unsigned, 16-bit signed or 32-bit float samples" +
               kConvertSamples;
    return false;
  } else {
    h->error = "its sound is in format " + hex16(tag) +
               " (compressed or unknown); the host takes PCM or float samples" + kConvertSamples;
    return false;
  }
  if (channels != 1 && channels != 2) {
    h->error = "it has " + std::to_string(channels) +
               " channels; the host takes mono or stereo; mix it down with ffmpeg first: "
               "ffmpeg -i in.wav -ac 2 out.wav";
    return false;
  }
  if (rate == 0 || rate > kMaxRate) {
    h->error = "its sample rate is " + std::to_string(rate) + " Hz; the host takes 1 to " +
               std::to_string(kMaxRate) + " Hz";
    // A rate of 0 is a broken header, which no conversion mends.
    if (rate) h->error += "; resample it with ffmpeg first: ffmpeg -i in.wav -ar 192000 out.wav";
    return false;
  }
  // A block is one sample for each channel: 16-bit stereo needs 2 * 2 = 4 bytes. The check needs
  // sample_size, so it comes after the format is chosen.
  if (block != channels * static_cast<unsigned>(h->sample_size)) {
    h->error = "its block size of " + std::to_string(block) + " bytes does not match " +
               std::to_string(channels) + " channels of " + std::to_string(bits) + " bits";
    return false;
  }
  // Set last: a chunk refused for its channels, rate or block size leaves these two at 0, though
  // sample_size and encoding are already filled in.
  h->channels = static_cast<int>(channels);
  h->rate = rate;
  return true;
}

}  // namespace

// Look at read_failed before error: a read that fails inside a chunk sets both. The format fields
// count only when wav is set and both of these are clear.
SoundHeader read_sound_header(const ReadBytes& read) {
  SoundHeader h;
  unsigned char riff[12];
  const long got = read(riff, sizeof riff);
  if (got < 0) {
    h.read_failed = true;
    return h;
  }
  // The length test keeps memcmp off bytes that were never read. An empty input is thus raw sound
  // with nothing pending, while 4 to 11 bytes that begin with RIFF are a cut-off WAV.
  const bool riff_id = got >= 4 && (memcmp(riff, "RIFF", 4) == 0 || memcmp(riff, "RIFX", 4) == 0 ||
                                    memcmp(riff, "RF64", 4) == 0);
  if (!riff_id) {
    // Raw sound unless its first bytes are another format's: what was read is its first samples.
    h.pending.assign(riff, riff + got);
    // A shorter first read has already met the end of the input, so there is nothing more to ask
    // for.
    if (got == sizeof riff) {
      // The maximum keeps the 12 bytes already held and stops the size below from wrapping under
      // zero.
      h.pending.resize(std::max<size_t>(kFormatProbeBytes, sizeof riff));
      const long more = read(h.pending.data() + got, h.pending.size() - sizeof riff);
      if (more < 0) {
        h.read_failed = true;
        return h;
      }
      // Cut back to what arrived, or the zeros added by the resize would be played as sound.
      h.pending.resize(sizeof riff + static_cast<size_t>(more));
    }
    h.not_raw = known_format(h.pending.data(), h.pending.size());
    return h;
  }
  if (got < 12) {
    h.wav = true;
    h.error = "it ends inside its RIFF header (after " + std::to_string(got) + " of 12 bytes)";
    return h;
  }
  if (memcmp(riff + 8, "WAVE", 4) != 0) {
    h.not_raw = known_format(riff, sizeof riff);
    if (h.not_raw.empty()) h.not_raw = "RIFF file of type '" + chunk_name(riff + 8) + "' (not WAVE)";
    return h;
  }
  h.wav = true;
  // The RIFF header's own size field is not used; the walk goes by the chunk sizes and the end of
  // the input.
  h.header_bytes = 12;
  if (memcmp(riff, "RIFF", 4) != 0) {
    h.error = memcmp(riff, "RIFX", 4) == 0 ? "it is a big-endian (RIFX) WAV file"
                                            : "it is an RF64 WAV file (64-bit sizes)";
    h.error += "; the host reads little-endian RIFF WAV files; convert it with ffmpeg first: "
               "ffmpeg -i in.wav -c:a pcm_s16le out.wav";
    return h;
  }
  bool have_format = false;
  uint64_t skipped = 0;
  for (;;) {
    unsigned char chunk[8];
    int r = read_exact(read, chunk, sizeof chunk);
    if (r < 0) {
      h.read_failed = true;
      return h;
    }
    if (r == 0) {
      h.error = have_format ? "it ends before its data chunk" : "it ends before its fmt chunk";
      return h;
    }
    // The data chunk's own header counts too: with just a 16-byte fmt chunk before it, the samples
    // start at 12 + 8 + 16 + 8 = 44.
    h.header_bytes += 8;
    const uint32_t size = le32(chunk + 4);
    if (memcmp(chunk, "data", 4) == 0) {
      if (!have_format) {
        h.error = "its data chunk comes before its fmt chunk";
        return h;
      }
      // A writer that streams the file cannot go back to fill in the size: 0 or 0xFFFFFFFF.
      h.to_end = size == 0 || size == 0xFFFFFFFF;
      // Taken without padding, since a pad byte after an odd-sized data chunk is not sound.
      h.data_bytes = h.to_end ? 0 : size;
      return h;
    }
    // Chunks are padded to an even size.
    const uint64_t padded = static_cast<uint64_t>(size) + (size & 1);
    if (memcmp(chunk, "fmt ", 4) == 0) {
      if (have_format) {
        h.error = "it has two fmt chunks";
        return h;
      }
      if (size > kMaxFormatChunk) {
        h.error = "its fmt chunk claims " + std::to_string(size) + " bytes";
        return h;
      }
      unsigned char format[kMaxFormatChunk + 1];
      // The size was limited above, so the padded chunk fits the buffer.
      r = read_exact(read, format, static_cast<size_t>(padded));
      if (r <= 0) {
        h.read_failed = r < 0;
        h.error = "it ends inside its fmt chunk";
        return h;
      }
      h.header_bytes += padded;
      // Gets the unpadded size, so a pad byte does not pass for part of the format.
      if (!read_format(format, size, &h)) return h;
      have_format = true;
      continue;
    }
    // Adds up over all skipped chunks, in 64 bits: a size of 0xFFFFFFFF pads to 4294967296 instead
    // of wrapping to 0. The limit is tested before the chunk is read.
    skipped += padded;
    if (skipped > kMaxSkipped) {
      h.error = "it has more than " + std::to_string(kMaxSkipped >> 20) +
                " MiB of other chunks before its sound ('" + chunk_name(chunk) + "' chunk of " +
                std::to_string(size) + " bytes)";
      return h;
    }
    unsigned char scrap[4096];
    // Skipping means reading, as a pipe cannot seek. 10000 bytes go in steps of 4096, 4096 and
    // 1808; an empty chunk takes none.
    for (uint64_t left = padded; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof scrap));
      r = read_exact(read, scrap, n);
      if (r <= 0) {
        h.read_failed = r < 0;
        h.error = "it ends inside its '" + chunk_name(chunk) + "' chunk";
        return h;
      }
      left -= n;
    }
    h.header_bytes += padded;
  }
}

SoundSamples::SoundSamples(SoundHeader header, ReadBytes read)
    : header_(std::move(header)), input_(std::move(read)) {}

long SoundSamples::read(unsigned char* dst, size_t size) {
  // read_ never passes data_bytes because of this limit, so the difference cannot wrap. With 10
  // bytes of data and 8 read, a request for 4096 becomes 2.
  if (!header_.to_end) size = static_cast<size_t>(std::min<uint64_t>(size, header_.data_bytes - read_));
  size_t got = std::min(size, header_.pending.size() - pending_used_);
  if (got) memcpy(dst, header_.pending.data() + pending_used_, got);
  pending_used_ += got;
  if (got < size) {
    const long n = input_(dst + got, size - got);
    if (n < 0) return -1;
    got += static_cast<size_t>(n);
  }
  read_ += got;
  return static_cast<long>(got);
}

bool SoundSamples::at_end() {
  if (!header_.to_end && read_ >= header_.data_bytes) return true;
  if (pending_used_ < header_.pending.size()) return false;
  unsigned char next;
  if (input_(&next, 1) != 1) return true;
  // The old pending bytes are all used up, so they can be replaced. read_ stays as it is until
  // read() hands this byte out.
  header_.pending.assign(1, next);
  pending_used_ = 0;
  return false;
}

uint64_t movie_sound_samples(uint64_t frames, ZRational movie_rate, uint32_t sample_rate) {
  // A zero in either part of the rate would spoil the divisions below.
  if (frames == 0 || movie_rate.num == 0 || movie_rate.den == 0) return 0;
  // As the movie writer counts them: the duration in double, rounded half away from zero.
  const double fps = static_cast<double>(movie_rate.num) / static_cast<double>(movie_rate.den);
  // One frame at 30000/1001 with 48000 Hz sound lasts 1601.6 samples, which gives 1602.
  return static_cast<uint64_t>(round(static_cast<double>(frames) / fps * sample_rate));
}

std::string seconds_text(uint64_t samples, uint32_t rate) {
  const double value = rate ? static_cast<double>(samples) / rate : 0.0;
  // Milliseconds, or as many more decimals as a few samples need: never "0 s" for some sound.
  std::string s;
  // 1000 samples at 48000 Hz give "0.021" at once; a single one gives "0" at three and four
  // decimals and stops at "0.00002".
  for (int decimals = 3; decimals <= 9; ++decimals) {
    char seconds[48];
    snprintf(seconds, sizeof seconds, "%.*f", decimals, value);
    s = seconds;
    // There are always decimals, so the trimming stops at the point at the latest: "10.000"
    // becomes "10." and then "10", not "1".
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    if (s != "0" || value == 0.0) break;
  }
  return s + " s";
}

std::string samples_text(uint64_t samples, uint32_t rate) {
  return std::to_string(samples) + (samples == 1 ? " sample (" : " samples (") +
         seconds_text(samples, rate) + ")";
}

}  // namespace zhost
