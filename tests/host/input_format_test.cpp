// Files that are not raw input: real files made by ffmpeg (and our own movies) are named by their
// first bytes, near misses of each signature and raw pixels and samples are not; the note on how
// many frames a raw file holds.
#include "host/input_format.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/preflight.h"
#include "host/sound_input.h"
#include "tests/host/program_runner.h"

namespace {

using namespace std::string_literals;
using Bytes = std::vector<unsigned char>;

// Each byte becomes two hex digits and a space, so 0xFF 0xD8 gives "FF D8 " with the space left at
// the end. That is three characters and a NUL, which just fills `b`. The caller must own `n`
// readable bytes, since nothing here checks the length.
std::string hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X ", p[i]);
    s += b;
  }
  return s;
}

// Reads the file to its end in binary mode. One that cannot be opened gives an empty vector rather
// than an error, so the caller has to check the size before it relies on the bytes.
Bytes file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Asks for the name of the first `n` bytes, by default as many as the host probes. The clamp to
// the vector's size lets the tests pass a short input, or cut a long one at any length from 0 up,
// without reading past its end.
std::string known(const Bytes& b, size_t n = zhost::kFormatProbeBytes) {
  return zhost::known_format(b.data(), std::min(n, b.size()));
}

// Each file is named by its first bytes, read from the file (as the host reads a regular file)
// and as a pipe gives them; no shorter start of it is taken for another format; a sound file is
// refused by the sound input under the same name.
TEST(InputFormat, RealFilesAreNamed) {
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  ztest::ScratchDir dir;
  const std::string sound = "-f lavfi -i sine=frequency=440:duration=0.3 ";
  const std::string video = "-f lavfi -i testsrc=size=64x48:rate=25:duration=0.2 ";
  // The frame limit follows the input's options, so ffmpeg applies it to the output: the same test
  // picture, stopped after one frame.
  const std::string still = video + "-frames:v 1 ";
  // `format` is the exact name expected, for the whole probe and for the file read by path.
  // `sound` marks the rows that are also fed to the sound input's header reader, which must refuse
  // them under that same name.
  const struct Row {
    const char* file;
    std::string args;  // ffmpeg's; empty: the file is made by zelvo-render
    const char* format;
    bool sound;
  } rows[] = {
      {"song.flac", sound, "FLAC audio file", true},
      {"tagged.mp3", sound, "MP3 audio file (ID3 tag)", true},
      {"tagged-v3.mp3", sound + "-id3v2_version 3", "MP3 audio file (ID3 tag)", true},
      {"untagged.mp3", sound + "-id3v2_version 0", "MP3 audio file", true},
      {"vorbis.ogg", sound + "-c:a libvorbis", "Ogg Vorbis audio file", true},
      {"opus.ogg", sound + "-c:a libopus", "Ogg Opus audio file", true},
      {"flac.oga", sound + "-c:a flac -f ogg", "Ogg FLAC audio file", true},
      {"theora.ogv", video + "-c:v libtheora", "Ogg Theora movie", false},
      {"song.m4a", sound, "MP4 audio file (M4A)", true},
      {"song.mka", sound, "Matroska file", true},
      {"song.aiff", sound, "AIFF audio file", true},
      {"song.caf", sound, "CAF audio file", true},
      {"song.au", sound, "Sun/NeXT audio file (.au)", true},
      {"clip.mp4", video, "QuickTime/MP4 movie", false},
      {"fragmented.mp4", video + "-movflags frag_keyframe+empty_moov", "QuickTime/MP4 movie", false},
      {"clip.mov", video, "QuickTime/MP4 movie", false},
      {"clip.mkv", video, "Matroska file", false},
      {"clip.webm", video + "-deadline realtime", "WebM file", false},
      {"clip.avi", video, "AVI movie (RIFF)", false},
      {"clip.mpg", video, "MPEG program stream", false},
      {"clip.vob", video + "-f vob", "MPEG program stream", false},
      {"clip.flv", video, "FLV (Flash video) movie", false},
      {"clip.nut", video, "NUT movie", false},
      {"clip.y4m", video + "-pix_fmt yuv420p", "YUV4MPEG2 (y4m) video stream", false},
      {"still.png", still, "PNG image", false},
      {"still.jpg", still, "JPEG image", false},
      {"still.gif", still, "GIF image", false},
      {"still.bmp", still, "BMP image", false},
      {"still.tiff", still, "TIFF image", false},
      {"still.webp", still, "WebP image", false},
      {"ours.mov", "", "QuickTime/MP4 movie", false},
  };
  // Counts the files that really exist, ours.mov among them. That one must always be made or the
  // test stops, so the final check for more than 1 means that ffmpeg made at least one as well.
  int made = 0;
  for (const Row& r : rows) {
    const std::string path = dir / r.file;
    int status = -1;
    // Both programs run under `timeout`, which ends them after 60 seconds and kills them 5 seconds
    // later if they are still there, so a hung encoder cannot hang the test. `2>&1` brings their
    // complaints into `out` for the messages below, and `-nostdin` keeps ffmpeg off the test's own
    // standard input.
    const std::string out =
        r.args.empty()
            ? ztest::shell_output("timeout -k 5 60 '" ZELVO_RENDER_PROGRAM
                                  "' --size 64x48 --frames 2 '" + path + "' 2>&1", &status)
            : ztest::shell_output("timeout -k 5 60 ffmpeg -v error -nostdin " + r.args + " '" +
                                      path + "' 2>&1", &status);
    // A failure of our own renderer fails the test. A failure of ffmpeg only skips the row,
    // because which encoders it has, such as libtheora or libvorbis, depends on how it was built.
    if (r.args.empty()) {
      ASSERT_EQ(status, 0) << ztest::excerpt(out);
    } else if (status != 0 || !ztest::exists(path)) {
      printf("[ SKIPPED  ] %s: ffmpeg could not make it: %s\n", r.file,
             ztest::excerpt(out, 400).c_str());
      continue;
    }
    ++made;
    const Bytes b = file_bytes(path);
    // This has to stop the test: the hex dump in the next check reads kFormatProbeBytes straight
    // from the vector, with no clamp.
    ASSERT_GE(b.size(), zhost::kFormatProbeBytes) << r.file;
    EXPECT_EQ(known(b), r.format) << r.file << ": " << hex(b.data(), zhost::kFormatProbeBytes);
    EXPECT_EQ(zhost::regular_file_format(path), r.format) << r.file;
    // A start too short to hold the codec or DocType may get the container's name.
    const std::string format = r.format;
    // `rfind` with position 0 matches only at the start of the string, so it is a prefix test.
    // "Ogg Opus audio file" allows "Ogg file" for a short start and "WebM file" allows
    // "Matroska/WebM file"; for other formats the container name is the format's own, which leaves
    // just that name or none.
    const std::string container = format.rfind("Ogg", 0) == 0 ? "Ogg file"
                                  : format == "Matroska file" || format == "WebM file"
                                      ? "Matroska/WebM file"
                                      : format;
    // Tries each length below the full probe, including 0. A cut may go unnamed or get the general
    // container name, but a wrong name at any length fails, as that is what a short read would
    // report.
    for (size_t n = 0; n < zhost::kFormatProbeBytes; ++n) {
      const std::string name = known(b, n);
      EXPECT_TRUE(name.empty() || name == format || name == container)
          << r.file << " cut to " << n << ": " << name;
    }
    if (r.sound) {
      // The reader lambda holds `position` by reference, so successive calls go on through `b`
      // where the last one stopped. It hands out what is left when more is asked for, and returns
      // 0 at the end, as a read from a file does.
      size_t position = 0;
      const zhost::SoundHeader h =
          zhost::read_sound_header([&](unsigned char* dst, size_t size) -> long {
            const size_t n = std::min(size, b.size() - position);
            memcpy(dst, b.data() + position, n);
            position += n;
            return static_cast<long>(n);
          });
      // The two fields are checked together: the refusal must come as a recognised format in
      // `not_raw`, with `error` left empty, and not as a failure to read a broken header.
      EXPECT_EQ(h.not_raw, r.format) << r.file;
      EXPECT_EQ(h.error, "") << r.file;
    }
  }
  EXPECT_GT(made, 1) << "ffmpeg made almost none of the files";
}

// A WAV is named as a file given for frames, and read as sound; so is standard input when it is
// a regular file, which is looked at without being read from.
TEST(InputFormat, WavAndStandardInput) {
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  ztest::ScratchDir dir;
  const std::string wav = dir / "song.wav", png = dir / "still.png";
  int status = -1;
  // The braces make a list of two strings that lives as long as the loop, so binding `make` by
  // reference is sound. Unlike the table of the test above, both files are needed below, so a
  // failure to make either one ends the test.
  for (const std::string& make : {"-f lavfi -i sine=duration=0.2 '" + wav + "'",
                                  "-f lavfi -i testsrc=size=32x32 -frames:v 1 '" + png + "'"}) {
    const std::string out =
        ztest::shell_output("timeout -k 5 60 ffmpeg -v error -nostdin " + make + " 2>&1", &status);
    ASSERT_EQ(status, 0) << ztest::excerpt(out);
  }
  EXPECT_EQ(zhost::regular_file_format(wav), "WAV audio file");
  // A path that does not exist and one that is a directory both give the empty name, the same
  // answer as for raw data.
  EXPECT_EQ(zhost::regular_file_format(dir / "missing"), "");
  EXPECT_EQ(zhost::regular_file_format(dir.path()), "");

  // Keeps a copy of the real standard input, to be put back below. From the first `dup2` to the
  // second there is no assertion that could return early, so a failed check cannot leave the PNG
  // in place for the tests that follow.
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  FILE* f = fopen(png.c_str(), "rb");
  ASSERT_TRUE(f);
  // The PNG signature is the file's first 8 bytes, so from position 10 it can be found only by
  // looking at the start of the file instead of the current position. A position other than 0 also
  // shows up a function that rewinds and leaves it there.
  ASSERT_EQ(fseek(f, 10, SEEK_SET), 0);
  // The duplicate shares one file offset with `f`, so standard input also starts at 10.
  dup2(fileno(f), STDIN_FILENO);
  const std::string name = zhost::regular_file_format("-");
  // Must be asked before standard input is put back, as afterwards the descriptor refers to the
  // old input and its position.
  const long position = lseek(STDIN_FILENO, 0, SEEK_CUR);
  dup2(saved, STDIN_FILENO);
  close(saved);
  fclose(f);
  EXPECT_EQ(name, "PNG image");
  EXPECT_EQ(position, 10) << "standard input's position moved";
}

// Fills a short case up to the probe size with zeros, so a table row needs to spell out only the
// bytes that matter; whatever follows them is read as 0. A longer string keeps its length and is
// cut by `known` instead.
Bytes padded(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.resize(std::max(b.size(), zhost::kFormatProbeBytes), 0);
  return b;
}

// Each signature with one field wrong is not taken for its format.
TEST(InputFormat, NearMissesAreRaw) {
  // A whole atom of 0x20 = 32 bytes: 8 of header, 4 of major brand, 4 of version and four
  // compatible brands of 4. The `s` suffix keeps the NULs, which would end a plain C string. The
  // literal is split after \x20 because the `f` of ftyp would otherwise be read as another hex
  // digit.
  const std::string ftyp = "\0\0\0\x20" "ftypisom\0\0\2\0" "isomiso2avc1mp41"s;
  // Most good rows are followed by copies with one field changed, so a failure points at the check
  // for that field. Some numbers: the Info mark sits at 4 + 32 = 36 in stereo and at 4 + 17 = 21
  // in mono. A JPEG table segment is 2 bytes of length and 65 for each table, so 67 (0x43) and 132
  // (0x84) fit and 68 (0x44) does not. The BMP of 0x2436 = 9270 bytes cannot have its pixels start
  // at 0x3036 = 12342.
  const struct Case {
    const char* what;
    std::string bytes;
    const char* format;  // "" for raw
  } cases[] = {
      {"FLAC", "fLaC\0\0\0\x22\x12\0\x12\0"s, "FLAC audio file"},
      {"FLAC, last block", "fLaC\x80\0\0\x22\x12\0\x12\0"s, "FLAC audio file"},
      {"FLAC, first block not STREAMINFO", "fLaC\x01\0\0\x22\x12\0\x12\0"s, ""},
      {"FLAC, STREAMINFO of 33 bytes", "fLaC\0\0\0\x21\x12\0\x12\0"s, ""},
      {"FLAC, block size 15", "fLaC\0\0\0\x22\0\x0F\x12\0"s, ""},
      {"FLAC, largest block below smallest", "fLaC\0\0\0\x22\x12\0\x11\xFF"s, ""},
      {"ID3", "ID3\4\0\0\0\0\1\x7F"s, "MP3 audio file (ID3 tag)"},
      {"ID3, version 5", "ID3\5\0\0\0\0\1\x7F"s, ""},
      {"ID3, version 1", "ID3\1\0\0\0\0\1\x7F"s, ""},
      {"ID3, undefined flag", "ID3\4\0\1\0\0\1\x7F"s, ""},
      {"ID3, size byte of 8 bits", "ID3\4\0\0\0\0\1\x80"s, ""},
      {"MP3, Info", "\xFF\xFB\x90\x64" + std::string(32, '\0') + "Info", "MP3 audio file"},
      {"MP3 mono, Xing", "\xFF\xFB\x90\xC4" + std::string(17, '\0') + "Xing", "MP3 audio file"},
      {"MP3, Info where mono puts it", "\xFF\xFB\x90\x64" + std::string(17, '\0') + "Info", ""},
      {"MP3, layer II", "\xFF\xFD\x90\x64" + std::string(32, '\0') + "Info", ""},
      {"MP3, bad bitrate", "\xFF\xFB\xF0\x64" + std::string(32, '\0') + "Info", ""},
      {"MP3, frame sync alone", "\xFF\xFB\x90\x64" + std::string(60, '\0'), ""},
      {"Ogg", "OggS\0\2"s + std::string(20, '\0') + "\1\x13" "OpusHead"s, "Ogg Opus audio file"},
      {"Ogg, unknown codec", "OggS\0\2"s + std::string(20, '\0') + "\1\x13" "Whatever"s, "Ogg file"},
      {"Ogg, version 1", "OggS\1\2"s + std::string(20, '\0') + "\1\x13" "OpusHead"s, ""},
      {"Ogg, undefined flag", "OggS\0\x0A"s + std::string(20, '\0') + "\1\x13" "OpusHead"s, ""},
      {"Ogg, no segment", "OggS\0\2"s + std::string(20, '\0') + "\0\x13" "OpusHead"s, ""},
      {"AVI", "RIFF\x10\0\0\0" "AVI LIST"s, "AVI movie (RIFF)"},
      {"WAV", "RIFF\x10\0\0\0" "WAVEfmt "s, "WAV audio file"},
      {"RIFF, other form", "RIFF\x10\0\0\0" "ACONanih"s, "RIFF file of type 'ACON' (not WAVE)"},
      {"RIFF, unprintable form", "RIFF\x10\0\0\0" "AV\1 LIST"s, ""},
      {"AIFF", "FORM\0\0\1\0" "AIFCFVER"s, "AIFF audio file"},
      {"FORM of another kind", "FORM\0\0\1\0" "ILBMBMHD"s, ""},
      {"CAF", "caff\0\1\0\0desc"s, "CAF audio file"},
      {"CAF, version 2", "caff\0\2\0\0desc"s, ""},
      {"au", ".snd\0\0\0\x18\0\0\1\0\0\0\0\3\0\0\xAC\x44\0\0\0\2"s, "Sun/NeXT audio file (.au)"},
      {"au, encoding 0", ".snd\0\0\0\x18\0\0\1\0\0\0\0\0\0\0\xAC\x44\0\0\0\2"s, ""},
      {"ftyp", ftyp, "QuickTime/MP4 movie"},
      {"ftyp, 15 bytes", "\0\0\0\x0F" + ftyp.substr(4), ""},
      {"ftyp, not whole brands", "\0\0\0\x22" + ftyp.substr(4), ""},
      {"ftyp, unprintable brand", ftyp.substr(0, 8) + "is\1m" + ftyp.substr(12), ""},
      {"ftyp, unprintable compatible brand", ftyp.substr(0, 20) + "is\1m" + ftyp.substr(24), ""},
      {"wide, then mdat", "\0\0\0\x08wide\0\0\x10\0mdat"s, "QuickTime/MP4 movie"},
      {"wide of 4 bytes", "\0\0\0\x04wide\0\0\x10\0mdat"s, ""},
      {"wide, then no atom", "\0\0\0\x08wide\0\0\x10\0md\1t"s, ""},
      {"moov holding mvhd", "\0\0\1\0moov\0\0\0\x6Cmvhd"s, "QuickTime/MP4 movie"},
      {"moov holding no atom", "\0\0\1\0moov\0\0\0\x6C\0\0\0\0"s, ""},
      {"mdat of 64-bit size", "\0\0\0\1mdat\0\0\0\1\0\0\0\0"s, "QuickTime/MP4 movie"},
      {"mdat of 64-bit size 8", "\0\0\0\1mdat\0\0\0\0\0\0\0\x08"s, ""},
      {"mdat of size 0", "\0\0\0\0mdat\0\0\0\0\0\0\0\x08"s, ""},
      {"EBML", "\x1A\x45\xDF\xA3\xA3\x42\x86\x81\x01"s, "Matroska/WebM file"},
      {"EBML, no length marker", "\x1A\x45\xDF\xA3\0\x42\x86\x81\x01"s, ""},
      {"EBML, first element unknown", "\x1A\x45\xDF\xA3\xA3\x41\x86\x81\x01"s, ""},
      {"EBML, header of 2 bytes", "\x1A\x45\xDF\xA3\x82\x42\x86\x81\x01"s, ""},
      {"PNG", "\x89PNG\r\n\x1A\n"s, "PNG image"},
      {"PNG, last byte wrong", "\x89PNG\r\n\x1A\r"s, ""},
      {"JPEG JFIF", "\xFF\xD8\xFF\xE0\0\x10JFIF\0\1"s, "JPEG image"},
      {"JPEG Exif", "\xFF\xD8\xFF\xE1\x10\0Exif\0\0"s, "JPEG image"},
      {"JPEG Adobe", "\xFF\xD8\xFF\xEE\0\x0E" "Adobe\0\x64"s, "JPEG image"},
      {"JPEG, JFIF mark without its NUL", "\xFF\xD8\xFF\xE0\0\x10JFIFX\1"s, ""},
      {"JPEG, APP name of 3 characters", "\xFF\xD8\xFF\xE0\0\x10JFI\0\1"s, ""},
      {"JPEG, APP segment shorter than its name", "\xFF\xD8\xFF\xE0\0\x06JFIF\0\1"s, ""},
      {"JPEG, other marker", "\xFF\xD8\xFF\xC4\0\x10JFIF\0\1"s, ""},
      {"JPEG, quantisation table", "\xFF\xD8\xFF\xDB\0\x43\0\x08"s, "JPEG image"},
      {"JPEG, two tables", "\xFF\xD8\xFF\xDB\0\x84\0\x08"s, "JPEG image"},
      {"JPEG, table of 66 bytes", "\xFF\xD8\xFF\xDB\0\x44\0\x08"s, ""},
      {"JPEG, table of precision 2", "\xFF\xD8\xFF\xDB\0\x43\x20\x08"s, ""},
      {"GIF87a", "GIF87a\x40\0"s, "GIF image"},
      {"GIF88a", "GIF88a\x40\0"s, ""},
      {"BMP", "BM\x36\x24\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s, "BMP image"},
      {"BMP, info header of 41 bytes", "BM\x36\x24\0\0\0\0\0\0\x36\0\0\0\x29\0\0\0"s, ""},
      {"BMP, reserved word set", "BM\x36\x24\0\0\0\1\0\0\x36\0\0\0\x28\0\0\0"s, ""},
      {"BMP, pixels past the end", "BM\x36\x24\0\0\0\0\0\0\x36\x30\0\0\x28\0\0\0"s, ""},
      {"TIFF little-endian", "II*\0\x08\0\0\0"s, "TIFF image"},
      {"TIFF big-endian", "MM\0*\0\0\0\x08"s, "TIFF image"},
      {"TIFF, directory inside the header", "II*\0\x04\0\0\0"s, ""},
      {"MPEG-1 pack", "\0\0\1\xBA\x21\0\1\0\1\xC3\x33\x67"s, "MPEG program stream"},
      {"MPEG-1 pack, marker bit clear", "\0\0\1\xBA\x21\0\1\0\1\xC3\x33\x66"s, ""},
      {"MPEG-2 pack", "\0\0\1\xBA\x44\0\4\0\4\1\1\x89\xC3\xF8"s, "MPEG program stream"},
      {"MPEG-2 pack, stuffing bits clear", "\0\0\1\xBA\x44\0\4\0\4\1\1\x89\xC3\x08"s, ""},
      {"FLV", "FLV\1\5\0\0\0\x09"s, "FLV (Flash video) movie"},
      {"FLV, header of 8 bytes", "FLV\1\5\0\0\0\x08"s, ""},
      {"y4m", "YUV4MPEG2 W64 H48"s, "YUV4MPEG2 (y4m) video stream"},
      {"y4m, no space", "YUV4MPEG2W64 H48"s, ""},
  };
  // Every row goes through the same padding and probe length, so the rows differ only in the bytes
  // they list.
  for (const Case& c : cases)
    EXPECT_EQ(known(padded(c.bytes)), c.format) << c.what;
}

// A first atom of 64-bit size within 8 of 2^64, in an input of 16 bytes: the atom runs past the
// end, so it is a movie, and nothing before the bytes is read. The bytes are alone in their
// allocation (AddressSanitizer sees a read before them) and also after zeros (a read there makes
// the check fail without a sanitizer).
TEST(InputFormat, AtomSizeNear2To64ReadsNothingBeforeTheInput) {
  for (const char* type : {"mdat", "wide", "free", "skip", "pnot"}) {
    for (uint64_t below = 1; below <= 8; ++below) {
      // Unsigned subtraction from 0 wraps, which gives 2^64 - `below`. For `below` = 8, adding 8
      // to the size wraps to 0, so a bound check written as that sum would pass, and the next
      // header would be looked for 8 bytes before the input.
      const uint64_t size = 0 - below;
      // A 32-bit size of 1 announces that the real size follows the type as 64 bits. Four bytes of
      // size, four of type and eight of long size make the 16 bytes asserted below.
      Bytes input = {0, 0, 0, 1};
      input.insert(input.end(), type, type + 4);
      // Writes the size with its highest byte first: 2^64 - 8 becomes seven bytes of FF and then
      // F8.
      for (int shift = 56; shift >= 0; shift -= 8)
        input.push_back(static_cast<unsigned char>(size >> shift));
      ASSERT_EQ(input.size(), 16u);
      const std::string what = std::string(type) + " of size 2^64-" + std::to_string(below);
      EXPECT_EQ(zhost::known_format(input.data(), input.size()), "QuickTime/MP4 movie") << what;
      // Eight zeros cover the farthest step back, that of size 2^64 - 8. A stray read here stays
      // inside the allocation, but it finds a type of four NULs instead of an atom's name, and so
      // the answer changes.
      Bytes after_zeros(8, 0);
      after_zeros.insert(after_zeros.end(), input.begin(), input.end());
      EXPECT_EQ(zhost::known_format(after_zeros.data() + 8, input.size()), "QuickTime/MP4 movie")
          << what << ", after zeros";
    }
  }
}

// Raw pixels and samples of many kinds: none is taken for a file format. A match prints its
// bytes.
TEST(InputFormat, RawDataNeverMatches) {
  // The loops below copy 8 bytes at a time up to `n` with no test for a remainder, so the probe
  // size has to stay a multiple of 8, or they would write past the end of `b`.
  const size_t n = zhost::kFormatProbeBytes;
  long checked = 0, matched = 0;
  auto check = [&](const unsigned char* b, const char* kind) {
    ++checked;
    const std::string name = zhost::known_format(b, n);
    // `matched` goes up only for a block that got a name, and it counts all of them, while only
    // the first five are printed. A signature that is far too loose then gives a total at the end
    // instead of millions of lines.
    if (!name.empty() && ++matched <= 5)
      ADD_FAILURE() << kind << " taken for " << name << ": " << hex(b, n);
  };
  // The seed is fixed, so every run tests the same blocks and a failure can be repeated. The
  // sections draw from this one generator in turn: changing how many numbers one of them takes
  // changes the data of those after it.
  std::mt19937_64 random(20240611);
  std::vector<unsigned char> b(n);
  // Random bytes.
  for (int i = 0; i < 2000000; ++i) {
    for (size_t k = 0; k < n; k += 8) {
      const uint64_t v = random();
      memcpy(b.data() + k, &v, 8);
    }
    check(b.data(), "random bytes");
  }
  // Solid colours, 8 and 16 bits a channel, opaque, transparent and anything between.
  for (int i = 0; i < 600000; ++i) {
    const uint32_t argb = static_cast<uint32_t>(random());
    // Alpha takes turns by `i`: 255, then 0, then the random top byte of `argb`. The bytes are
    // laid out as alpha, red, green, blue.
    unsigned char px[4] = {static_cast<unsigned char>(i % 3 == 0 ? 255 : i % 3 == 1 ? 0 : argb >> 24),
                           static_cast<unsigned char>(argb >> 16),
                           static_cast<unsigned char>(argb >> 8), static_cast<unsigned char>(argb)};
    for (size_t k = 0; k < n; ++k) b[k] = px[k % 4];
    check(b.data(), "solid colour");
    // Here a channel runs from 0 to 32768, hence the remainder by 32769, and 32768 takes the place
    // of 255 as full alpha. The values are copied in the machine's own byte order.
    uint16_t deep[4] = {static_cast<uint16_t>(i % 3 == 0 ? 32768 : i % 3 == 1 ? 0 : random() % 32769),
                        static_cast<uint16_t>(random() % 32769), static_cast<uint16_t>(random() % 32769),
                        static_cast<uint16_t>(random() % 32769)};
    for (size_t k = 0; k < n; k += 8) memcpy(b.data() + k, deep, 8);
    check(b.data(), "solid deep colour");
  }
  // Gradients along a row, 8 and 16 bits, at many slopes and starts.
  for (int start = 0; start < 256; ++start)
    for (int slope = -64; slope <= 64; ++slope)
      for (int alpha : {0, 255, start}) {
        for (size_t x = 0; x < n / 4; ++x) {
          // The mask wraps the ramp into 0 to 255 in both directions: start 250 with slope 10
          // gives 4 at x = 1, and start 10 with slope -20 gives 246.
          const int v = (start + slope * static_cast<int>(x)) & 255;
          b[4 * x] = static_cast<unsigned char>(alpha);
          b[4 * x + 1] = static_cast<unsigned char>(v);
          b[4 * x + 2] = static_cast<unsigned char>(255 - v);
          // Each half is at most 127, so the sum is at most 254 and fits the byte.
          b[4 * x + 3] = static_cast<unsigned char>(v / 2 + start / 2);
        }
        check(b.data(), "gradient");
        for (size_t x = 0; x < n / 8; ++x) {
          // The start is scaled by 128 and the slope by 300, then wrapped into 0 to 32767: start 1
          // and slope 1 give 128 + 300 = 428 at x = 1.
          const uint16_t v = static_cast<uint16_t>(((start << 7) + slope * 300 * static_cast<int>(x)) & 0x7FFF);
          // With `v` at most 32767, the inverse channel lies between 1 and 32768 and cannot go
          // below zero. An alpha of 255 becomes 32640 here, a little under 32768.
          const uint16_t px[4] = {static_cast<uint16_t>(alpha << 7), v, static_cast<uint16_t>(32768 - v),
                                  static_cast<uint16_t>(v / 2)};
          memcpy(b.data() + 8 * x, px, 8);
        }
        check(b.data(), "deep gradient");
      }
  // Silence with and without a little noise: s16, f32 and u8.
  for (int i = 0; i < 100000; ++i) {
    // Goes round 0, 1, 2, 3. A quarter of the blocks are pure silence, and the others stray from
    // it by at most this many steps.
    const int noise = i % 4;
    for (size_t k = 0; k < n; k += 2) {
      // The remainder is cast to int before `noise` is taken off, because the generator's numbers
      // are unsigned and the difference could not go negative. With `noise` 3 the remainder by 7
      // gives 0 to 6, and so samples from -3 to 3.
      const int16_t s = static_cast<int16_t>(noise ? static_cast<int>(random() % (2 * noise + 1)) - noise : 0);
      memcpy(b.data() + k, &s, 2);
    }
    check(b.data(), "s16 silence");
    for (size_t k = 0; k < n; k += 4) {
      // The draw gives -1000 to 1000 millionths, times `noise`, so the loudest sample is 0.003
      // either way.
      const float s = noise ? (static_cast<float>(random() % 2001) - 1000.0f) * 1e-6f * noise : 0.0f;
      memcpy(b.data() + k, &s, 4);
    }
    check(b.data(), "f32 silence");
    // Unsigned 8-bit sound rests at 128 and not at 0, so the noisiest block here runs from 125 to
    // 131.
    for (size_t k = 0; k < n; ++k)
      b[k] = static_cast<unsigned char>(128 + (noise ? static_cast<int>(random() % (2 * noise + 1)) - noise : 0));
    check(b.data(), "u8 silence");
  }
  // Sine tones: s16 and f32 stereo, u8 mono, at many pitches, levels and phases.
  for (int i = 0; i < 300000; ++i) {
    const double rate = i % 3 == 0 ? 48000 : i % 3 == 1 ? 44100 : 8000;
    // Spreads the pitches evenly by ratio, not by difference, from 20 Hz to just under 20000 Hz: a
    // draw of 5000 gives 20 times the square root of 1000, about 632 Hz.
    const double freq = 20.0 * pow(1000.0, (random() % 10000) / 10000.0);
    const double level = pow(10.0, -(random() % 600) / 10.0 / 20.0);
    const double phase = (random() % 10000) / 10000.0 * 2 * M_PI;
    auto sample = [&](size_t t) { return level * sin(phase + 2 * M_PI * freq * t / rate); };
    // One stereo frame is two 16-bit samples, 4 bytes, with the second channel at offset 2; the
    // f32 loop below does the same with 8 bytes and offset 4.
    for (size_t t = 0; t < n / 4; ++t)
      for (int ch = 0; ch < 2; ++ch) {
        const int16_t s = static_cast<int16_t>(lrint(32767 * sample(t) * (ch ? 0.5 : 1)));
        memcpy(b.data() + 4 * t + 2 * ch, &s, 2);
      }
    check(b.data(), "s16 sine");
    for (size_t t = 0; t < n / 8; ++t)
      for (int ch = 0; ch < 2; ++ch) {
        const float s = static_cast<float>(sample(t));
        memcpy(b.data() + 8 * t + 4 * ch, &s, 4);
      }
    check(b.data(), "f32 sine");
    for (size_t t = 0; t < n; ++t) b[t] = static_cast<unsigned char>(lrint(128 + 127 * sample(t)));
    check(b.data(), "u8 sine");
  }
  EXPECT_EQ(matched, 0) << "of " << checked << " raw blocks";
}

// The first check compares the whole message, with its advice; the table then compares only the
// beginnings, where the input's name, the article and the word "sound" or "frames" vary. The
// article cannot go by the first letter alone: it is "a FLAC" but "an FLV", and "a PNG" but "an
// MP3".
TEST(InputFormat, NotRawMessageNamesTheInputAndTheFix) {
  EXPECT_EQ(zhost::not_raw_message("the audio input song.flac", "FLAC audio file"),
            "the audio input song.flac is a FLAC audio file, not raw sound: convert it with ffmpeg "
            "first (see \"Feeding it raw frames and sound\" in the README)");
  const struct {
    const char* what;
    const char* format;
    const char* start;
  } cases[] = {
      {"the input clip.mp4", "QuickTime/MP4 movie",
       "the input clip.mp4 is a QuickTime/MP4 movie, not raw frames: "},
      {"the input - (standard input)", "PNG image",
       "the input - (standard input) is a PNG image, not raw frames: "},
      {"the audio input -", "MP3 audio file (ID3 tag)",
       "the audio input - is an MP3 audio file (ID3 tag), not raw sound: "},
      {"the audio input a.ogg", "Ogg Vorbis audio file",
       "the audio input a.ogg is an Ogg Vorbis audio file, not raw sound: "},
      {"the input a.avi", "AVI movie (RIFF)", "the input a.avi is an AVI movie (RIFF), not raw frames: "},
      {"the input a.mpg", "MPEG program stream",
       "the input a.mpg is an MPEG program stream, not raw frames: "},
      {"the input a.flv", "FLV (Flash video) movie",
       "the input a.flv is an FLV (Flash video) movie, not raw frames: "},
  };
  // `rfind` from position 0 returns 0 only when the message begins with `start`, so the advice
  // that follows is left out of the comparison.
  for (const auto& c : cases)
    EXPECT_EQ(zhost::not_raw_message(c.what, c.format).rfind(c.start, 0), 0u)
        << zhost::not_raw_message(c.what, c.format);
}

TEST(InputFormat, FramesNoteCountsWholeAndPartFrames) {
  // The size in bytes of one frame at 4 bytes a pixel: 3686400 and 8294400. Depths 48 and 64 take
  // 8 bytes a pixel, so there a frame of 1280x720 is 2 * hd. The `ull` keeps the products in 64
  // bits.
  const uint64_t hd = 1280ull * 720 * 4, full_hd = 1920ull * 1080 * 4;
  const std::string check =
      ": not a whole number of frames; check --size and the pixel format (ffmpeg's -pix_fmt argb "
      "for depths 24 and 32, 16-bit ARGB for 48 and 64)";
  // 2 * hd / 5 is 1474560 bytes with nothing left over, so the fractions are exact: 207.4 frames
  // at 4 bytes a pixel and half of that, 103.7, at 8. One byte too many or too few in full HD is
  // about 0.00000012 of a frame, so the note needs seven decimals; with fewer it would show a
  // whole 225 or 226 while saying that the number is not whole.
  const struct {
    uint64_t bytes;
    int width, height, depth;
    bool whole;
    std::string note;
  } cases[] = {
      {225 * hd, 1280, 720, 32, true, "the input frames.raw holds 225 frames of 1280x720 at depth 32"},
      {hd, 1280, 720, 24, true, "the input frames.raw holds 1 frame of 1280x720 at depth 24"},
      {2 * hd, 1280, 720, 64, true, "the input frames.raw holds 1 frame of 1280x720 at depth 64"},
      {2 * hd, 640, 720, 48, true, "the input frames.raw holds 2 frames of 640x720 at depth 48"},
      {207 * hd + hd * 2 / 5, 1280, 720, 32, false,
       "the input frames.raw holds 207.4 frames of 1280x720 at depth 32 (4 bytes per pixel)" + check},
      {207 * hd + hd * 2 / 5, 1280, 720, 48, false,
       "the input frames.raw holds 103.7 frames of 1280x720 at depth 48 (8 bytes per pixel)" + check},
      {225 * full_hd + 1, 1920, 1080, 32, false,
       "the input frames.raw holds 225.0000001 frames of 1920x1080 at depth 32 (4 bytes per pixel)" +
           check},
      {226 * full_hd - 1, 1920, 1080, 24, false,
       "the input frames.raw holds 225.9999999 frames of 1920x1080 at depth 24 (4 bytes per pixel)" +
           check},
      {hd / 2, 1280, 720, 32, false,
       "the input frames.raw holds 0.5 frames of 1280x720 at depth 32 (4 bytes per pixel)" + check},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so the check below fails if the function
    // leaves the flag unwritten.
    bool whole = !c.whole;
    EXPECT_EQ(zhost::input_frames_note("frames.raw", c.bytes, c.width, c.height, c.depth, &whole),
              c.note);
    EXPECT_EQ(whole, c.whole) << c.note;
  }
}

}  // namespace
