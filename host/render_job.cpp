// Drives a render through the plug-in's callbacks, as the compositing host would.
#include "host/render_job.h"

#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "ae/output_options.h"
#include "host/command_line.h"
#include "host/composition.h"
#include "host/frame_source.h"
#include "host/options_description.h"
#include "host/options_dialog.h"
#include "host/output_capture.h"
#include "host/output_file.h"
#include "host/preflight.h"
#include "host/sound_input.h"
#include "host/stop_signals.h"

namespace zhost {
namespace {

// A source of raw bytes (frames or sound): a file or standard input, read with the stop
// descriptor watched so a signal ends a read that waits on a pipe.
class Source {
 public:
  ~Source() {
    if (fd_ > STDIN_FILENO) close(fd_);
  }
  bool open(const std::string& path) {
    StopWaitsEndProgram waiting;  // a FIFO's open waits for a writer that may never come
    fd_ = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
  }
  explicit operator bool() const { return fd_ >= 0; }

  enum class Read { Full, End, Short, Stopped, Failed };
  // Reads `size` bytes; *got tells how many came before the end of the input.
  Read read(unsigned char* dst, size_t size, int stop_fd, size_t* got, int* stop_signal) {
    *got = 0;
    while (*got < size) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      const int ready = poll(p, stop_fd >= 0 ? 2 : 1, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Read::Failed;
      }
      if (stop_fd >= 0 && (p[1].revents & POLLIN)) {
        if ((*stop_signal = stop_request(stop_fd)) != 0) return Read::Stopped;
      }
      if (!p[0].revents) continue;
      const ssize_t n = ::read(fd_, dst + *got, size - *got);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return Read::Failed;
      }
      if (n == 0) return *got ? Read::Short : Read::End;
      *got += static_cast<size_t>(n);
    }
    return Read::Full;
  }

 private:
  int fd_ = -1;
};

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

// The plug-in's reports fill a fixed buffer: one that fills it may have been cut short.
const size_t kReportBuffer = 256;

// Whether the plug-in's failure was a shortage of memory (a failed allocation or thread): its
// error, or its own console lines, say so.
bool memory_shortage(int saved_errno, const std::vector<std::string>& lines) {
  if (saved_errno == ENOMEM || saved_errno == EAGAIN) return true;
  for (const std::string& line : lines) {
    if (line.find("alloc error") != std::string::npos ||
        line.find("bad_alloc") != std::string::npos ||
        line.find("Cannot allocate memory") != std::string::npos ||
        line.find("fail to init cpu encoding") != std::string::npos)
      return true;
  }
  return false;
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

// The options record as the plug-in flattens it.
bool flat_options(AeHost& host, AEIO_OutSpecH outH, std::vector<unsigned char>* bytes,
                  std::string* error) {
  AEIO_Handle flatH = nullptr;
  A_Err err = host.callbacks().AEIO_GetFlatOutputOptions(host.in_data(), outH, &flatH);
  bytes->clear();
  if (flatH) {
    if (std::vector<unsigned char>* b = host.handle_bytes(flatH)) *bytes = *b;
    host.free_handle(flatH);
  }
  if (err || bytes->empty()) {
    *error = "the plug-in could not flatten its options (error " + std::to_string(err) + ")";
    return false;
  }
  return true;
}

// The writer's own name for the output in its messages stands for the output's name.
void name_output_in(std::string* text, const std::string& temp, const std::string& output) {
  if (temp.empty() || temp == output) return;
  for (size_t at = text->find(temp); at != std::string::npos;
       at = text->find(temp, at + output.size()))
    text->replace(at, temp.size(), output);
}

std::string frames_text(long n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

// The failing call's system error, when it left one.
std::string with_system_error(const std::string& what, int saved_errno) {
  if (!saved_errno) return what;
  return what + ": " + strerror(saved_errno);
}

// A sample of the built-in tone (two sines, one per channel) in the output's sample format.
void put_tone(unsigned char* dst, int sample_size, uint64_t position, int channel, int rate) {
  const double t = static_cast<double>(position) / rate;
  const double v = 0.244 * sin(6.283185307179586 * (440.0 + 220.0 * channel) * t);
  if (sample_size == 1) {
    dst[0] = static_cast<unsigned char>(lrint(128.0 + 127.0 * v));
  } else if (sample_size == 2) {
    const int16_t x = static_cast<int16_t>(lrint(32767.0 * v));
    memcpy(dst, &x, 2);
  } else {
    const float x = static_cast<float>(v);
    memcpy(dst, &x, 4);
  }
}

// Samples read as little-endian, in the host's byte order.
void samples_from_le(unsigned char* data, size_t count, int sample_size) {
  for (size_t i = 0; i < count; ++i) {
    unsigned char* p = data + i * sample_size;
    if (sample_size == 2) {
      uint16_t v;
      memcpy(&v, p, 2);
      v = le16toh(v);
      memcpy(p, &v, 2);
    } else if (sample_size == 4) {
      uint32_t v;
      memcpy(&v, p, 4);
      v = le32toh(v);
      memcpy(p, &v, 4);
    }
  }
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
  auto refuse = [&result](const std::string& why) {
    result.refused = true;
    result.message = why;
    return result;
  };
  if (!check_output(s.output, &result.message)) return refuse(result.message);
  // Nothing is opened for writing before every written file is known to be none of the others.
  const bool with_audio = s.audio_channels == 1 || s.audio_channels == 2;
  if (!check_distinct_files({{"the output", s.output, true},
                             {"--save-options", s.options_out, true},
                             {"--input", s.input, false},
                             {"--audio-input", with_audio ? s.audio_input : std::string(), false},
                             {"--options", s.options_in, false}},
                            &result.message))
    return refuse(result.message);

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
  spec.sound_encoding = static_cast<AEIO_SndEncoding>(s.sound_encoding);
  spec.sample_size = static_cast<AEIO_SndSampleSize>(s.sample_size);
  spec.channels = static_cast<AEIO_SndChannels>(s.audio_channels);
  const int64_t duration = static_cast<int64_t>(s.frames) * s.fps_den;
  spec.duration = {static_cast<A_long>(std::min<int64_t>(duration, INT32_MAX)),
                   s.fps_num ? s.fps_num : 1};

  // Options: restored from a stored copy when given, then the command line's choices.
  if (!s.options_in.empty()) {
    std::vector<unsigned char> record;
    bool read;
    {
      StopWaitsEndProgram waiting;  // a FIFO's open waits for a writer that may never come
      read = read_options_record(s.options_in, &record, &result.message);
    }
    if (!read) return refuse(result.message);
    spec.options = host.new_handle(record.data(), record.size(), "stored options");
  }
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
    std::string detail;
    int sig = 0;
    const DialogOutcome outcome =
        run_options_dialog(host, outH, s.dialog_events, s.stop_fd, &err, &detail, &sig);
    switch (outcome) {
      case DialogOutcome::Failed:
        result.error = err;
        result.message = "the plug-in could not show its settings dialog (error " +
                         std::to_string(err) + ")";
        return result;
      case DialogOutcome::TooSmall:
      case DialogOutcome::NoTerminal:
        return refuse(detail);
      case DialogOutcome::Stopped:
        result.stopped_by = sig;
        result.message =
            std::string("stopped by ") + signal_name(sig) + " in the settings dialog; nothing rendered";
        return result;
      case DialogOutcome::GivenUp:
        result.message = "the settings dialog was closed without a choice; nothing rendered";
        return result;
      case DialogOutcome::Cancelled:
        result.message = "the settings dialog was cancelled; nothing rendered";
        return result;
      case DialogOutcome::Confirmed:
        break;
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
  if (!(depths & flag_of_depth(depth)))
    return refuse("the chosen codec does not take depth " + std::to_string(depth) + " (it takes " +
                  depth_list(depths) + ")");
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
  // The plug-in's own line names out-of-range values as they are stored ("Invalid codec",
  // "65536 chunks"); the host says what the movie will hold, and warns about each such value.
  if (void* optionsPV = spec.options) {
    const std::vector<unsigned char>* b =
        host.handle_bytes(static_cast<AEGP_MemHandle>(optionsPV));
    if (b && b->size() >= sizeof(ZHE_FlatFileOutputOptions) && memcmp(b->data(), "ZEL!", 4) == 0) {
      const OptionsDescription described = describe_options(b->data(), depth);
      result.description = described.text;
      result.warnings.insert(result.warnings.end(), described.warnings.begin(),
                             described.warnings.end());
    }
  }

  // Sources: frames and sound, checked before the plug-in makes the file.
  const bool deep = depth == 48 || depth == 64;
  const long pixel_bytes = deep ? 8 : 4;
  const uint64_t frame_bytes = static_cast<uint64_t>(s.width) * pixel_bytes * s.height;
  if (!s.input.empty() && !check_input(s.input, frame_bytes, "input", &result.message))
    return refuse(result.message);
  if (with_audio && !s.audio_input.empty() &&
      !check_input(s.audio_input, 0, "audio input", &result.message))
    return refuse(result.message);

  // Memory: this host's frame buffers and the plug-in's frame encoders.
  bool threading = true;
  if (void* optionsPV = spec.options) {
    if (std::vector<unsigned char>* b = host.handle_bytes(static_cast<AEGP_MemHandle>(optionsPV)))
      threading = reinterpret_cast<const ZHE_FlatFileOutputOptions*>(b->data())
                      ->frame_threading_mode != 2;
  }
  const uint64_t needed = render_memory_needed(s.width, s.height, deep, !s.input.empty(), threading);
  const uint64_t available = memory_available();
  const std::string size_text = std::to_string(s.width) + "x" + std::to_string(s.height);
  // The same words before the render and when an allocation fails during it.
  auto memory_text = [&](uint64_t free_now) {
    return "a " + size_text + " render at depth " + std::to_string(depth) + " needs about " +
           byte_size_text(needed) + " of memory" +
           (threading ? " with frame threading (try --threading off)" : "") + "; " +
           byte_size_text(free_now) + " is available";
  };
  if (needed > available) return refuse(memory_text(available));
  // Frames from the input are read ahead into the reader's own ring; the built-in composition
  // is drawn into one buffer with padded rows.
  const long row_bytes = s.input.empty()
                             ? (static_cast<long>(s.width) * pixel_bytes + 63) / 64 * 64 + 64
                             : FrameSource::row_bytes(s.width, deep);
  std::vector<unsigned char> pixels;
  FrameSource input;
  bool allocated = true;
  try {
    if (s.input.empty()) pixels.resize(static_cast<size_t>(row_bytes) * s.height);
    else allocated = input.allocate(s.width, s.height, deep);
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated)
    return refuse("cannot allocate the frame buffers of a " + size_text + " render (" +
                  byte_size_text(needed) + " needed)");
  Source audio_input;
  if (!s.input.empty() && !input.open(s.input))
    return refuse("cannot read the input " + s.input + ": " + strerror(errno));
  if (input && !input.start(s.frames_given ? s.frames : -1, s.stop_fd))
    return refuse("cannot start reading the input " + s.input + ": " + strerror(errno));
  if (with_audio && !s.audio_input.empty() && !audio_input.open(s.audio_input))
    return refuse("cannot read the audio input " + s.audio_input + ": " + strerror(errno));

  // Sound: a WAV input's header is read now, before the plug-in makes the file, and its format
  // used unless the command line gave another.
  int channels = s.audio_channels, sample_size = s.sample_size, encoding = s.sound_encoding;
  uint32_t rate = static_cast<uint32_t>(s.sample_rate);
  std::unique_ptr<SoundSamples> samples;
  struct stat sound_st;
  const bool sound_is_file =
      audio_input &&
      (s.audio_input == "-" ? fstat(STDIN_FILENO, &sound_st) : stat(s.audio_input.c_str(), &sound_st)) == 0 &&
      S_ISREG(sound_st.st_mode);
  if (audio_input) {
    const ReadBytes read = [&](unsigned char* dst, size_t size) -> long {
      size_t got = 0;
      const Source::Read r = audio_input.read(dst, size, s.stop_fd, &got, &result.stopped_by);
      if (r == Source::Read::Stopped || r == Source::Read::Failed) return -1;
      return static_cast<long>(got);
    };
    SoundHeader header = read_sound_header(read);
    if (result.stopped_by) {
      result.message = std::string("stopped by ") + signal_name(result.stopped_by) +
                       " before the render started";
      return result;
    }
    const std::string wav = "the audio input " + s.audio_input + " is a WAV file";
    if (header.read_failed)
      return refuse(with_system_error("cannot read the audio input " + s.audio_input, errno));
    if (!header.error.empty()) return refuse(wav + " the host cannot use: " + header.error);
    if (header.wav) {
      static const char* const kChannels[] = {"", "mono", "stereo"};
      static const char* const kFormats[] = {"", "u8", "s16", "", "f32"};
      std::string conflict;
      if (s.sample_rate_given && header.rate != rate)
        conflict = "at " + std::to_string(header.rate) + " Hz, but --sample-rate " +
                   std::to_string(rate) + " was given";
      else if (s.audio_given && header.channels != channels)
        conflict = std::string("in ") + kChannels[header.channels] + ", but --audio " +
                   kChannels[channels] + " was given";
      else if (s.sample_format_given && header.sample_size != sample_size)
        conflict = std::string("of ") + kFormats[header.sample_size] +
                   " samples, but --sample-format " + kFormats[sample_size] + " was given";
      if (!conflict.empty())
        return refuse(wav + " " + conflict + " (leave the option out to use the file's)");
      channels = header.channels;
      sample_size = header.sample_size;
      encoding = header.encoding;
      rate = header.rate;
      spec.sound_rate = rate;
      spec.sound_encoding = static_cast<AEIO_SndEncoding>(encoding);
      spec.sample_size = static_cast<AEIO_SndSampleSize>(sample_size);
      spec.channels = static_cast<AEIO_SndChannels>(channels);
    }
    samples = std::make_unique<SoundSamples>(std::move(header), read);
  }
  // The movie's sound track must hold at least one sample: it is as long as the movie.
  const ZRational movie_rate = movie_frame_rate(s.fps_num, s.fps_den);
  if (with_audio && (s.frames_given || s.input.empty()) &&
      movie_sound_samples(static_cast<uint64_t>(s.frames), movie_rate, rate) == 0) {
    uint32_t least = rate;
    while (movie_sound_samples(static_cast<uint64_t>(s.frames), movie_rate, least) == 0) ++least;
    return refuse("a movie of " + frames_text(s.frames) + " holds no sound sample at " +
                  std::to_string(rate) + " Hz: its sound track needs at least " +
                  std::to_string(least) + " Hz, or more frames");
  }

  PF_EffectWorld world;
  memset(&world, 0, sizeof world);
  world.world_flags = deep ? PF_WorldFlag_DEEP : 0;
  world.data = pixels.data();
  world.rowbytes = static_cast<A_long>(row_bytes);
  world.width = s.width;
  world.height = s.height;
  world.pix_aspect_ratio = s.pixel_aspect;

  // The movie goes to a temporary file beside the output, renamed over it once finished; a
  // movie sent to the host's own standard output is written there in place.
  struct stat stdout_st, output_st;
  const bool output_is_stdout =
      (s.output.rfind("/dev/", 0) == 0 || s.output.rfind("/proc/", 0) == 0) &&
      fstat(STDOUT_FILENO, &stdout_st) == 0 && stat(s.output.c_str(), &output_st) == 0 &&
      stdout_st.st_dev == output_st.st_dev && stdout_st.st_ino == output_st.st_ino;
  OutputFile movie, options_file;
  if (!output_is_stdout && !movie.prepare(s.output, "movie", &result.message))
    return refuse(result.message);
  if (!s.options_out.empty() &&
      !options_file.prepare(s.options_out, "options record", &result.message))
    return refuse(result.message);
  const std::string temp_path = output_is_stdout ? std::string() : movie.write_path();
  if (!output_is_stdout) spec.path = utf8_to_utf16(temp_path);
  // What became of the output when no movie is put in place.
  auto untouched = [&]() {
    if (output_is_stdout || movie.in_place()) return std::string();
    movie.discard();
    result.removed = true;
    return movie.discard_note();
  };

  // From here the plug-in writes the file and prints its diagnostics: keep those out of the
  // host's standard output, which may even be the movie itself.
  OutputCapture capture;
  capture.start();
  result.output_was_stdout = output_is_stdout;
  if (output_is_stdout && capture.active())
    spec.path = utf8_to_utf16("/proc/self/fd/" + std::to_string(capture.saved_stdout()));
  const size_t reports_before = host.reports.size();
  auto take_diagnostics = [&]() {
    capture.stop();
    result.diagnostics = capture.take_lines();
    for (std::string& line : result.diagnostics) name_output_in(&line, temp_path, s.output);
  };

  // A failure of the plug-in: what failed now, its cause in the host's own words once the
  // plug-in's lines are in (they may tell a shortage of memory).
  struct {
    bool active = false;
    std::string what;
    const char* call = "";
    A_Err code = A_Err_NONE;
    int err_no = 0;
  } pf;
  auto plugin_failed = [&](const std::string& what, const char* call, A_Err code, int err_no) {
    pf.active = true;
    pf.what = what;
    pf.call = call;
    pf.code = code;
    pf.err_no = err_no;
    result.error = code;
    return what;
  };
  auto plain_failure = [&]() {
    // The plug-in's reports go with its lines, marked where its buffer cut them; the sentence
    // uses only a whole one.
    std::string report;
    for (size_t i = reports_before; i < host.reports.size(); ++i) {
      std::string text = host.reports[i];
      const bool cut = text.size() + 1 >= kReportBuffer;
      name_output_in(&text, temp_path, s.output);
      result.diagnostics.push_back(text + (cut ? " [cut short]" : ""));
      if (!cut && !text.empty()) report = text;
    }
    result.diagnostics.push_back(std::string(pf.call) + " returned error " +
                                 std::to_string(pf.code));
    std::string cause;
    if (memory_shortage(pf.err_no, result.diagnostics))
      cause = "not enough memory: " + memory_text(memory_available());
    else if (pf.err_no)
      cause = strerror(pf.err_no);
    else if (!report.empty())
      cause = report;
    else if (pf.code == 9996)
      cause = "the plug-in was given no usable output path";
    else
      cause = "the plug-in gave no reason beyond its lines above";
    return pf.what + ": " + cause;
  };

  errno = 0;
  err = cb.AEIO_StartAdding(in, outH, 0);
  int saved_errno = errno;
  if (err) {
    plugin_failed("could not start the movie " + s.output, "AEIO_StartAdding", err, saved_errno);
    take_diagnostics();
    result.message = plain_failure();
    result.outcome = untouched();
    return result;
  }

  const size_t sample_frame_bytes = static_cast<size_t>(sample_size) * channels;
  std::vector<unsigned char> sound;
  uint64_t audio_position = 0;
  bool audio_ended = false;
  std::string failure;    // the plug-in failed: the movie is not to be kept
  // Hands the plug-in n sample frames from the input (or fewer where it ends) or of the tone;
  // false when the render is to stop.
  auto add_sound = [&](int64_t frame, uint64_t n) {
    sound.assign(n * sample_frame_bytes, 0);
    uint64_t got = n;
    if (samples) {
      const long bytes = samples->read(sound.data(), sound.size());
      if (bytes < 0) {
        if (!result.stopped_by)
          failure = with_system_error("cannot read the audio input " + s.audio_input, errno);
        return false;
      }
      got = static_cast<uint64_t>(bytes) / sample_frame_bytes;
      if (got < n) audio_ended = true;  // the plug-in pads the rest with silence
      samples_from_le(sound.data(), got * channels, sample_size);
    } else {
      for (uint64_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
          put_tone(&sound[(i * channels + c) * sample_size], sample_size, audio_position + i, c,
                   static_cast<int>(rate));
    }
    audio_position += got;
    if (!got) return true;
    const int64_t start = frame * s.fps_den;
    A_Time start_time = {static_cast<A_long>(std::min<int64_t>(start, INT32_MAX)), s.fps_num};
    errno = 0;
    const A_Err sound_err =
        cb.AEIO_AddSoundChunk(in, outH, &start_time, static_cast<A_u_long>(got), sound.data());
    const int sound_errno = errno;
    if (sound_err) {
      result.error = sound_err;
      failure = plugin_failed("could not add the sound of frame " + std::to_string(frame) +
                                  " to the movie", "AEIO_AddSoundChunk", sound_err, sound_errno);
      return false;
    }
    return true;
  };
  std::string shortfall;  // the input ran out: the movie of the frames done is kept
  const int frames = s.frames;
  const bool whole_input = input && !s.frames_given;
  bool clamp_told = false;
  int index = 0;
  double last_progress = 0.0;
  for (; index < frames || whole_input; ++index) {
    if ((result.stopped_by = stop_request(s.stop_fd)) != 0) break;
    if (input) {
      const FrameSource::Next f = input.next();
      if (f.status == FrameSource::Status::Stopped) {
        result.stopped_by = f.signal;
        break;
      }
      if (f.status == FrameSource::Status::End && whole_input) {
        if (index == 0) shortfall = "the input " + s.input + " holds no frame";
        break;
      }
      if (f.status == FrameSource::Status::Failed) {
        failure = with_system_error("cannot read frame " + std::to_string(index) + " of the input " +
                                        s.input,
                                    f.error);
        break;
      }
      if (f.status != FrameSource::Status::Frame) {
        shortfall = f.status == FrameSource::Status::End
                        ? "the input holds only " + frames_text(index) + " (" +
                              std::to_string(frames) + " asked)"
                        : "the input ends inside frame " + std::to_string(index) + " (" +
                              std::to_string(f.got) + " of its " + std::to_string(frame_bytes) +
                              " bytes)";
        break;
      }
      if (f.clamped && !clamp_told) {
        clamp_told = true;
        result.warnings.push_back("the input has 16-bit values above 32768 (the host's white), "
                                  "first in frame " + std::to_string(index) +
                                  "; they were clamped to 32768");
      }
      world.data = f.data;
    } else {
      render_composition(index, s.width, s.height, deep, pixels.data(), row_bytes);
    }
    if (with_audio && !audio_ended &&
        !add_sound(index, audio_samples_for_frame(index, rate, s.fps_num, s.fps_den)))
      break;
    errno = 0;
    err = cb.AEIO_AddFrame(in, outH, index, frames, &world, nullptr, false, nullptr);
    saved_errno = errno;
    if (err) {
      failure = plugin_failed("could not add frame " + std::to_string(index) + " to the movie",
                              "AEIO_AddFrame", err, saved_errno);
      break;
    }
    result.frames = index + 1;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double every = s.progress == RenderSettings::Progress::Terminal ? 0.2 : 5.0;
    if (s.progress != RenderSettings::Progress::None &&
        (elapsed - last_progress >= every ||
         (s.progress == RenderSettings::Progress::Terminal && index + 1 == frames))) {
      last_progress = elapsed;
      const std::string total = whole_input ? "" : " / " + std::to_string(frames);
      const double fps = elapsed > 0 ? (index + 1) / elapsed : 0.0;
      if (s.progress == RenderSettings::Progress::Terminal)
        fprintf(stderr, "\rframe %d%s  %.1f fps   ", index + 1, total.c_str(), fps);
      else
        fprintf(stderr, "frame %d%s, %.1f fps\n", index + 1, total.c_str(), fps);
      fflush(stderr);
    }
  }
  if (s.progress == RenderSettings::Progress::Terminal && result.frames) fputc('\n', stderr);

  // The movie's sound is as long as its frames, counted as the plug-in counts it: the host's
  // per-frame counts round down, so the last samples are handed over here. Then the user is told
  // where the sound input ran short (the plug-in pads it with silence) or long.
  if (with_audio && failure.empty() && !result.stopped_by && result.frames > 0) {
    const uint64_t needed =
        movie_sound_samples(static_cast<uint64_t>(result.frames), movie_rate, rate);
    if (!audio_ended && audio_position < needed) add_sound(result.frames, needed - audio_position);
    if (samples && failure.empty() && !result.stopped_by) {
      const std::string source = "the audio input " + s.audio_input;
      if (audio_position < needed) {
        const uint64_t gap = needed - audio_position;
        result.warnings.push_back(source + " ends " + samples_text(gap, rate) +
                                  " before the movie: padded with " + seconds_text(gap, rate) +
                                  " of silence");
      } else if (sound_is_file) {
        const uint64_t start = samples->header_bytes() + samples->bytes_read();
        const uint64_t end = samples->sound_end(static_cast<uint64_t>(sound_st.st_size));
        const uint64_t rest =
            (audio_position - needed) + (end > start ? end - start : 0) / sample_frame_bytes;
        if (rest)
          result.warnings.push_back(source + " holds " + samples_text(rest, rate) +
                                    " more than the movie: the rest is not used");
      } else if (audio_position > needed || !samples->at_end()) {
        result.warnings.push_back(source + " goes on past the end of the movie: the rest is not used");
      }
    }
  }

  // The movie is finished (or abandoned) whatever happened above: the plug-in's end call joins
  // its workers and closes the file.
  errno = 0;
  const A_Err end_err = cb.AEIO_EndAdding(in, outH, 0);
  saved_errno = errno;
  if (end_err && failure.empty() && result.frames == 0 && (result.stopped_by || !shortfall.empty())) {
    // Nothing to finish: no movie can hold no frame.
    result.error = end_err;
    failure = (result.stopped_by ? std::string("before the first frame") : shortfall) +
              ": no movie was made";
  } else if (end_err && failure.empty()) {
    failure = plugin_failed("could not finish the movie", "AEIO_EndAdding", end_err, saved_errno);
  }
  take_diagnostics();
  if (pf.active) failure = plain_failure();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  // The options record is written aside with the movie, so a failure leaves neither.
  if (failure.empty() && !result.stopped_by && shortfall.empty() && !s.options_out.empty()) {
    std::vector<unsigned char> record;
    if (flat_options(host, outH, &record, &failure))
      options_file.write_all(record.data(), record.size(), &failure);
  }
  std::string commit_error;
  if (failure.empty() && !output_is_stdout && !movie.commit(&commit_error)) failure = commit_error;
  if (!failure.empty()) {
    if (result.stopped_by)
      failure = std::string("stopped by ") + signal_name(result.stopped_by) + "; " + failure;
    result.message = failure;
    result.outcome = untouched();
    return result;
  }
  if (output_is_stdout) {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) == 0) result.file_size = static_cast<uint64_t>(st.st_size);
  } else {
    result.file_size = movie.size();
    result.replaced = movie.replaces();
    if (!movie.name_holds_it())
      result.warnings.push_back(s.output + " was replaced by another program's file after this "
                                "render put its movie there");
  }
  if (result.stopped_by || !shortfall.empty()) {
    result.kept = true;
    result.message = result.stopped_by ? std::string("stopped by ") +
                                             signal_name(result.stopped_by) + " after " +
                                             frames_text(result.frames)
                                       : shortfall;
    result.outcome = "kept " + s.output + ": a playable movie of " + frames_text(result.frames) +
                     (result.replaced ? ", replacing the previous file" : "");
    return result;
  }
  if (!s.options_out.empty() && !options_file.commit(&result.message)) {
    result.message += " (the movie " + s.output + " was written)";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace zhost
