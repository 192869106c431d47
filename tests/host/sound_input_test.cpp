// The sound input's header: which starts are WAV, what each one gives, and why others are refused.
#include "host/sound_input.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/ae_sdk/AE_IO.h"
#include "tests/host/program_runner.h"
#include "tests/host/wav_bytes.h"

namespace {

using ztest::Bytes;
using ztest::chunk;
using ztest::fmt;
using ztest::riff;

// Reads from `bytes` as a file or pipe would.
zhost::ReadBytes reader(const Bytes& bytes, size_t* position) {
  // The returned reader keeps a reference to `bytes` and the caller's `position` pointer, so both
  // must outlive it. At the end of the input it gives 0, as a file or pipe does at its end.
  return [&bytes, position](unsigned char* dst, size_t size) -> long {
    // A request past the end is cut to what is left. `*position` grows by no more than that, so it
    // stays within the size and the unsigned subtraction cannot wrap.
    const size_t n = std::min(size, bytes.size() - *position);
    memcpy(dst, bytes.data() + *position, n);
    *position += n;
    return static_cast<long>(n);
  };
}

// Eight bytes make whole frames in each usable layout of the table: two of 16-bit stereo, eight of
// 8-bit mono, one of 32-bit float stereo.
const Bytes kSamples = {1, 2, 3, 4, 5, 6, 7, 8};

// A macro rather than a constant, so that the compiler joins it to the string literals written
// beside it in the table.
#define ONE_OF_THREE "; the host takes 8-bit unsigned, 16-bit signed or 32-bit float samples"
#define CONVERT                                                                      \
  "; convert it with ffmpeg first: ffmpeg -i in.wav -c:a pcm_s16le out.wav (or -c:a " \
  "pcm_f32le for 32-bit float samples)"

// Each row holds a complete input and what its header should give. The loop below runs three kinds
// of row through one path: refused WAVs, raw sound and usable WAVs, each leaving the loop body at
// a different point.
TEST(SoundInput, HeaderTable) {
  struct Case {
    const char* what;
    Bytes input;
    bool wav;
    // Looked for anywhere in the message, so a row may give just the telling words. Raw rows leave
    // it empty too, since bytes that are not a WAV carry no error.
    const char* error;  // a part of the reason; empty when usable
    // `sample_size` is in bytes for one channel: 16-bit stereo gives 2, not 4. From here on the
    // columns are compared for usable WAVs alone; the zeros in other rows are fillers.
    int channels, sample_size, encoding;
    uint32_t rate;
    // The offset of the first sample. A plain file has 12 bytes of RIFF header, 8 + 16 of fmt and
    // 8 of data header: 44. A LIST chunk of 3 bytes adds 8 + 3 and one pad byte, giving 56. The
    // 40-byte extensible fmt gives 68.
    uint64_t header_bytes;
    // True when the data chunk's size is 0 or 0xFFFFFFFF, which a writer leaves when it cannot go
    // back to fill it in; the samples then run to the end of the input.
    bool to_end;
    // With `to_end` set, 0 means that the length is unknown, not that there is no sound: the
    // streamed rows still have eight bytes after the header.
    uint64_t data_bytes;
  } cases[] = {
      {"s16 stereo", riff({chunk("fmt ", fmt(1, 2, 44100, 16)), chunk("data", kSamples)}), true, "",
       2, 2, AEIO_E_SIGNED_PCM, 44100, 44, false, 8},
      {"u8 mono after an odd chunk",
       riff({chunk("fmt ", fmt(1, 1, 22050, 8)), chunk("LIST", {'a', 'b', 'c'}), chunk("data", kSamples)}),
       true, "", 1, 1, AEIO_E_UNSIGNED_PCM, 22050, 56, false, 8},
      {"unknown chunk first",
       riff({chunk("JUNK", Bytes(30, 0)), chunk("fmt ", fmt(3, 2, 48000, 32)), chunk("data", kSamples)}),
       true, "", 2, 4, AEIO_E_SIGNED_FLOAT, 48000, 82, false, 8},
      {"f32 extensible", riff({chunk("fmt ", fmt(0, 2, 96000, 32, 3)), chunk("data", kSamples)}), true,
       "", 2, 4, AEIO_E_SIGNED_FLOAT, 96000, 68, false, 8},
      {"s16 extensible", riff({chunk("fmt ", fmt(0, 1, 8000, 16, 1)), chunk("data", kSamples)}), true,
       "", 1, 2, AEIO_E_SIGNED_PCM, 8000, 68, false, 8},
      {"streamed: data size 0", riff({chunk("fmt ", fmt(1, 2, 48000, 16)), chunk("data", kSamples, 0)}),
       true, "", 2, 2, AEIO_E_SIGNED_PCM, 48000, 44, true, 0},
      {"streamed: data size ~0",
       riff({chunk("fmt ", fmt(1, 2, 48000, 16)), chunk("data", kSamples, 0xFFFFFFFF)}), true, "", 2,
       2, AEIO_E_SIGNED_PCM, 48000, 44, true, 0},
      // A refused format says how to convert it.
      {"24-bit", riff({chunk("fmt ", fmt(1, 2, 48000, 24)), chunk("data", kSamples)}), true,
       "its samples are 24-bit PCM; the host takes 8-bit unsigned, 16-bit signed or 32-bit float "
       "samples" CONVERT, 0, 0, 0, 0, 0, true, 0},
      {"24-bit extensible", riff({chunk("fmt ", fmt(0, 2, 48000, 24, 1)), chunk("data", kSamples)}),
       true, "24-bit PCM", 0, 0, 0, 0, 0, true, 0},
      {"64-bit float", riff({chunk("fmt ", fmt(3, 2, 48000, 64)), chunk("data", kSamples)}), true,
       "64-bit float" ONE_OF_THREE CONVERT, 0, 0, 0, 0, 0, true, 0},
      {"six channels", riff({chunk("fmt ", fmt(1, 6, 48000, 16)), chunk("data", kSamples)}), true,
       "it has 6 channels; the host takes mono or stereo; mix it down with ffmpeg first: ffmpeg -i "
       "in.wav -ac 2 out.wav", 0, 0, 0, 0, 0, true, 0},
      {"compressed", riff({chunk("fmt ", fmt(0x55, 2, 48000, 16)), chunk("data", kSamples)}), true,
       "format 0x0055 (compressed or unknown); the host takes PCM or float samples" CONVERT, 0, 0, 0,
       0, 0, true, 0},
      {"A-law", riff({chunk("fmt ", fmt(6, 1, 8000, 8)), chunk("data", kSamples)}), true,
       "format 0x0006 (compressed or unknown); the host takes PCM or float samples" CONVERT, 0, 0, 0,
       0, 0, true, 0},
      {"extensible, other subformat",
       [] {
         // The extensible form keeps its subformat GUID in bytes 24 to 39. The format code at its
         // start still says PCM here, so this row passes only if the rest of the GUID is compared
         // as well.
         Bytes f = fmt(0, 2, 48000, 16, 1);
         f[30] = 0x11;  // not the PCM/float GUID
         return riff({chunk("fmt ", f), chunk("data", kSamples)});
       }(),
       true, "names a subformat that is not PCM or float" CONVERT, 0, 0, 0, 0, 0, true, 0},
      {"extensible, no valid bits",
       [] {
         Bytes f = fmt(0, 2, 48000, 16, 1);
         // Bytes 18 and 19 hold the valid bits as one little-endian number. The container size
         // stays 16, so the refusal must come from this field.
         f[18] = f[19] = 0;
         return riff({chunk("fmt ", f), chunk("data", kSamples)});
       }(),
       true, "gives 0 valid bits in 16-bit samples" CONVERT, 0, 0, 0, 0, 0, true, 0},
      {"rate 0", riff({chunk("fmt ", fmt(1, 2, 0, 16)), chunk("data", kSamples)}), true,
       "sample rate is 0 Hz; the host takes 1 to 768000 Hz", 0, 0, 0, 0, 0, true, 0},
      // The highest rate, and one above it.
      {"rate 768000", riff({chunk("fmt ", fmt(1, 2, 768000, 16)), chunk("data", kSamples)}), true, "",
       2, 2, AEIO_E_SIGNED_PCM, 768000, 44, false, 8},
      {"rate 768001", riff({chunk("fmt ", fmt(1, 2, 768001, 16)), chunk("data", kSamples)}), true,
       "its sample rate is 768001 Hz; the host takes 1 to 768000 Hz; resample it with ffmpeg "
       "first: ffmpeg -i in.wav -ar 192000 out.wav", 0, 0, 0, 0, 0, true, 0},
      {"block size", riff({chunk("fmt ", fmt(1, 2, 48000, 16, 0, 6)), chunk("data", kSamples)}), true,
       "block size of 6 bytes", 0, 0, 0, 0, 0, true, 0},
      {"data before fmt", riff({chunk("data", kSamples), chunk("fmt ", fmt(1, 2, 48000, 16))}), true,
       "data chunk comes before its fmt chunk", 0, 0, 0, 0, 0, true, 0},
      {"no data chunk", riff({chunk("fmt ", fmt(1, 2, 48000, 16))}), true,
       "ends before its data chunk", 0, 0, 0, 0, 0, true, 0},
      {"cut inside fmt", [] {
         Bytes b = riff({chunk("fmt ", fmt(1, 2, 48000, 16)), chunk("data", kSamples)});
         // The fmt body starts at 12 + 8 = 20 and should run to 36, so 10 of its 16 bytes remain.
         b.resize(30);
         return b;
       }(), true, "ends inside its fmt chunk", 0, 0, 0, 0, 0, true, 0},
      {"cut inside a skipped chunk", [] {
         Bytes b = riff({chunk("LIST", Bytes(100, 0))});
         // The LIST body starts at byte 20 and claims 100 bytes, of which 40 remain. Running out
         // while skipping a chunk must be reported as well, not taken for a clean end.
         b.resize(60);
         return b;
       }(), true, "ends inside its 'LIST' chunk", 0, 0, 0, 0, 0, true, 0},
      {"fmt too short", riff({chunk("fmt ", Bytes(14, 0)), chunk("data", kSamples)}), true,
       "fmt chunk is too short", 0, 0, 0, 0, 0, true, 0},
      {"fmt that claims 4 GiB", riff({chunk("fmt ", fmt(1, 2, 48000, 16), 0xFFFFFFF0)}), true,
       "fmt chunk claims", 0, 0, 0, 0, 0, true, 0},
      {"two fmt chunks",
       riff({chunk("fmt ", fmt(1, 2, 48000, 16)), chunk("fmt ", fmt(1, 2, 48000, 16))}), true,
       "two fmt chunks", 0, 0, 0, 0, 0, true, 0},
      {"RIFX", riff({}, "WAVE", "RIFX"), true,
       "it is a big-endian (RIFX) WAV file; the host reads little-endian RIFF WAV files; convert it "
       "with ffmpeg first: ffmpeg -i in.wav -c:a pcm_s16le out.wav", 0, 0, 0, 0, 0, true, 0},
      {"RF64", riff({}, "WAVE", "RF64"), true, "RF64 WAV file (64-bit sizes); the host reads "
       "little-endian RIFF WAV files; convert it", 0, 0, 0, 0, 0, true, 0},
      {"raw", Bytes(20, 7), false, "", 0, 0, 0, 0, 0, true, 0},
      {"raw, shorter than a header", Bytes{1, 2, 3, 4, 5}, false, "", 0, 0, 0, 0, 0, true, 0},
      {"raw, a start of RIFF", Bytes{'R', 'I', 'F'}, false, "", 0, 0, 0, 0, 0, true, 0},
      {"only RIFF", Bytes{'R', 'I', 'F', 'F'}, true, "ends inside its RIFF header (after 4 of 12 bytes)",
       0, 0, 0, 0, 0, true, 0},
      {"RIFF and a size", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W'}, true,
       "ends inside its RIFF header (after 9 of 12 bytes)", 0, 0, 0, 0, 0, true, 0},
      {"RIFX cut short", Bytes{'R', 'I', 'F', 'X', 4, 0}, true, "ends inside its RIFF header", 0, 0, 0,
       0, 0, true, 0},
      {"RIFF WAVE and nothing more", riff({}), true, "ends before its fmt chunk", 0, 0, 0, 0, 0, true,
       0},
      {"cut inside a chunk header", [] {
         Bytes b = riff({chunk("fmt ", fmt(1, 2, 48000, 16))});
         // Leaves 5 of the 8 bytes of the first chunk's header. With no whole header to name a
         // chunk, the message is the same as for a file with nothing after WAVE.
         b.resize(17);
         return b;
       }(), true, "ends before its fmt chunk", 0, 0, 0, 0, 0, true, 0},
  };
  // The checks on the header are EXPECTs labelled with `what`, so one bad row does not hide the
  // results of those after it.
  for (const Case& c : cases) {
    size_t position = 0;
    const zhost::SoundHeader h = zhost::read_sound_header(reader(c.input, &position));
    EXPECT_EQ(h.wav, c.wav) << c.what;
    EXPECT_FALSE(h.read_failed) << c.what;
    // For a refused WAV the reason is all that matters, and the remaining columns are skipped.
    if (*c.error) {
      EXPECT_NE(h.error.find(c.error), std::string::npos) << c.what << ": " << h.error;
      continue;
    }
    EXPECT_EQ(h.error, "") << c.what;
    if (!c.wav) {
      // The bytes read to look for a header are the first samples, none lost.
      EXPECT_EQ(Bytes(c.input.begin(), c.input.begin() + position), h.pending) << c.what;
      continue;
    }
    EXPECT_EQ(h.channels, c.channels) << c.what;
    EXPECT_EQ(h.sample_size, c.sample_size) << c.what;
    EXPECT_EQ(h.encoding, c.encoding) << c.what;
    EXPECT_EQ(h.rate, c.rate) << c.what;
    EXPECT_EQ(h.header_bytes, c.header_bytes) << c.what;
    // The samples are later read from the same source, and a pipe cannot seek back, so the header
    // reader must stop exactly at the first sample.
    EXPECT_EQ(position, c.header_bytes) << c.what << ": read past the header";
    EXPECT_EQ(h.to_end, c.to_end) << c.what;
    EXPECT_EQ(h.data_bytes, c.data_bytes) << c.what;
  }
}

// Starts that are another format's are not raw sound: named, with no WAV error.
TEST(SoundInput, OtherFormatsAreNotRaw) {
  using namespace std::string_literals;
  const struct Case {
    const char* what;
    // A `std::string`, built from literals with the `s` suffix where they hold zero bytes: a plain
    // C string would end at the first one.
    std::string input;
    // Compared whole, unlike the reasons in the header table, so the wording counts, down to the
    // `?` that stands for an unprintable byte of the type.
    const char* format;
  } cases[] = {
      {"AVI", "RIFF\x10\0\0\0" "AVI LIST\4\0\0\0hdrl"s, "AVI movie (RIFF)"},
      {"RIFF of an unprintable form", "RIFF\x10\0\0\0" "AV\1 LIST\4\0\0\0hdrl"s,
       "RIFF file of type 'AV? ' (not WAVE)"},
      {"FLAC", "fLaC\0\0\0\x22\x12\0\x12\0"s + std::string(40, '\x55'), "FLAC audio file"},
      {"MP3 with a tag", "ID3\4\0\0\0\0\1\x7F"s + std::string(40, '\x55'), "MP3 audio file (ID3 tag)"},
      // Only the 40th byte and on tell it from raw sound.
      {"MP3 with an Info frame", "\xFF\xFB\x90\x64" + std::string(32, '\0') + "Info" + std::string(8, '\0'),
       "MP3 audio file"},
      {"PNG cut short", "\x89PNG\r\n\x1A\n\0\0"s, "PNG image"},
  };
  for (const Case& c : cases) {
    // A named copy, because the reader refers to it and does not own it. Copying by iterators
    // keeps the zero bytes.
    const Bytes input(c.input.begin(), c.input.end());
    size_t position = 0;
    const zhost::SoundHeader h = zhost::read_sound_header(reader(input, &position));
    EXPECT_EQ(h.not_raw, c.format) << c.what;
    EXPECT_FALSE(h.wav) << c.what;
    EXPECT_EQ(h.error, "") << c.what;
    EXPECT_FALSE(h.read_failed) << c.what;
  }
}

// ffmpeg writing a WAV to a pipe cannot fill in its sizes: the sound runs to the end of the pipe,
// sample for sample what ffmpeg gives as raw s16.
TEST(SoundInput, WavStreamedByFfmpegIsRead) {
  // The shell's status is 0 only when it finds ffmpeg; elsewhere the test is skipped, not failed.
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  // `timeout` ends a stuck ffmpeg after 60 s, and kills it 5 s later if need be, so the reads
  // below cannot wait forever. The trailing space lets the output format be appended.
  const std::string source =
      "timeout -k 5 60 ffmpeg -v error -nostdin -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.5 -ac 2 ";
  const std::string raw = ztest::shell_output(source + "-f s16le -");
  // 48000 frames a second, 2 channels, 2 bytes each, for half a second: 96000 bytes. Without this
  // check, a failed run could leave nothing to compare with.
  ASSERT_EQ(raw.size(), 48000u * 2 * 2 / 2) << "ffmpeg's raw sound";
  FILE* pipe = popen((source + "-f wav -").c_str(), "r");
  ASSERT_TRUE(pipe);
  // `fread` waits until it has the full size or the stream ends, so short pipe reads are hidden
  // from the code under test. It also buffers ahead, so header and samples must both come through
  // this one `FILE*`.
  const zhost::ReadBytes read = [pipe](unsigned char* dst, size_t size) -> long {
    return static_cast<long>(fread(dst, 1, size, pipe));
  };
  zhost::SoundHeader h = zhost::read_sound_header(read);
  EXPECT_TRUE(h.wav);
  EXPECT_EQ(h.error, "");
  EXPECT_EQ(h.not_raw, "");
  EXPECT_TRUE(h.to_end);
  EXPECT_EQ(h.channels, 2);
  EXPECT_EQ(h.sample_size, 2);
  // The checks on `h` have to come before this line, which moves it away. Reading then goes on
  // through `read` from where the header stopped.
  zhost::SoundSamples samples(std::move(h), read);
  // The 100 spare bytes let surplus samples show up as a wrong length instead of being cut off
  // unnoticed.
  std::string got(raw.size() + 100, '\0');
  const long n = samples.read(reinterpret_cast<unsigned char*>(&got[0]), got.size());
  // Closed before the assertion on `n`, which would leave the test at once and the pipe open.
  pclose(pipe);
  ASSERT_GE(n, 0);
  got.resize(static_cast<size_t>(n));
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes, not 96000 bytes of
  // binary.
  EXPECT_TRUE(got == raw) << got.size() << " bytes of samples, " << raw.size() << " expected";
}

// A negative count means failure, as opposed to 0 for the end. This source fails at its very first
// call, before any byte could tell what the format is.
TEST(SoundInput, ReadFailureIsReported) {
  const zhost::SoundHeader h =
      zhost::read_sound_header([](unsigned char*, size_t) -> long { return -1; });
  EXPECT_TRUE(h.read_failed);
}

// Samples come from the data chunk only; raw sound keeps the bytes read to look for a header.
TEST(SoundInput, SamplesEndWithTheDataChunk) {
  struct Case {
    const char* what;
    Bytes input;
    Bytes samples;
  } cases[] = {
      {"wav with a chunk after its data",
       riff({chunk("fmt ", fmt(1, 2, 48000, 16)), chunk("data", kSamples), chunk("LIST", Bytes(40, 9))}),
       kSamples},
      {"streamed wav", riff({chunk("fmt ", fmt(1, 1, 48000, 8)), chunk("data", kSamples, 0)}), kSamples},
      {"raw", Bytes(30, 5), Bytes(30, 5)},
  };
  for (const Case& c : cases) {
    size_t position = 0;
    // One reader serves both the header and the samples, so they share `position` and the second
    // goes on where the first stopped.
    const zhost::ReadBytes read = reader(c.input, &position);
    zhost::SoundSamples samples(zhost::read_sound_header(read), read);
    // Five bytes stop short of the end in each row, and inside a 4-byte frame of the 16-bit stereo
    // one: reads are counted in bytes, not frames.
    Bytes got(5);
    ASSERT_EQ(samples.read(got.data(), 5), 5) << c.what;
    EXPECT_FALSE(samples.at_end()) << c.what;
    got.resize(1000);
    // Asks for far more than is left. The WAV rows should give 3 more bytes, leaving the LIST
    // chunk after the data unread as sound, and the raw row 25.
    const long rest = samples.read(got.data() + 5, 995);
    ASSERT_GE(rest, 0);
    got.resize(5 + static_cast<size_t>(rest));
    EXPECT_EQ(got, c.samples) << c.what;
    // Counts sample bytes handed out, not bytes taken from the source: 8 for the WAV rows, without
    // their headers, and 30 for raw, including those read while looking for a header.
    EXPECT_EQ(samples.bytes_read(), c.samples.size()) << c.what;
    EXPECT_TRUE(samples.at_end()) << c.what;
  }
}

// Lengths in messages: milliseconds, but a few samples are never called 0 s.
TEST(SoundInput, LengthsForMessages) {
  // Below a millisecond one significant digit is kept: 1 / 48000 is 0.0000208, shown as 0.00002,
  // and 20 / 48000 is 0.000417, shown as 0.0004. Only a count of zero reads 0 s.
  const struct {
    uint64_t samples;
    uint32_t rate;
    const char* text;
  } cases[] = {{4410, 44100, "4410 samples (0.1 s)"},  {1, 48000, "1 sample (0.00002 s)"},
               {20, 48000, "20 samples (0.0004 s)"},  {48, 48000, "48 samples (0.001 s)"},
               {0, 48000, "0 samples (0 s)"},          {1, 768000, "1 sample (0.000001 s)"},
               {96000, 48000, "96000 samples (2 s)"}};
  for (const auto& c : cases) EXPECT_EQ(zhost::samples_text(c.samples, c.rate), c.text);
}

// The count is frames * den * sample_rate / num, rounded to the nearest whole sample. One frame at
// 25 a second gives 12 / 25 = 0.48, so 0, at 12 Hz, but 13 / 25 = 0.52, so 1, at 13 Hz. Seven
// frames at 59.94 give 5605.6, so 5606.
TEST(SoundInput, MovieSoundSamplesAsTheWriterCounts) {
  const struct {
    uint64_t frames;
    // Frames per second as a fraction: {30000, 1001} is about 29.97, and {1, 1000} is one frame
    // lasting 1000 seconds.
    ZRational rate;
    uint32_t sample_rate;
    uint64_t samples;
  } cases[] = {{100, {25, 1}, 48000, 192000},  {1, {25, 1}, 12, 0},
               {1, {25, 1}, 13, 1},            {3, {30000, 1001}, 44100, 4414},
               {7, {59940, 1000}, 48000, 5606}, {1, {1, 1000}, 1, 1000}};
  for (const auto& c : cases)
    EXPECT_EQ(zhost::movie_sound_samples(c.frames, c.rate, c.sample_rate), c.samples)
        << c.frames << " frames at " << c.rate.num << "/" << c.rate.den;
}

}  // namespace
