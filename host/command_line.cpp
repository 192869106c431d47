// Parses zelvo-render's options.
#include "host/command_line.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <numeric>

#include "host/preflight.h"
#include "utils/z_rational.h"

namespace zhost {
namespace {

// A whole number written in digits only (no sign, no spaces), from min to max.
bool parse_whole(const std::string& text, uint64_t min, uint64_t max, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (digit > max || v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (v < min) return false;
  *value = v;
  return true;
}

// Spaces and tabs around a value that is not a file name are a typing accident (a quoted
// ' 64x64', a value pasted with its indent), never part of the value.
std::string trimmed(const std::string& text) {
  static const char kSpace[] = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A rate as typed: "25", "29.97" (an exact decimal, up to nine decimals) or "30000/1001". The
// usual spellings of the rates over 1.001 (23.976, 29.97, 59.94, 119.88: n x 0.999) become
// n x 1000/1001; every other decimal is kept as typed, reduced.
// *typed_num / *typed_den is the value as typed, reduced.
bool parse_rate(const std::string& text, uint32_t* num, uint32_t* den, uint64_t* typed_num,
                uint64_t* typed_den) {
  const size_t slash = text.find('/');
  uint64_t n = 0, d = 1;
  if (slash != std::string::npos) {
    // Each part as large as the host's 32-bit rate holds: the range check below, not the
    // spelling, decides, so 32767999/1000 fares as 32767.999 does.
    if (!parse_whole(text.substr(0, slash), 1, UINT32_MAX, &n) ||
        !parse_whole(text.substr(slash + 1), 1, UINT32_MAX, &d))
      return false;
    const uint64_t g = std::gcd(n, d);
    *typed_num = n / g;
    *typed_den = d / g;
  } else {
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string decimals = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (whole.empty() || whole.size() > 7 || decimals.size() > 9 ||
        (dot != std::string::npos && decimals.empty()) ||
        whole.find_first_not_of("0123456789") != std::string::npos ||
        decimals.find_first_not_of("0123456789") != std::string::npos)
      return false;
    for (char c : whole + decimals) n = n * 10 + static_cast<uint64_t>(c - '0');
    for (size_t i = 0; i < decimals.size(); ++i) d *= 10;
    if (n == 0) return false;
    const uint64_t g = std::gcd(n, d);
    *typed_num = n / g;
    *typed_den = d / g;
    // The family over 1.001: k = round(v x 1.001); the typed digits must be k x 1000/1001
    // rounded to as many decimals, and within 1e-5 of it (the usual spellings are k x 0.999,
    // 1e-6 off). "23.98" or "59.9" are rounder than that and are kept as typed.
    if (n % d != 0) {
      const uint64_t k = static_cast<uint64_t>(
          (static_cast<unsigned __int128>(n) * 1001 + d * 500) / (d * 1000));
      const unsigned __int128 exact = static_cast<unsigned __int128>(k) * 1000 * d;  // x 1001
      const unsigned __int128 rounded = (exact * 2 + 1001) / 2002;  // to the typed decimals
      const unsigned __int128 typed = static_cast<unsigned __int128>(n) * 1001;
      const unsigned __int128 off = typed > exact ? typed - exact : exact - typed;
      if (k > 0 && rounded == n && off * 100000 <= exact) {
        n = k * 1000;
        d = 1001;
      }
    }
  }
  const uint64_t g = std::gcd(n, d);
  n /= g;
  d /= g;
  if (n > UINT32_MAX || d > UINT32_MAX) return false;
  *num = static_cast<uint32_t>(n);
  *den = static_cast<uint32_t>(d);
  return true;
}

// "29.97 fps (2997/100)" for messages.
std::string rate_text(uint64_t num, uint64_t den) {
  char text[96];
  const uint64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  if (den == 1) {
    snprintf(text, sizeof text, "%llu fps", static_cast<unsigned long long>(num));
  } else {
    char value[40];
    snprintf(value, sizeof value, "%.9f", static_cast<double>(num) / den);
    std::string v = value;
    v.erase(v.find_last_not_of('0') + 1);
    if (v.back() == '.') v.pop_back();
    snprintf(text, sizeof text, "%s fps (%llu/%llu)", v.c_str(),
             static_cast<unsigned long long>(num), static_cast<unsigned long long>(den));
  }
  return text;
}

const char* const kFpsRange =
    "rates from 0.001 to 32767.999 frames per second, kept to three decimals";

// What the movie stores for the typed rate, checked against it. The movie keeps a rate in
// thousandths (24000/1001 and 30000/1001 excepted), so a rate slower than 0.001 fps, or one whose
// stored thousandths are off by more than 0.1 %, is refused: every rate from 0.5 fps up rounds
// within that, and a slower one would play visibly faster or slower than asked (1/2000 fps would
// become 1/1000). Within 0.1 % the render goes on with a warning naming the stored rate: the
// difference is a rounding of the last digit, and the user sees what the movie holds.
bool check_movie_rate(const std::string& text, const RenderSettings& s, uint64_t typed_num,
                      uint64_t typed_den, std::string* error, std::vector<std::string>* warnings) {
  const A_Fixed fixed = host_fixed_fps(s.fps_num, s.fps_den);
  const ZRational movie = fixed > 0 ? movie_frame_rate(s.fps_num, s.fps_den) : ZRational{0, 1};
  if (movie.num == 0) {
    *error = "--fps " + text + " is outside what the movie can carry (" + kFpsRange + ")";
    return false;
  }
  auto off_from = [&movie](uint64_t num, uint64_t den, unsigned __int128* base) {
    const unsigned __int128 a = static_cast<unsigned __int128>(movie.num) * den;
    *base = static_cast<unsigned __int128>(num) * movie.den;
    return a > *base ? a - *base : *base - a;
  };
  unsigned __int128 typed = 0, host = 0;
  const unsigned __int128 off = off_from(typed_num, typed_den, &typed);
  // Stored as typed, or as the rate over 1.001 that the typed spelling names (23.976 and 29.97
  // are kept exactly; 59.94 is stored as typed).
  if (off == 0 || off_from(s.fps_num, s.fps_den, &host) == 0) return true;
  if (off * 1000 > typed) {
    *error = "--fps " + text + " would be stored in the movie as " +
             rate_text(movie.num, movie.den) + ", more than 0.1 % off (" + kFpsRange + ")";
    return false;
  }
  if (warnings)
    warnings->push_back("--fps " + text + " is stored in the movie as " +
                        rate_text(movie.num, movie.den) +
                        ": the movie keeps frame rates to three decimals");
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

// "one of fast, normal, slow": what an option of named values takes, for its refusal.
template <size_t N>
std::string one_of(const char* const (&names)[N]) {
  std::string text = "one of ";
  for (size_t i = 0; i < N; ++i) text += (i ? ", " : "") + std::string(names[i]);
  return text;
}

}  // namespace

ZRational movie_frame_rate(uint32_t num, uint32_t den) {
  ZRational r = {0, 1};
  const A_Fixed fixed = host_fixed_fps(num, den);
  if (fixed > 0) fix_ae_to_z_rational(&r, fixed);
  return r;
}

const char* usage_text() {
  return "usage: zelvo-render [options] [--] OUTPUT.mov\n"
         "Renders a composition (built in, or raw frames from --input) into a Hap movie through\n"
         "the Zelvo output module. The output must be a file that can seek (not a pipe).\n"
         "An option's value may be given as --name VALUE or --name=VALUE; spaces around a value\n"
         "are ignored, except in file names. -- ends the options: every later argument is the\n"
         "output, even one that begins with -.\n"
         "  --codec NAME        hap, hap-alpha, hap-q, hap-q-alpha, hap-alpha-only or hap-r\n"
         "                      (default: the options record's, hap for a new one)\n"
         "  --quality Q         fast, normal or slow (default normal; Hap, Hap Alpha, Hap R only)\n"
         "  --chunks N          Snappy chunks per texture, 1 to 64 (default 8); turns Snappy on\n"
         "  --no-snappy         no Snappy compression (default: Snappy on)\n"
         "  --threading MODE    auto, on or off: frames encoded in parallel (default auto)\n"
         "  --size WxH          frame size, 1 to 30000 each way (default 1920x1080)\n"
         "  --fps RATE          25, 29.97 or 30000/1001 (default 25); from 0.001 to 32767.999,\n"
         "                      kept to three decimals (23.976, 29.97: 24000/1001, 30000/1001);\n"
         "                      a fraction N/D takes whole numbers up to 4294967295 each\n"
         "  --frames N          frames to render, 1 to 10000000 (default 100; with --input: all)\n"
         "  --depth D           24, 32, 48 or 64 bits per pixel (default: the codec's first)\n"
         "  --pixel-aspect N:D  pixel aspect ratio N:D or N/D, 1 to 2147483647 each (default 1:1)\n"
         "  --input FILE|-      raw packed ARGB frames, 8-bit for depth 24/32, 16-bit little-endian\n"
         "                      0..32768 for 48/64 (default: a built-in composition)\n"
         "  --audio MODE        none, mono or stereo (default none; stereo with --audio-input)\n"
         "  --audio-input FILE|-  a WAV file (PCM u8, s16 or f32, mono or stereo: its format\n"
         "                      used), or raw interleaved samples in --sample-format (default: a tone)\n"
         "  --sample-format F   u8 (unsigned 8-bit), s16 (signed 16-bit) or f32 (32-bit float),\n"
         "                      little-endian (default s16)\n"
         "  --sample-rate HZ    1 to 768000 (default 48000, or the WAV input's); the movie holds\n"
         "                      at least one sample: 1 Hz needs a movie of 0.5 s or more\n"
         "  --options FILE      restore a saved 48-byte options record (default: a new record)\n"
         "  --save-options FILE save the options record after the render\n"
         "  --dialog            choose the settings in the settings dialog, on the terminal\n"
         "  --help              this text\n"
         "--input takes raw frames, --audio-input WAV or raw samples. A file or pipe that begins\n"
         "with the signature of another container or compressed format (FLAC, MP3, Ogg, a RIFF\n"
         "file other than WAVE, QuickTime/MP4, Matroska/WebM, PNG, JPEG, GIF) is refused by name:\n"
         "convert it with ffmpeg first (the README shows how).\n"
         "The movie is written under a hidden temporary name beside OUTPUT and renamed over it\n"
         "once finished: OUTPUT holds either the file it held before or the whole new movie.\n"
         "Ctrl-C, SIGTERM, SIGHUP or SIGQUIT stops taking frames and finishes the movie with the\n"
         "frames done; a second signal aborts without a movie.\n"
         "Exit status: 0 rendered; 1 failed, nothing written (OUTPUT as it was); 2 refused before\n"
         "any file (bad option, an output that is one of the inputs, ...); 3 the input ended early\n"
         "and a shorter movie was kept; 4 the movie was put in place but the --save-options record\n"
         "could not be; 128+N stopped by signal N, with the movie of the frames done (130 for\n"
         "Ctrl-C), or aborted by a second signal, SIGUSR1, SIGUSR2 or SIGALRM.\n";
}

bool parse_command_line(int argc, const char* const* argv, RenderSettings* s, std::string* error,
                        bool* help, std::vector<std::string>* warnings) {
  static const char* const kCodecs[] = {"hap",         "hap-alpha",      "hap-q",
                                        "hap-q-alpha", "hap-alpha-only", "hap-r"};
  static const char* const kQualities[] = {"fast", "normal", "slow"};
  static const char* const kThreading[] = {"auto", "on", "off"};
  static const char* const kAudio[] = {"none", "mono", "stereo"};
  static const char* const kSampleFormats[] = {"u8", "s16", "f32"};
  static const struct {
    const char* name;
    bool takes_value;
    bool file_name;  // taken exactly as typed: a name may begin or end with a space
  } kOptions[] = {
      {"--help", false, false},         {"--dialog", false, false},
      {"--no-snappy", false, false},    {"--codec", true, false},
      {"--quality", true, false},       {"--chunks", true, false},
      {"--threading", true, false},     {"--size", true, false},
      {"--fps", true, false},           {"--frames", true, false},
      {"--depth", true, false},         {"--pixel-aspect", true, false},
      {"--sample-format", true, false}, {"--input", true, true},
      {"--audio", true, false},         {"--audio-input", true, true},
      {"--sample-rate", true, false},   {"--options", true, true},
      {"--save-options", true, true},
  };
  *help = false;
  bool chunks_given = false;
  bool options_ended = false;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      if (arg.empty()) {
        *error = "the output name is empty";
        return false;
      }
      if (!output.empty()) {
        *error = "more than one output file: " + output + " and " + arg;
        return false;
      }
      output = arg;
      continue;
    }
    if (arg == "-h") {
      *help = true;
      return true;
    }
    // --name=value is the same as --name value.
    std::string name = arg;
    const size_t eq = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
    if (eq != std::string::npos) name = arg.substr(0, eq);
    const auto* option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                      [&name](const auto& o) { return name == o.name; });
    if (option == std::end(kOptions)) {
      *error = "unknown option " + name;
      return false;
    }
    std::string typed;
    if (!option->takes_value) {
      if (eq != std::string::npos) {
        *error = name + " takes no value";
        return false;
      }
    } else if (eq != std::string::npos) {
      typed = arg.substr(eq + 1);
    } else if (i + 1 < argc) {
      typed = argv[++i];
    } else {
      *error = name + " needs a value";
      return false;
    }
    const std::string v = option->file_name ? typed : trimmed(typed);
    // The refusal names what the option takes, so one look at the message is enough to fix it.
    auto bad = [&](const std::string& valid) {
      *error = "invalid value for " + name + ": '" + printable(typed) + "' (" + valid + ")";
      return false;
    };
    uint64_t n = 0;
    if (name == "--help") {
      *help = true;
      return true;
    } else if (name == "--dialog") {
      s->dialog = true;
    } else if (name == "--no-snappy") {
      s->snappy = 0;
    } else if (name == "--codec") {
      if ((s->codec = lookup(v, kCodecs, 6)) < 0) return bad(one_of(kCodecs));
    } else if (name == "--quality") {
      const int q = lookup(v, kQualities, 3);
      if (q < 0) return bad(one_of(kQualities));
      s->quality = q + 1;
    } else if (name == "--chunks") {
      if (!parse_whole(v, 1, 64, &n)) return bad("a whole number from 1 to 64");
      s->chunks = static_cast<int>(n);
      chunks_given = true;
      if (s->snappy < 0) s->snappy = 1;
    } else if (name == "--threading") {
      if ((s->threading = lookup(v, kThreading, 3)) < 0) return bad(one_of(kThreading));
    } else if (name == "--size") {
      const size_t x = v.find('x');
      uint64_t w = 0, h = 0;
      if (x == std::string::npos || !parse_whole(v.substr(0, x), 1, 30000, &w) ||
          !parse_whole(v.substr(x + 1), 1, 30000, &h))
        return bad("WIDTHxHEIGHT, each from 1 to 30000");
      s->width = static_cast<int>(w);
      s->height = static_cast<int>(h);
    } else if (name == "--fps") {
      uint64_t typed_num = 0, typed_den = 1;
      if (!parse_rate(v, &s->fps_num, &s->fps_den, &typed_num, &typed_den))
        return bad(std::string(kFpsRange) + ", as a decimal or a fraction N/D");
      if (!check_movie_rate(v, *s, typed_num, typed_den, error, warnings)) return false;
    } else if (name == "--frames") {
      if (!parse_whole(v, 1, 10000000, &n)) return bad("a whole number from 1 to 10000000");
      s->frames = static_cast<int>(n);
      s->frames_given = true;
    } else if (name == "--depth") {
      if (!parse_whole(v, 24, 64, &n) || (n != 24 && n != 32 && n != 48 && n != 64))
        return bad("24, 32, 48 or 64");
      s->depth = static_cast<int>(n);
    } else if (name == "--pixel-aspect") {
      const size_t colon = v.find_first_of(":/");
      uint64_t num = 0, den = 0;
      if (colon == std::string::npos || !parse_whole(v.substr(0, colon), 1, 2147483647, &num) ||
          !parse_whole(v.substr(colon + 1), 1, 2147483647, &den))
        return bad("N:D or N/D, each from 1 to 2147483647");
      s->pixel_aspect = {static_cast<A_long>(num), static_cast<A_u_long>(den)};
    } else if (name == "--sample-format") {
      const int f = lookup(v, kSampleFormats, 3);
      if (f < 0) return bad(one_of(kSampleFormats));
      static const int kSizes[] = {1, 2, 4};
      static const int kEncodings[] = {AEIO_E_UNSIGNED_PCM, AEIO_E_SIGNED_PCM, AEIO_E_SIGNED_FLOAT};
      s->sample_size = kSizes[f];
      s->sound_encoding = kEncodings[f];
      s->sample_format_given = true;
    } else if (name == "--input") {
      if (v.empty()) return bad("a file name, or - for standard input");
      s->input = v;
    } else if (name == "--audio") {
      if ((s->audio_channels = lookup(v, kAudio, 3)) < 0) return bad(one_of(kAudio));
      s->audio_given = true;
    } else if (name == "--audio-input") {
      if (v.empty()) return bad("a file name, or - for standard input");
      s->audio_input = v;
    } else if (name == "--sample-rate") {
      if (!parse_whole(v, 1, 768000, &n)) return bad("a whole number from 1 to 768000");
      s->sample_rate = static_cast<int>(n);
      s->sample_rate_given = true;
    } else if (name == "--options") {
      // An empty name is an unset variable ("$REC"), never "no record": refused like --input's.
      if (v.empty()) return bad("a file name");
      s->options_in = v;
    } else if (name == "--save-options") {
      if (v.empty()) return bad("a file name");
      s->options_out = v;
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
  if (!s->audio_input.empty() && !s->audio_given) s->audio_channels = 2;
  if (!s->audio_input.empty() && s->audio_channels == 0) {
    *error = "--audio-input needs --audio mono or stereo";
    return false;
  }
  if (s->input == "-" && s->audio_input == "-") {
    *error = "--input - and --audio-input - cannot both read standard input";
    return false;
  }
  // The movie's time base holds frames x the rate's denominator in 32 bits; past that the
  // plug-in would round the rate again when it finishes the file (even to 25 fps).
  const ZRational movie = movie_frame_rate(s->fps_num, s->fps_den);
  const uint64_t max_frames = UINT32_MAX / movie.den;
  if ((s->frames_given || s->input.empty()) && static_cast<uint64_t>(s->frames) > max_frames) {
    *error = std::to_string(s->frames) + " frames at " + rate_text(movie.num, movie.den) +
             " are more than the movie's time base holds (at most " +
             std::to_string(max_frames) + " frames at this rate)";
    return false;
  }
  if (chunks_given && s->snappy == 0 && warnings)
    warnings->push_back("--chunks is not used with --no-snappy: chunks split Snappy data only");
  s->output = output;
  return true;
}

}  // namespace zhost
