// Drives a render through the plug-in's callbacks, as the compositing host would.
#include "host/render_job.h"

#include <endian.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <vector>

#include "ae/output_options.h"
#include "host/composition.h"
#include "host/options_dialog.h"

namespace zhost {
namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f && f != stdin) fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

File open_input(const std::string& path) {
  if (path == "-") return File(stdin);
  return File(fopen(path.c_str(), "rb"));
}

std::string depth_list(AEIO_SupportedDepthFlags flags) {
  std::string s;
  const struct {
    AEIO_SupportedDepthFlags flag;
    const char* name;
  } depths[] = {{AEIO_SupportedDepthFlags_DEPTH_24, "24"},
                {AEIO_SupportedDepthFlags_DEPTH_32, "32"},
                {AEIO_SupportedDepthFlags_DEPTH_48, "48"},
                {AEIO_SupportedDepthFlags_DEPTH_64, "64"}};
  for (const auto& d : depths) {
    if (!(flags & d.flag)) continue;
    if (!s.empty()) s += ", ";
    s += d.name;
  }
  return s.empty() ? "none" : s;
}

AEIO_SupportedDepthFlags flag_of_depth(int depth) {
  switch (depth) {
    case 24: return AEIO_SupportedDepthFlags_DEPTH_24;
    case 32: return AEIO_SupportedDepthFlags_DEPTH_32;
    case 48: return AEIO_SupportedDepthFlags_DEPTH_48;
    case 64: return AEIO_SupportedDepthFlags_DEPTH_64;
    default: return 0;
  }
}

std::string last_report(const AeHost& host, size_t since) {
  if (host.reports.size() > since) return host.reports.back();
  return "";
}

// Writes the record fields the command line sets into the live record, as the settings dialog
// would.
bool apply_settings(AeHost& host, AEIO_OutSpecH outH, const RenderSettings& s, std::string* error) {
  void* optionsPV = host.spec(outH).options;
  std::vector<unsigned char>* bytes =
      optionsPV ? host.handle_bytes(static_cast<AEGP_MemHandle>(optionsPV)) : nullptr;
  if (!bytes || bytes->size() < sizeof(ZHE_FlatFileOutputOptions) ||
      memcmp(bytes->data(), "ZEL!", 4) != 0) {
    *error = "the plug-in made no options record for the output";
    return false;
  }
  auto* o = reinterpret_cast<ZHE_FlatFileOutputOptions*>(bytes->data());
  if (s.codec >= 0) o->codec = static_cast<DialogCodec>(s.codec);
  if (s.quality >= 0) o->lossy_quality = s.quality;
  if (s.chunks >= 0) o->chunks_count = s.chunks;
  if (s.snappy >= 0) o->use_snappy = s.snappy != 0;
  if (s.threading >= 0) o->frame_threading_mode = s.threading;
  return true;
}

bool restore_options(AeHost& host, AEIO_OutSpecH outH, const std::string& path,
                     std::string* error) {
  File f(fopen(path.c_str(), "rb"));
  if (!f) {
    *error = "cannot read the options file " + path + ": " + strerror(errno);
    return false;
  }
  unsigned char buffer[4096];
  size_t n = fread(buffer, 1, sizeof buffer, f.get());
  if (n == sizeof buffer) {
    *error = "the options file " + path + " is too big to be an options record";
    return false;
  }
  host.spec(outH).options = host.new_handle(buffer, n, "stored options");
  return true;
}

bool save_options(AeHost& host, AEIO_OutSpecH outH, const std::string& path, std::string* error) {
  AEIO_Handle flatH = nullptr;
  A_Err err = host.callbacks().AEIO_GetFlatOutputOptions(host.in_data(), outH, &flatH);
  std::vector<unsigned char> bytes;
  if (flatH) {
    if (std::vector<unsigned char>* b = host.handle_bytes(flatH)) bytes = *b;
    host.free_handle(flatH);
  }
  if (err || bytes.empty()) {
    *error = "the plug-in could not flatten its options (error " + std::to_string(err) + ")";
    return false;
  }
  File f(fopen(path.c_str(), "wb"));
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() ||
      fclose(f.release()) != 0) {
    *error = "cannot write the options file " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

// Reads one tightly packed frame and lays it out with the host's row stride. Returns 1 for a
// frame, 0 at the end of the input, -1 for a frame cut short.
int read_frame(FILE* f, std::vector<unsigned char>& packed, unsigned char* dst, long rowbytes,
               int height) {
  size_t n = fread(packed.data(), 1, packed.size(), f);
  if (n == 0) return 0;
  if (n != packed.size()) return -1;
  const size_t row = packed.size() / static_cast<size_t>(height);
  for (int y = 0; y < height; ++y)
    memcpy(dst + static_cast<long>(y) * rowbytes, packed.data() + row * y, row);
  return 1;
}

}  // namespace

A_Fixed host_fixed_fps(uint32_t num, uint32_t den) {
  if (den == 0) return 0;
  double rate = static_cast<double>(num) / den;
  if (den == 1001) rate = floor(rate * 1000.0 + 0.5) / 1000.0;
  double fixed = floor(rate * 65536.0 + 0.5);
  if (fixed > 2147483647.0) return 0;
  return static_cast<A_Fixed>(fixed);
}

uint64_t audio_samples_for_frame(uint64_t index, uint32_t sample_rate, uint32_t fps_num,
                                 uint32_t fps_den) {
  if (fps_num == 0) return 0;
  const unsigned __int128 a = static_cast<unsigned __int128>(index) * sample_rate * fps_den / fps_num;
  const unsigned __int128 b =
      static_cast<unsigned __int128>(index + 1) * sample_rate * fps_den / fps_num;
  return static_cast<uint64_t>(b - a);
}

std::u16string utf8_to_utf16(const std::string& s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
    }
    if (len > 1) {
      if (i + len > s.size()) {
        len = 1;
      } else {
        cp = c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      }
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

RenderResult run_render(AeHost& host, const RenderSettings& s) {
  RenderResult result;
  const AEIO_FunctionBlock4& cb = host.callbacks();
  if (!host.io_registered() || !cb.AEIO_InitOutputSpec || !cb.AEIO_StartAdding) {
    result.message = "no output module is registered";
    return result;
  }
  AEIO_InData* in = host.in_data();
  auto t0 = std::chrono::steady_clock::now();

  AEIO_OutSpecH outH = host.new_output();
  struct OutputGuard {
    AeHost& host;
    AEIO_OutSpecH outH;
    ~OutputGuard() { host.delete_output(outH); }
  } output_guard{host, outH};

  OutputSpec& spec = host.spec(outH);
  spec.path = utf8_to_utf16(s.output);
  spec.has_path = !s.output.empty();
  spec.width = s.width;
  spec.height = s.height;
  spec.fps = host_fixed_fps(s.fps_num, s.fps_den);
  spec.hsf = s.pixel_aspect;
  spec.sound_rate = s.sample_rate;
  spec.sound_encoding = AEIO_E_SIGNED_PCM;
  spec.sample_size = 2;
  spec.channels = static_cast<AEIO_SndChannels>(s.audio_channels);
  spec.duration = {static_cast<A_long>(s.frames) * static_cast<A_long>(s.fps_den),
                   s.fps_num ? s.fps_num : 1};

  // Options: restored from a stored copy when given, then the command line's choices.
  if (!s.options_in.empty() && !restore_options(host, outH, s.options_in, &result.message))
    return result;
  A_Boolean interacted = false;
  A_Err err = cb.AEIO_InitOutputSpec(in, outH, &interacted);
  if (err) {
    result.error = err;
    result.message = "the plug-in could not set up the output's options (error " +
                     std::to_string(err) + ")";
    return result;
  }
  if (!apply_settings(host, outH, s, &result.message)) return result;
  if (s.dialog) {
    const DialogOutcome outcome = run_options_dialog(host, outH, s.dialog_events, &err);
    if (outcome == DialogOutcome::Failed) {
      result.error = err;
      result.message = "the plug-in could not show its settings dialog (error " +
                       std::to_string(err) + ")";
      return result;
    }
    if (outcome == DialogOutcome::GivenUp) {
      result.message = "the settings dialog was closed without a choice; nothing rendered";
      return result;
    }
    t0 = std::chrono::steady_clock::now();  // the time spent in the dialog is no render time
  }

  AEIO_SupportedDepthFlags depths = 0;
  err = cb.AEIO_GetDepths(in, outH, &depths);
  if (err) {
    result.error = err;
    result.message = "the plug-in could not tell its colour depths (error " + std::to_string(err) + ")";
    return result;
  }
  int depth = s.depth;
  if (depth == 0) {
    for (int d : {24, 32, 48, 64}) {
      if (depths & flag_of_depth(d)) {
        depth = d;
        break;
      }
    }
  }
  if (!(depths & flag_of_depth(depth))) {
    result.message = "the chosen codec does not take depth " + std::to_string(depth) +
                     " (it takes " + depth_list(depths) + ")";
    return result;
  }
  spec.depth = static_cast<A_short>(depth);
  err = cb.AEIO_OutputInfoChanged(in, outH);
  if (err) {
    result.error = err;
    result.message = "the plug-in refused the output's settings (error " + std::to_string(err) + ")";
    return result;
  }
  AEIO_Verbiage verbiage;
  memset(&verbiage, 0, sizeof verbiage);
  if (cb.AEIO_GetOutputInfo(in, outH, &verbiage) == A_Err_NONE) {
    result.description = verbiage.sub_type;
    while (!result.description.empty() && result.description.back() == '\n')
      result.description.pop_back();
  }

  // Sources: frames and sound.
  const bool deep = depth == 48 || depth == 64;
  const long pixel_bytes = deep ? 8 : 4;
  const long row_bytes = (static_cast<long>(s.width) * pixel_bytes + 63) / 64 * 64 + 64;
  std::vector<unsigned char> pixels(static_cast<size_t>(row_bytes) * s.height);
  std::vector<unsigned char> packed;
  File input;
  if (!s.input.empty()) {
    input = open_input(s.input);
    if (!input) {
      result.message = "cannot read the input " + s.input + ": " + strerror(errno);
      return result;
    }
    packed.resize(static_cast<size_t>(s.width) * pixel_bytes * s.height);
  }
  File audio_input;
  if (!s.audio_input.empty() && s.audio_channels) {
    audio_input = open_input(s.audio_input);
    if (!audio_input) {
      result.message = "cannot read the audio input " + s.audio_input + ": " + strerror(errno);
      return result;
    }
  }
  PF_EffectWorld world;
  memset(&world, 0, sizeof world);
  world.world_flags = deep ? PF_WorldFlag_DEEP : 0;
  world.data = pixels.data();
  world.rowbytes = static_cast<A_long>(row_bytes);
  world.width = s.width;
  world.height = s.height;
  world.pix_aspect_ratio = s.pixel_aspect;

  const size_t reports_before = host.reports.size();
  err = cb.AEIO_StartAdding(in, outH, 0);
  if (err) {
    result.error = err;
    std::string why = last_report(host, reports_before);
    if (err == 9996 && why.empty()) why = "no usable output path";
    result.message = "the render did not start (error " + std::to_string(err) + ")" +
                     (why.empty() ? std::string() : ": " + why);
    return result;
  }

  std::vector<int16_t> sound;
  uint64_t audio_position = 0;
  bool audio_ended = false;
  std::string failure;
  const int frames = s.frames;
  int index = 0;
  double last_progress = -1.0;
  for (; index < frames || (input && !s.frames_given); ++index) {
    if (input) {
      int r = read_frame(input.get(), packed, pixels.data(), row_bytes, s.height);
      if (r == 0 && !s.frames_given) break;
      if (r <= 0) {
        failure = r == 0 ? "the input holds only " + std::to_string(index) + " frames"
                         : "the input ends inside frame " + std::to_string(index);
        break;
      }
    } else {
      render_composition(index, s.width, s.height, deep, pixels.data(), row_bytes);
    }
    if (s.audio_channels && !audio_ended) {
      const uint64_t n = audio_samples_for_frame(index, s.sample_rate, s.fps_num, s.fps_den);
      sound.assign(n * s.audio_channels, 0);
      uint64_t got = n;
      if (audio_input) {
        got = fread(sound.data(), 2 * s.audio_channels, n, audio_input.get());
        if (got < n) audio_ended = true;  // the plug-in pads the rest with silence
        for (int16_t& v : sound) v = static_cast<int16_t>(le16toh(static_cast<uint16_t>(v)));
      } else {
        for (uint64_t i = 0; i < n; ++i) {
          const double t = static_cast<double>(audio_position + i) / s.sample_rate;
          for (int c = 0; c < s.audio_channels; ++c)
            sound[i * s.audio_channels + c] =
                static_cast<int16_t>(lrint(8000.0 * sin(6.283185307179586 * (440.0 + 220.0 * c) * t)));
        }
      }
      audio_position += got;
      if (got) {
        A_Time start = {static_cast<A_long>(index) * static_cast<A_long>(s.fps_den), s.fps_num};
        err = cb.AEIO_AddSoundChunk(in, outH, &start, static_cast<A_u_long>(got), sound.data());
        if (err) {
          result.error = err;
          failure = "the plug-in refused the sound of frame " + std::to_string(index) +
                    " (error " + std::to_string(err) + ")";
          break;
        }
      }
    }
    err = cb.AEIO_AddFrame(in, outH, index, frames, &world, nullptr, false, nullptr);
    if (err) {
      result.error = err;
      failure = "the plug-in refused frame " + std::to_string(index) + " (error " +
                std::to_string(err) + ")";
      break;
    }
    result.frames = index + 1;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s.progress && (elapsed - last_progress >= 0.2 || index + 1 == frames)) {
      last_progress = elapsed;
      fprintf(stderr, "\rframe %d%s%s  %.1f fps   ", index + 1,
              (input && !s.frames_given) ? "" : " / ",
              (input && !s.frames_given) ? "" : std::to_string(frames).c_str(),
              elapsed > 0 ? (index + 1) / elapsed : 0.0);
      fflush(stderr);
    }
  }
  if (s.progress) fputc('\n', stderr);

  // The movie is finished (or abandoned) whatever happened above.
  err = cb.AEIO_EndAdding(in, outH, 0);
  if (failure.empty() && err) {
    result.error = err;
    failure = "the movie could not be finished (error " + std::to_string(err) + ")";
  }
  if (!failure.empty()) {
    result.message = failure;
    return result;
  }
  if (!s.options_out.empty() && !save_options(host, outH, s.options_out, &result.message))
    return result;

  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  struct stat st;
  if (stat(s.output.c_str(), &st) == 0) result.file_size = static_cast<uint64_t>(st.st_size);
  result.ok = true;
  return result;
}

}  // namespace zhost
