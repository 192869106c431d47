// Parses zelvo-render's options.
#include "host/command_line.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <numeric>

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
  } else {
    errno = 0;
    char* end = nullptr;
    double v = strtod(text.c_str(), &end);
    if (text.empty() || errno || *end != '\0' || !(v > 0) || v > 1000) return false;
    // 29.97 and its kin are the NTSC rates over 1001.
    const double ntsc = v * 1001.0 / 1000.0;
    if (v != static_cast<long>(v) && fabs(ntsc - static_cast<long>(ntsc + 0.5)) < 0.01) {
      n = static_cast<long>(ntsc + 0.5) * 1000;
      d = 1001;
    } else {
      d = 1000;
      n = static_cast<long>(v * 1000.0 + 0.5);
      const long g = std::gcd(n, d);
      n /= g;
      d /= g;
    }
  }
  *num = static_cast<uint32_t>(n);
  *den = static_cast<uint32_t>(d);
  return true;
}

int lookup(const std::string& text, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (text == names[i]) return i;
  return -1;
}

}  // namespace

const char* usage_text() {
  return "usage: zelvo-render [options] OUTPUT.mov\n"
         "  --codec hap|hap-alpha|hap-q|hap-q-alpha|hap-alpha-only|hap-r\n"
         "  --quality fast|normal|slow     --chunks N (1..64)     --no-snappy\n"
         "  --threading auto|on|off        --size WxH             --fps RATE (25, 29.97, 30000/1001)\n"
         "  --frames N                     --depth 24|32|48|64\n"
         "  --input FILE|-   raw packed ARGB frames, 8-bit for depth 24/32, 16-bit LE 0..32768 for 48/64\n"
         "  --audio none|mono|stereo       --audio-input FILE (raw s16le)   --sample-rate HZ\n"
         "  --options FILE   restore a saved options record   --save-options FILE  save it\n"
         "  --dialog         choose the settings in the settings dialog, on the terminal\n";
}

bool parse_command_line(int argc, const char* const* argv, RenderSettings* s, std::string* error,
                        bool* help) {
  static const char* const kCodecs[] = {"hap",         "hap-alpha",      "hap-q",
                                        "hap-q-alpha", "hap-alpha-only", "hap-r"};
  static const char* const kQualities[] = {"fast", "normal", "slow"};
  static const char* const kThreading[] = {"auto", "on", "off"};
  static const char* const kAudio[] = {"none", "mono", "stereo"};
  *help = false;
  bool audio_given = false;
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
      if (!parse_rate(v, &s->fps_num, &s->fps_den)) return bad(v);
    } else if (arg == "--frames") {
      if (!value(&v)) return false;
      if (!parse_int(v, 1, 10000000, &n)) return bad(v);
      s->frames = static_cast<int>(n);
      s->frames_given = true;
    } else if (arg == "--depth") {
      if (!value(&v)) return false;
      if (!parse_int(v, 24, 64, &n) || (n != 24 && n != 32 && n != 48 && n != 64)) return bad(v);
      s->depth = static_cast<int>(n);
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
  if (!s->audio_input.empty() && !audio_given) s->audio_channels = 2;
  if (!s->audio_input.empty() && s->audio_channels == 0) {
    *error = "--audio-input needs --audio mono or stereo";
    return false;
  }
  if (s->dialog && s->input == "-") {
    *error = "--dialog reads its keys from standard input, so frames cannot come from there too";
    return false;
  }
  s->output = output;
  return true;
}

}  // namespace zhost
