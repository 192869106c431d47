// Parses zelvo-render's options.
#include "host/command_line.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <numeric>

#include "host/preflight.h"

namespace zhost {
namespace {

bool parse_int(const std::string& text, long min, long max, long* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  if (errno || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

// "25", "29.97", "30000/1001".
bool parse_rate(const std::string& text, uint32_t* num, uint32_t* den) {
  const size_t slash = text.find('/');
  long n = 0, d = 0;
  if (slash != std::string::npos) {
    if (!parse_int(text.substr(0, slash), 1, 1000000, &n) ||
        !parse_int(text.substr(slash + 1), 1, 1000000, &d))
      return false;
    const long g = std::gcd(n, d);
    n /= g;
    d /= g;
  } else {
    errno = 0;
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    if (text.empty() || errno || *end != '\0' || !(v > 0) || v > 1000000) return false;
    // 29.97 and its kin are the NTSC rates over 1001.
    const double ntsc = v * 1001.0 / 1000.0;
    if (v != static_cast<long>(v) && fabs(ntsc - static_cast<long>(ntsc + 0.5)) < 0.01) {
      n = static_cast<long>(ntsc + 0.5) * 1000;
      d = 1001;
    } else {
      d = 1000;
      n = static_cast<long>(v * 1000.0 + 0.5);
      if (n == 0) return false;
      const long g = std::gcd(n, d);
      n /= g;
      d /= g;
    }
  }
  *num = static_cast<uint32_t>(n);
  *den = static_cast<uint32_t>(d);
  return true;
}

// The name with bytes outside printable ASCII as \xNN, for messages.
std::string printable(const std::string& text) {
  std::string out;
  char hex[5];
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

int lookup(const std::string& text, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (text == names[i]) return i;
  return -1;
}

}  // namespace

const char* usage_text() {
  return "usage: zelvo-render [options] OUTPUT.mov\n"
         "Renders a composition (built in, or raw frames from --input) into a Hap movie through\n"
         "the Zelvo output module. The output must be a file that can seek (not a pipe).\n"
         "  --codec NAME        hap, hap-alpha, hap-q, hap-q-alpha, hap-alpha-only or hap-r\n"
         "                      (default: the options record's, hap for a new one)\n"
         "  --quality Q         fast, normal or slow (default normal; Hap, Hap Alpha, Hap R only)\n"
         "  --chunks N          Snappy chunks per texture, 1 to 64 (default 8); turns Snappy on\n"
         "  --no-snappy         no Snappy compression (default: Snappy on)\n"
         "  --threading MODE    auto, on or off: frames encoded in parallel (default auto)\n"
         "  --size WxH          frame size, 1 to 30000 each way (default 1920x1080)\n"
         "  --fps RATE          25, 29.97 or 30000/1001 (default 25); from 1/65536 to 32767.99,\n"
         "                      what the host's 16.16 rate carries\n"
         "  --frames N          frames to render, 1 to 10000000 (default 100; with --input: all)\n"
         "  --depth D           24, 32, 48 or 64 bits per pixel (default: the codec's first)\n"
         "  --pixel-aspect N:D  pixel aspect ratio, 1 to 2147483647 each (default 1:1)\n"
         "  --input FILE|-      raw packed ARGB frames, 8-bit for depth 24/32, 16-bit little-endian\n"
         "                      0..32768 for 48/64 (default: a built-in composition)\n"
         "  --audio MODE        none, mono or stereo (default none; stereo with --audio-input)\n"
         "  --audio-input FILE|-  raw interleaved samples in --sample-format (default: a tone)\n"
         "  --sample-format F   u8 (unsigned 8-bit), s16 (signed 16-bit) or f32 (32-bit float),\n"
         "                      little-endian (default s16)\n"
         "  --sample-rate HZ    1 to 768000 (default 48000)\n"
         "  --options FILE      restore a saved 48-byte options record (default: a new record)\n"
         "  --save-options FILE save the options record after the render\n"
         "  --dialog            choose the settings in the settings dialog, on the terminal\n"
         "  --help              this text\n"
         "Ctrl-C or SIGTERM stops the render and finishes the movie with the frames done (exit 130\n"
         "or 143); a second one aborts and removes the file. Exit 2: refused before any file.\n";
}

bool parse_command_line(int argc, const char* const* argv, RenderSettings* s, std::string* error,
                        bool* help, std::vector<std::string>* warnings) {
  static const char* const kCodecs[] = {"hap",         "hap-alpha",      "hap-q",
                                        "hap-q-alpha", "hap-alpha-only", "hap-r"};
  static const char* const kQualities[] = {"fast", "normal", "slow"};
  static const char* const kThreading[] = {"auto", "on", "off"};
  static const char* const kAudio[] = {"none", "mono", "stereo"};
  static const char* const kSampleFormats[] = {"u8", "s16", "f32"};
  *help = false;
  bool audio_given = false;
  bool chunks_given = false;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* v) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *v = argv[++i];
      return true;
    };
    auto bad = [&](const std::string& v) {
      *error = "invalid value for " + arg + ": '" + v + "'";
      return false;
    };
    std::string v;
    long n = 0;
    if (arg == "--help" || arg == "-h") {
      *help = true;
      return true;
    } else if (arg == "--dialog") {
      s->dialog = true;
    } else if (arg == "--no-snappy") {
      s->snappy = 0;
    } else if (arg == "--codec") {
      if (!value(&v)) return false;
      if ((s->codec = lookup(v, kCodecs, 6)) < 0) return bad(v);
    } else if (arg == "--quality") {
      if (!value(&v)) return false;
      int q = lookup(v, kQualities, 3);
      if (q < 0) return bad(v);
      s->quality = q + 1;
    } else if (arg == "--chunks") {
      if (!value(&v)) return false;
      if (!parse_int(v, 1, 64, &n)) return bad(v);
      s->chunks = static_cast<int>(n);
      chunks_given = true;
      if (s->snappy < 0) s->snappy = 1;
    } else if (arg == "--threading") {
      if (!value(&v)) return false;
      if ((s->threading = lookup(v, kThreading, 3)) < 0) return bad(v);
    } else if (arg == "--size") {
      if (!value(&v)) return false;
      const size_t x = v.find('x');
      long w = 0, h = 0;
      if (x == std::string::npos || !parse_int(v.substr(0, x), 1, 30000, &w) ||
          !parse_int(v.substr(x + 1), 1, 30000, &h))
        return bad(v);
      s->width = static_cast<int>(w);
      s->height = static_cast<int>(h);
    } else if (arg == "--fps") {
      if (!value(&v)) return false;
      // The host hands rates over as 16.16 fixed point: 1/65536 is the least it carries.
      if (!parse_rate(v, &s->fps_num, &s->fps_den) ||
          static_cast<uint64_t>(s->fps_num) * 65536 < s->fps_den ||
          host_fixed_fps(s->fps_num, s->fps_den) <= 0) {
        *error = "invalid value for --fps: '" + v +
                 "' (the host carries rates from 1/65536 to 32767.99 frames per second in 16.16)";
        return false;
      }
    } else if (arg == "--frames") {
      if (!value(&v)) return false;
      if (!parse_int(v, 1, 10000000, &n)) return bad(v);
      s->frames = static_cast<int>(n);
      s->frames_given = true;
    } else if (arg == "--depth") {
      if (!value(&v)) return false;
      if (!parse_int(v, 24, 64, &n) || (n != 24 && n != 32 && n != 48 && n != 64)) return bad(v);
      s->depth = static_cast<int>(n);
    } else if (arg == "--pixel-aspect") {
      if (!value(&v)) return false;
      const size_t colon = v.find_first_of(":/");
      long num = 0, den = 0;
      if (colon == std::string::npos || !parse_int(v.substr(0, colon), 1, 2147483647, &num) ||
          !parse_int(v.substr(colon + 1), 1, 2147483647, &den))
        return bad(v);
      s->pixel_aspect = {static_cast<A_long>(num), static_cast<A_u_long>(den)};
    } else if (arg == "--sample-format") {
      if (!value(&v)) return false;
      const int f = lookup(v, kSampleFormats, 3);
      if (f < 0) return bad(v);
      static const int kSizes[] = {1, 2, 4};
      static const int kEncodings[] = {AEIO_E_UNSIGNED_PCM, AEIO_E_SIGNED_PCM, AEIO_E_SIGNED_FLOAT};
      s->sample_size = kSizes[f];
      s->sound_encoding = kEncodings[f];
    } else if (arg == "--input") {
      if (!value(&v)) return false;
      if (v.empty()) return bad(v);
      s->input = v;
    } else if (arg == "--audio") {
      if (!value(&v)) return false;
      if ((s->audio_channels = lookup(v, kAudio, 3)) < 0) return bad(v);
      audio_given = true;
    } else if (arg == "--audio-input") {
      if (!value(&v)) return false;
      if (v.empty()) return bad(v);
      s->audio_input = v;
    } else if (arg == "--sample-rate") {
      if (!value(&v)) return false;
      if (!parse_int(v, 1, 768000, &n)) return bad(v);
      s->sample_rate = static_cast<int>(n);
    } else if (arg == "--options") {
      if (!value(&v)) return false;
      s->options_in = v;
    } else if (arg == "--save-options") {
      if (!value(&v)) return false;
      s->options_out = v;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      *error = "unknown option " + arg;
      return false;
    } else {
      if (!output.empty()) {
        *error = "more than one output file: " + output + " and " + arg;
        return false;
      }
      output = arg;
    }
  }
  if (output.empty()) {
    *error = "no output file given";
    return false;
  }
  if (output == "-") {
    *error = "a movie cannot go to standard output: it is finished by seeking back into the file; "
             "give a file name";
    return false;
  }
  // The host hands the plug-in the name as UTF-16.
  if (!valid_utf8(output)) {
    *error = "the output name is not valid UTF-8: " + printable(output);
    return false;
  }
  if (!s->audio_input.empty() && !audio_given) s->audio_channels = 2;
  if (!s->audio_input.empty() && s->audio_channels == 0) {
    *error = "--audio-input needs --audio mono or stereo";
    return false;
  }
  if (s->dialog && s->input == "-") {
    *error = "--dialog reads its keys from standard input, so frames cannot come from there too";
    return false;
  }
  if (s->input == "-" && s->audio_input == "-") {
    *error = "--input - and --audio-input - cannot both read standard input";
    return false;
  }
  if (chunks_given && s->snappy == 0 && warnings)
    warnings->push_back("--chunks is not used with --no-snappy: chunks split Snappy data only");
  s->output = output;
  return true;
}

}  // namespace zhost
