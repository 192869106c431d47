// Drives a render through the plug-in's callbacks, as the compositing host would.
#include "host/render_job.h"

#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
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
#include "host/input_format.h"
#include "host/options_description.h"
#include "host/options_dialog.h"
#include "host/output_capture.h"
#include "host/output_file.h"
#include "host/run_files.h"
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
    StopWaitsEndProgram waiting(true);  // a FIFO's open waits for a writer that may never come
    fd_ = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
  }
  explicit operator bool() const { return fd_ >= 0; }
  // Whether a read would not wait now: bytes or the end are there.
  bool readable_now() const {
    pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && p.revents != 0;
  }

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

// The files the render writes: checked first, made when the movie starts, put in place last.
struct RunOutputs {
  OutputFile movie;
  OutputFile record;  // --save-options
  bool with_record = false;

  // Gives up what is not in place and says what each name holds, after `told` if any.
  std::string discard(std::string told = std::string()) {
    for (OutputFile* f : {&movie, &record}) {
      const std::string note = f->discard();
      if (!note.empty()) told += (told.empty() ? "" : "; ") + note;
    }
    return told;
  }
};

// The memory a render of this size needs, in the same words before the render and when an
// allocation fails during it.
struct MemoryNeed {
  std::string size_text;
  int depth = 0;
  bool threading = true;
  uint64_t needed = 0;
  std::string text(uint64_t free_now) const {
    return "a " + size_text + " render at depth " + std::to_string(depth) + " needs about " +
           byte_size_text(needed) + " of memory" +
           (threading ? " with frame threading (try --threading off)" : "") + "; " +
           byte_size_text(free_now) + " is available";
  }
};

// Where the frames and the sound come from, opened and checked before any file is made.
struct Sources {
  bool deep = false;
  uint64_t frame_bytes = 0;
  FrameSource input;                   // frames from --input
  FrameSource::Next first;             // its first frame, read before the movie starts
  bool input_is_file = false;          // a regular file: its frame count was checked up front
  uint64_t input_bytes = 0;            // its size once opened
  std::vector<unsigned char> pixels;   // the built-in composition's one frame
  PF_EffectWorld world;
  MemoryNeed memory;

  bool with_audio = false;
  Source audio_input;
  std::unique_ptr<SoundSamples> samples;  // null: the built-in tone
  bool sound_is_file = false;
  uint64_t sound_file_size = 0;
  int channels = 0, sample_size = 0;
  uint32_t rate = 0;
  ZRational movie_rate = {0, 1};
};

// The plug-in's movie while it is made: its calls' failures, its console lines, and what the
// render did.
struct Movie {
  Movie(AeHost& h, AEIO_OutSpecH o, const RenderSettings& settings, const MemoryNeed& m,
        std::chrono::steady_clock::time_point start)
      : host(h), outH(o), s(settings), memory(m), t0(start) {}
  AeHost& host;
  AEIO_OutSpecH outH;
  const RenderSettings& s;
  const MemoryNeed& memory;
  OutputCapture capture;
  std::string write_path;  // the plug-in's name for the file, shown to the user as the output
  const OutputFile* file = nullptr;  // the file it writes, once made
  size_t reports_before = 0;
  std::chrono::steady_clock::time_point t0;

  // A failure of the plug-in: what failed now, its cause in the host's own words once the
  // plug-in's lines are in (they may tell a shortage of memory).
  bool plugin_failed = false;
  std::string what;
  const char* call = "";
  A_Err code = A_Err_NONE;
  int err_no = 0;

  std::string failure;    // the render failed: no movie is kept
  std::string shortfall;  // the input ran out: the movie of the frames done is kept

  uint64_t audio_position = 0;
  bool audio_ended = false;
  std::vector<unsigned char> sound;

  std::string fail(RenderResult* result, const std::string& failed, const char* failed_call,
                   A_Err failed_code, int failed_errno) {
    plugin_failed = true;
    what = failed;
    call = failed_call;
    code = failed_code;
    err_no = failed_errno;
    result->error = failed_code;
    return failed;
  }

  void take_diagnostics(RenderResult* result) {
    capture.stop();
    result->diagnostics = capture.take_lines();
    for (std::string& line : result->diagnostics) name_output_in(&line, write_path, s.output);
  }

  // The plug-in's reports go with its lines, marked where its buffer cut them; the sentence
  // uses only a whole one.
  std::string plain_failure(RenderResult* result) {
    std::string report;
    for (size_t i = reports_before; i < host.reports.size(); ++i) {
      std::string text = host.reports[i];
      const bool cut = text.size() + 1 >= kReportBuffer;
      name_output_in(&text, write_path, s.output);
      result->diagnostics.push_back(text + (cut ? " [cut short]" : ""));
      if (!cut && !text.empty()) report = text;
    }
    result->diagnostics.push_back(std::string(call) + " returned error " + std::to_string(code));
    std::string cause;
    const std::string no_room = file ? file->no_room_aside(err_no) : std::string();
    if (memory_shortage(err_no, result->diagnostics))
      cause = "not enough memory: " + memory.text(memory_available());
    else if (!no_room.empty())
      cause = no_room;
    else if (err_no)
      cause = strerror(err_no);
    else if (!report.empty())
      cause = report;
    else if (code == 9996)
      cause = "the plug-in was given no usable output path";
    else
      cause = "the plug-in gave no reason beyond its lines above";
    return what + ": " + cause;
  }
};

// An input's name in messages.
std::string input_name(const std::string& path) {
  return path == "-" ? "- (standard input)" : path;
}

// A refusal before any file is made.
bool refuse(RenderResult* result, const std::string& why) {
  result->refused = true;
  result->message = why;
  return false;
}

// "a FIFO", "a socket", ... for a file that is not a regular file.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// The standard descriptor `path` names, spelled so ("/dev/stdout", "-") or through links (a link to
// /dev/stdout, "fd/1" in /dev): -1 when none.
int standard_descriptor_reached(const std::string& path) {
  char self_fd[PATH_MAX];
  const bool have_self = realpath("/proc/self/fd", self_fd) != nullptr;
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    const int n = standard_descriptor_named(p);
    if (n >= 0) return n;
    const std::string base = base_of(p);
    char real[PATH_MAX];
    if (have_self && base.size() == 1 && base[0] >= '0' && base[0] <= '2' &&
        realpath(dir_of(p).c_str(), real) && strcmp(real, self_fd) == 0)
      return base[0] - '0';
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
    char link[PATH_MAX];
    const ssize_t got = readlink(p.c_str(), link, sizeof link - 1);
    if (got <= 0) return -1;
    link[got] = '\0';
    p = link[0] == '/' ? std::string(link) : dir_of(p) + "/" + link;
  }
  return -1;
}

// Stage 1: every file of the run is one it may read or write, none is another, and the files it
// writes can be made. Nothing is opened for writing before all of this holds.
bool check_run_files(const RenderSettings& s, RunOutputs* outputs, RenderResult* result) {
  if (!check_output(s.output, &result->message)) return refuse(result, result->message);
  const bool with_audio = s.audio_channels == 1 || s.audio_channels == 2;
  const std::string audio_input = with_audio ? s.audio_input : std::string();
  const std::vector<RunFile> files = {{"the output", s.output, true},
                                      {"--save-options", s.options_out, true},
                                      {"--input", s.input, false},
                                      {"--audio-input", audio_input, false},
                                      {"--options", s.options_in, false}};
  // A standard descriptor closed at start is /dev/null now: what is read there is nothing, what
  // is written is lost.
  static const char* const kStandard[] = {"standard input", "standard output", "standard error"};
  for (const RunFile& f : files) {
    const int n = f.path.empty() ? -1 : standard_descriptor_reached(f.path);
    if (n >= 0 && s.closed_at_start[n])
      return refuse(result, f.option + " " + f.path + " is " + kStandard[n] +
                                ", which was closed when the program started");
  }
  if (!check_distinct_files(files, &result->message)) return refuse(result, result->message);
  if (!s.options_out.empty()) {
    struct stat st;
    if (stat(s.options_out.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      refuse(result, "cannot save the options record to " + s.options_out + ": it is " +
                         kind_of(st.st_mode) + ", not a regular file");
      return false;
    }
  }
  if (!outputs->movie.check(s.output, "movie", &result->message))
    return refuse(result, result->message);
  outputs->with_record = !s.options_out.empty();
  if (outputs->with_record &&
      !outputs->record.check(s.options_out, "options record", &result->message))
    return refuse(result, result->message);
  return true;
}

// Stage 2: the output's options: a stored record, the command line's choices, the settings
// dialog, and the colour depth the codec takes. *depth is the depth rendered.
bool set_up_options(AeHost& host, AEIO_OutSpecH outH, const RenderSettings& s, int* depth,
                    RenderResult* result, std::chrono::steady_clock::time_point* t0) {
  const AEIO_FunctionBlock4& cb = host.callbacks();
  AEIO_InData* in = host.in_data();
  OutputSpec& spec = host.spec(outH);
  if (!s.options_in.empty()) {
    std::vector<unsigned char> record;
    bool read;
    {
      StopWaitsEndProgram waiting(true);  // a FIFO's open waits for a writer that may never come
      read = read_options_record(s.options_in, &record, &result->message);
    }
    if (!read) return refuse(result, result->message);
    spec.options = host.new_handle(record.data(), record.size(), "stored options");
  }
  A_Boolean interacted = false;
  A_Err err = cb.AEIO_InitOutputSpec(in, outH, &interacted);
  if (err) {
    result->error = err;
    result->message = "the plug-in could not set up the output's options (error " +
                      std::to_string(err) + ")";
    return false;
  }
  if (!apply_settings(host, outH, s, &result->message)) return false;
  if (s.dialog) {
    std::string detail;
    int sig = 0;
    const DialogOutcome outcome =
        run_options_dialog(host, outH, s.dialog_events, s.stop_fd, &err, &detail, &sig);
    switch (outcome) {
      case DialogOutcome::Failed:
        result->error = err;
        result->message = "the plug-in could not show its settings dialog (error " +
                          std::to_string(err) + ")";
        return false;
      case DialogOutcome::TooSmall:
      case DialogOutcome::NoTerminal:
        return refuse(result, detail);
      case DialogOutcome::Stopped:
        result->stopped_by = sig;
        result->message = std::string("stopped by ") + signal_name(sig) +
                          " in the settings dialog; nothing rendered";
        return false;
      case DialogOutcome::GivenUp:
        result->message = "the settings dialog was closed without a choice; nothing rendered";
        return false;
      case DialogOutcome::Cancelled:
        result->message = "the settings dialog was cancelled; nothing rendered";
        return false;
      case DialogOutcome::Confirmed:
        break;
    }
    *t0 = std::chrono::steady_clock::now();  // the time spent in the dialog is no render time
  }

  AEIO_SupportedDepthFlags depths = 0;
  err = cb.AEIO_GetDepths(in, outH, &depths);
  if (err) {
    result->error = err;
    result->message = "the plug-in could not tell its colour depths (error " + std::to_string(err) + ")";
    return false;
  }
  *depth = s.depth;
  if (*depth == 0) {
    for (int d : {24, 32, 48, 64}) {
      if (depths & flag_of_depth(d)) {
        *depth = d;
        break;
      }
    }
  }
  if (!(depths & flag_of_depth(*depth))) {
    refuse(result, "the chosen codec does not take depth " + std::to_string(*depth) +
                       " (it takes " + depth_list(depths) + ")");
    return false;
  }
  spec.depth = static_cast<A_short>(*depth);
  err = cb.AEIO_OutputInfoChanged(in, outH);
  if (err) {
    result->error = err;
    result->message = "the plug-in refused the output's settings (error " + std::to_string(err) + ")";
    return false;
  }
  AEIO_Verbiage verbiage;
  memset(&verbiage, 0, sizeof verbiage);
  if (cb.AEIO_GetOutputInfo(in, outH, &verbiage) == A_Err_NONE) {
    result->description = verbiage.sub_type;
    while (!result->description.empty() && result->description.back() == '\n')
      result->description.pop_back();
  }
  // The plug-in's own line names out-of-range values as they are stored ("Invalid codec",
  // "65536 chunks"); the host says what the movie will hold, and warns about each such value.
  if (void* optionsPV = spec.options) {
    const std::vector<unsigned char>* b =
        host.handle_bytes(static_cast<AEGP_MemHandle>(optionsPV));
    if (b && b->size() >= sizeof(ZHE_FlatFileOutputOptions) && memcmp(b->data(), "ZEL!", 4) == 0) {
      const OptionsDescription described = describe_options(b->data(), *depth);
      result->description = described.text;
      result->warnings.insert(result->warnings.end(), described.warnings.begin(),
                              described.warnings.end());
      if (s.quality >= 0 && !described.uses_quality)
        result->warnings.push_back("--quality is not used by this codec (" + described.text +
                                   "): only Hap, Hap Alpha and Hap R have a quality setting");
    }
  }
  return true;
}

// Reads the WAV header of the sound input, or the first bytes of raw sound, and takes the WAV's
// format unless the command line gave another.
bool read_sound_format(const RenderSettings& s, OutputSpec& spec, Sources* src,
                       RenderResult* result) {
  const ReadBytes read = [src, &s, result](unsigned char* dst, size_t size) -> long {
    size_t got = 0;
    const Source::Read r = src->audio_input.read(dst, size, s.stop_fd, &got, &result->stopped_by);
    if (r == Source::Read::Stopped || r == Source::Read::Failed) return -1;
    return static_cast<long>(got);
  };
  SoundHeader header = read_sound_header(read);
  if (result->stopped_by) {
    result->message = std::string("stopped by ") + signal_name(result->stopped_by) +
                      " before the render started";
    return false;
  }
  // A pipe or device that ends at once is as empty as an empty file.
  if (!header.wav && header.not_raw.empty() && header.pending.empty() && !header.read_failed)
    return refuse(result, "the audio input " + input_name(s.audio_input) + " holds no sound");
  if (!header.not_raw.empty())
    return refuse(result, not_raw_message("the audio input " + input_name(s.audio_input),
                                          header.not_raw));
  const std::string wav = "the audio input " + s.audio_input + " is a WAV file";
  if (header.read_failed)
    return refuse(result, with_system_error("cannot read the audio input " + s.audio_input, errno));
  if (!header.error.empty()) return refuse(result, wav + " the host cannot use: " + header.error);
  if (header.wav) {
    static const char* const kChannels[] = {"", "mono", "stereo"};
    static const char* const kFormats[] = {"", "u8", "s16", "", "f32"};
    std::string conflict;
    if (s.sample_rate_given && header.rate != src->rate)
      conflict = "at " + std::to_string(header.rate) + " Hz, but --sample-rate " +
                 std::to_string(src->rate) + " was given";
    else if (s.audio_given && header.channels != src->channels)
      conflict = std::string("in ") + kChannels[header.channels] + ", but --audio " +
                 kChannels[src->channels] + " was given";
    else if (s.sample_format_given && header.sample_size != src->sample_size)
      conflict = std::string("of ") + kFormats[header.sample_size] +
                 " samples, but --sample-format " + kFormats[src->sample_size] + " was given";
    if (!conflict.empty())
      return refuse(result, wav + " " + conflict + " (leave the option out to use the file's)");
    src->channels = header.channels;
    src->sample_size = header.sample_size;
    src->rate = header.rate;
    spec.sound_rate = header.rate;
    spec.sound_encoding = static_cast<AEIO_SndEncoding>(header.encoding);
    spec.sample_size = static_cast<AEIO_SndSampleSize>(header.sample_size);
    spec.channels = static_cast<AEIO_SndChannels>(header.channels);
  }
  src->samples = std::make_unique<SoundSamples>(std::move(header), read);
  return true;
}

// Stage 3: the frames and the sound, opened, their memory found, their headers and first frame
// read: everything that can refuse the render does so before the movie's file is made.
bool open_sources(AeHost& host, AEIO_OutSpecH outH, const RenderSettings& s, int depth,
                  Sources* src, RenderResult* result) {
  OutputSpec& spec = host.spec(outH);
  src->deep = depth == 48 || depth == 64;
  const long pixel_bytes = src->deep ? 8 : 4;
  src->frame_bytes = static_cast<uint64_t>(s.width) * pixel_bytes * s.height;
  src->with_audio = s.audio_channels == 1 || s.audio_channels == 2;
  if (!s.input.empty()) {
    // A file is looked at before anything starts: a movie, an image or sound is not raw frames.
    const std::string format = regular_file_format(s.input);
    if (!format.empty())
      return refuse(result, not_raw_message("the input " + input_name(s.input), format));
    if (!check_input(s.input, src->frame_bytes, "input", &result->message))
      return refuse(result, result->message);
    struct stat st;
    if (stat_input(s.input, &st) == 0 &&
        S_ISREG(st.st_mode)) {
      src->input_is_file = true;
      bool whole = true;
      const std::string note = input_frames_note(input_name(s.input), static_cast<uint64_t>(st.st_size),
                                                 s.width, s.height, depth, &whole);
      (whole ? result->notes : result->warnings).push_back(note);
    }
  }
  if (src->with_audio && !s.audio_input.empty() &&
      !check_input(s.audio_input, 0, "audio input", &result->message))
    return refuse(result, result->message);

  // Memory: this host's frame buffers and the plug-in's frame encoders.
  bool threading = true;
  if (void* optionsPV = spec.options) {
    if (std::vector<unsigned char>* b = host.handle_bytes(static_cast<AEGP_MemHandle>(optionsPV)))
      threading = reinterpret_cast<const ZHE_FlatFileOutputOptions*>(b->data())
                      ->frame_threading_mode != 2;
  }
  MemoryNeed& memory = src->memory;
  memory.size_text = std::to_string(s.width) + "x" + std::to_string(s.height);
  memory.depth = depth;
  memory.threading = threading;
  memory.needed = render_memory_needed(s.width, s.height, src->deep, !s.input.empty(), threading);
  const uint64_t available = memory_available();
  if (memory.needed > available) return refuse(result, memory.text(available));
  // Frames from the input are read ahead into the reader's own ring; the built-in composition
  // is drawn into one buffer with padded rows.
  const long row_bytes = s.input.empty()
                             ? (static_cast<long>(s.width) * pixel_bytes + 63) / 64 * 64 + 64
                             : FrameSource::row_bytes(s.width, src->deep);
  bool allocated = true;
  try {
    if (s.input.empty()) src->pixels.resize(static_cast<size_t>(row_bytes) * s.height);
    else allocated = src->input.allocate(s.width, s.height, src->deep);
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated)
    return refuse(result, "cannot allocate the frame buffers of a " + memory.size_text + " render (" +
                              byte_size_text(memory.needed) + " needed)");
  if (!s.input.empty() && !src->input.open(s.input))
    return refuse(result, "cannot read the input " + s.input + ": " + strerror(errno));
  if (src->input_is_file && !src->input.file_size(&src->input_bytes)) src->input_is_file = false;
  if (src->input && !src->input.start(s.frames_given ? s.frames : -1, s.stop_fd))
    return refuse(result, "cannot start reading the input " + s.input + ": " + strerror(errno));
  if (src->with_audio && !s.audio_input.empty() && !src->audio_input.open(s.audio_input))
    return refuse(result, "cannot read the audio input " + s.audio_input + ": " + strerror(errno));

  // Sound: a WAV input's header is read now, and its format used unless the command line gave
  // another.
  src->channels = s.audio_channels;
  src->sample_size = s.sample_size;
  src->rate = static_cast<uint32_t>(s.sample_rate);
  if (src->audio_input) {
    struct stat st;
    src->sound_is_file =
        stat_input(s.audio_input, &st) == 0 &&
        S_ISREG(st.st_mode);
    src->sound_file_size = src->sound_is_file ? static_cast<uint64_t>(st.st_size) : 0;
    if (!read_sound_format(s, spec, src, result)) return false;
  }
  // The movie's sound track must hold at least one sample: it is as long as the movie.
  src->movie_rate = movie_frame_rate(s.fps_num, s.fps_den);
  if (src->with_audio && (s.frames_given || s.input.empty()) &&
      movie_sound_samples(static_cast<uint64_t>(s.frames), src->movie_rate, src->rate) == 0) {
    uint32_t least = src->rate;
    while (movie_sound_samples(static_cast<uint64_t>(s.frames), src->movie_rate, least) == 0) ++least;
    return refuse(result, "a movie of " + frames_text(s.frames) + " holds no sound sample at " +
                              std::to_string(src->rate) + " Hz: its sound track needs at least " +
                              std::to_string(least) + " Hz, or more frames");
  }

  // The first frame, waited for before the movie's file exists: an input that ends or stops
  // before it leaves nothing behind.
  if (src->input) {
    src->first = src->input.next();
    // A pipe is looked at by its first frame: nothing has been made yet.
    if (!src->first.format.empty())
      return refuse(result, not_raw_message("the input " + input_name(s.input), src->first.format));
    if (src->first.status == FrameSource::Status::Stopped) {
      result->stopped_by = src->first.signal;
      result->message = std::string("stopped by ") + signal_name(result->stopped_by) +
                        " before the render started";
      return false;
    }
    if (src->first.status == FrameSource::Status::Failed) {
      result->message =
          with_system_error("cannot read frame 0 of the input " + s.input, src->first.error);
      return false;
    }
    // An input empty or shorter than a frame, as a pipe shows it: refused as such a file is.
    if (src->first.status != FrameSource::Status::Frame)
      return refuse(result, src->first.status == FrameSource::Status::End
                                ? "the input " + s.input + " holds no frame: no movie was made"
                                : ends_inside_frame(0, src->first.got, src->frame_bytes) +
                                      ": no movie was made; " + kFrameSizeHint);
  }

  PF_EffectWorld& world = src->world;
  memset(&world, 0, sizeof world);
  world.world_flags = src->deep ? PF_WorldFlag_DEEP : 0;
  world.data = src->pixels.data();
  world.rowbytes = static_cast<A_long>(row_bytes);
  world.width = s.width;
  world.height = s.height;
  world.pix_aspect_ratio = s.pixel_aspect;
  return true;
}

// Stage 4: the files are made and the plug-in starts its movie in the temporary one.
bool start_movie(Movie* movie, RunOutputs* outputs, RenderResult* result) {
  const RenderSettings& s = movie->s;
  if (const int sig = stop_request(s.stop_fd)) {
    result->stopped_by = sig;
    result->message = std::string("stopped by ") + signal_name(sig) + " before the render started";
    return false;
  }
  if (!outputs->movie.prepare(&result->message, &result->warnings))
    return refuse(result, result->message);
  if (outputs->with_record && !outputs->record.prepare(&result->message, &result->warnings)) {
    outputs->movie.discard();
    return refuse(result, result->message);
  }
  // The plug-in writes the file this host made, through its descriptor: no name in the folder
  // can send the movie elsewhere.
  movie->write_path = outputs->movie.write_path();
  movie->file = &outputs->movie;
  movie->host.spec(movie->outH).path = utf8_to_utf16(movie->write_path);
  // The summary then goes to standard error, kept out of the file.
  result->output_was_stdout =
      outputs->movie.is_standard_output() || outputs->record.is_standard_output();

  // A stop that came since the look above: the movie is not started, and the stop's note
  // said nothing of finishing one.
  if (!set_movie_started(true)) {
    result->stopped_by = stop_request(s.stop_fd);
    result->message =
        std::string("stopped by ") + signal_name(result->stopped_by) + " before the render started";
    result->outcome = outputs->discard();
    return false;
  }
  // From here the plug-in writes the file and prints its diagnostics: keep those out of the
  // host's standard output, which may even be the movie itself.
  movie->capture.start();
  movie->reports_before = movie->host.reports.size();
  errno = 0;
  const A_Err err = movie->host.callbacks().AEIO_StartAdding(movie->host.in_data(), movie->outH, 0);
  const int saved_errno = errno;
  if (!err) return true;
  set_movie_started(false);  // no movie to finish: a stop now must not promise one
  movie->fail(result, "could not start the movie " + s.output, "AEIO_StartAdding", err, saved_errno);
  movie->take_diagnostics(result);
  result->message = movie->plain_failure(result);
  result->outcome = outputs->discard();
  return false;
}

// Hands the plug-in n sample frames from the input (or fewer where it ends) or of the tone;
// false when the render is to stop.
bool add_sound(Movie* movie, Sources* src, int64_t frame, uint64_t n, RenderResult* result) {
  const RenderSettings& s = movie->s;
  const size_t sample_frame_bytes = static_cast<size_t>(src->sample_size) * src->channels;
  std::vector<unsigned char>& sound = movie->sound;
  sound.assign(n * sample_frame_bytes, 0);
  uint64_t got = n;
  if (src->samples) {
    const long bytes = src->samples->read(sound.data(), sound.size());
    if (bytes < 0) {
      if (!result->stopped_by)
        movie->failure = with_system_error("cannot read the audio input " + s.audio_input, errno);
      return false;
    }
    got = static_cast<uint64_t>(bytes) / sample_frame_bytes;
    if (got < n) movie->audio_ended = true;  // the plug-in pads the rest with silence
    samples_from_le(sound.data(), got * src->channels, src->sample_size);
  } else {
    for (uint64_t i = 0; i < n; ++i)
      for (int c = 0; c < src->channels; ++c)
        put_tone(&sound[(i * src->channels + c) * src->sample_size], src->sample_size,
                 movie->audio_position + i, c, static_cast<int>(src->rate));
  }
  movie->audio_position += got;
  if (!got) return true;
  const int64_t start = frame * s.fps_den;
  A_Time start_time = {static_cast<A_long>(std::min<int64_t>(start, INT32_MAX)), s.fps_num};
  errno = 0;
  const A_Err err = movie->host.callbacks().AEIO_AddSoundChunk(
      movie->host.in_data(), movie->outH, &start_time, static_cast<A_u_long>(got), sound.data());
  const int saved_errno = errno;
  if (err) {
    movie->failure = movie->fail(result, "could not add the sound of frame " + std::to_string(frame) +
                                             " to the movie",
                                 "AEIO_AddSoundChunk", err, saved_errno);
    return false;
  }
  return true;
}

void show_progress(const RenderSettings& s, int done, bool whole_input, double elapsed,
                   double* last_progress) {
  const double every = s.progress == RenderSettings::Progress::Terminal ? 0.2 : 5.0;
  if (s.progress == RenderSettings::Progress::None ||
      (elapsed - *last_progress < every &&
       !(s.progress == RenderSettings::Progress::Terminal && done == s.frames)))
    return;
  *last_progress = elapsed;
  const std::string total = whole_input ? "" : " / " + std::to_string(s.frames);
  const double fps = elapsed > 0 ? done / elapsed : 0.0;
  char line[128];
  if (s.progress == RenderSettings::Progress::Terminal)
    snprintf(line, sizeof line, "\rframe %d%s  %.1f fps   ", done, total.c_str(), fps);
  else
    snprintf(line, sizeof line, "frame %d%s, %.1f fps\n", done, total.c_str(), fps);
  // Dropped, never waited for, while standard error is full: a stop is never held behind it.
  zfiles::write_error_now(line);
}

// Why an input file ran out of frames before the end it had when the render began: another
// program cut it meanwhile. "" when it did not shrink, or only after all it held was read.
std::string input_cut(const Sources& src, const RenderSettings& s, long index, uint64_t got) {
  uint64_t now = 0;
  if (!src.input_is_file || !src.input.file_size(&now) || now >= src.input_bytes ||
      static_cast<uint64_t>(index) * src.frame_bytes + got >= src.input_bytes)
    return "";
  return "the input " + input_name(s.input) + " was cut short while it was read (it held " +
         std::to_string(src.input_bytes) + " bytes, now " + std::to_string(now) + ")";
}

// Stage 5: the frames and their sound, until the frames asked for are done, the input ends, a
// stop is asked or the plug-in fails.
void add_frames_and_sound(Movie* movie, Sources* src, RenderResult* result) {
  const RenderSettings& s = movie->s;
  const bool whole_input = src->input && !s.frames_given;
  bool clamp_told = false;
  double last_progress = 0.0;
  for (int index = 0; index < s.frames || whole_input; ++index) {
    if ((result->stopped_by = stop_request(s.stop_fd)) != 0) break;
    if (src->input) {
      const FrameSource::Next f = index == 0 ? src->first : src->input.next();
      if (f.status == FrameSource::Status::Stopped) {
        result->stopped_by = f.signal;
        break;
      }
      if (f.status == FrameSource::Status::End || f.status == FrameSource::Status::Short) {
        // Never a whole movie, whatever was asked: the input it was rendering is gone.
        movie->shortfall = input_cut(*src, s, index, f.got);
        if (!movie->shortfall.empty()) break;
      }
      if (f.status == FrameSource::Status::End && whole_input) break;
      if (f.status == FrameSource::Status::Failed) {
        movie->failure = with_system_error(
            "cannot read frame " + std::to_string(index) + " of the input " + s.input, f.error);
        break;
      }
      if (f.status != FrameSource::Status::Frame) {
        movie->shortfall = f.status == FrameSource::Status::End
                               ? "the input holds only " + frames_text(index) + " (" +
                                     std::to_string(s.frames) + " asked)"
                               : ends_inside_frame(index, f.got, src->frame_bytes) +
                                     // A file's frame count was checked before the render, with
                                     // the same hint; a pipe's is seen only now.
                                     (src->input_is_file ? "" : std::string(": ") + kFrameSizeHint);
        break;
      }
      if (f.clamped && !clamp_told) {
        clamp_told = true;
        result->warnings.push_back("the input has 16-bit values above 32768 (the host's white), "
                                   "first in frame " + std::to_string(index) +
                                   "; they were clamped to 32768");
      }
      src->world.data = f.data;
    } else {
      render_composition(index, s.width, s.height, src->deep, src->pixels.data(),
                         src->world.rowbytes);
    }
    if (src->with_audio && !movie->audio_ended &&
        !add_sound(movie, src, index,
                   audio_samples_for_frame(index, src->rate, s.fps_num, s.fps_den), result))
      break;
    errno = 0;
    const A_Err err = movie->host.callbacks().AEIO_AddFrame(
        movie->host.in_data(), movie->outH, index, s.frames, &src->world, nullptr, false, nullptr);
    const int saved_errno = errno;
    if (err) {
      movie->failure = movie->fail(result, "could not add frame " + std::to_string(index) +
                                               " to the movie",
                                   "AEIO_AddFrame", err, saved_errno);
      break;
    }
    result->frames = index + 1;
    show_progress(s, index + 1, whole_input,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - movie->t0).count(),
                  &last_progress);
  }
  if (s.progress == RenderSettings::Progress::Terminal && result->frames) zfiles::write_error_now("\n");

  // The movie's sound is as long as its frames, counted as the plug-in counts it: the host's
  // per-frame counts round down, so the last samples are handed over here. Then the user is told
  // where the sound input ran short (the plug-in pads it with silence) or long.
  if (!src->with_audio || !movie->failure.empty() || result->stopped_by || result->frames == 0)
    return;
  const uint64_t needed =
      movie_sound_samples(static_cast<uint64_t>(result->frames), src->movie_rate, src->rate);
  if (!movie->audio_ended && movie->audio_position < needed)
    add_sound(movie, src, result->frames, needed - movie->audio_position, result);
  if (!src->samples || !movie->failure.empty() || result->stopped_by) return;
  const std::string source = "the audio input " + s.audio_input;
  const size_t sample_frame_bytes = static_cast<size_t>(src->sample_size) * src->channels;
  if (movie->audio_position < needed) {
    const uint64_t gap = needed - movie->audio_position;
    result->warnings.push_back(source + " ends " + samples_text(gap, src->rate) +
                               " before the movie: padded with " + seconds_text(gap, src->rate) +
                               " of silence");
  } else if (src->sound_is_file) {
    const uint64_t start = src->samples->header_bytes() + src->samples->bytes_read();
    const uint64_t end = src->samples->sound_end(src->sound_file_size);
    const uint64_t rest = (movie->audio_position - needed) +
                          (end > start ? end - start : 0) / sample_frame_bytes;
    if (rest)
      result->warnings.push_back(source + " holds " + samples_text(rest, src->rate) +
                                 " more than the movie: the rest is not used");
  } else if (movie->audio_position > needed ||
             // A pipe is looked at, never waited on: the movie is done.
             (src->audio_input.readable_now() && !src->samples->at_end())) {
    result->warnings.push_back(source + " goes on past the end of the movie: the rest is not used");
  }
}

// Stage 6: the plug-in finishes the movie; the movie, then the options record, are put in place,
// and the result says what each name now holds.
void finish_and_put_in_place(Movie* movie, RunOutputs* outputs, RenderResult* result) {
  const RenderSettings& s = movie->s;
  // The movie is finished (or abandoned) whatever happened above: the plug-in's end call joins
  // its workers and closes the file.
  errno = 0;
  const A_Err end_err =
      movie->host.callbacks().AEIO_EndAdding(movie->host.in_data(), movie->outH, 0);
  const int saved_errno = errno;
  std::string& failure = movie->failure;
  if (end_err && failure.empty() && result->frames == 0 &&
      (result->stopped_by || !movie->shortfall.empty())) {
    // Nothing to finish: no movie can hold no frame.
    result->error = end_err;
    failure = (result->stopped_by ? std::string("before the first frame") : movie->shortfall) +
              ": no movie was made";
  } else if (end_err && failure.empty()) {
    failure = movie->fail(result, "could not finish the movie", "AEIO_EndAdding", end_err, saved_errno);
  }
  movie->take_diagnostics(result);
  if (movie->plugin_failed) failure = movie->plain_failure(result);
  result->seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - movie->t0).count();

  set_movie_started(false);  // a stop from here has no frames left to stop

  // The options record is written aside with the movie, so a failure leaves neither.
  const bool whole = failure.empty() && !result->stopped_by && movie->shortfall.empty();
  if (whole && outputs->with_record) {
    std::vector<unsigned char> record;
    if (flat_options(movie->host, movie->outH, &record, &failure))
      outputs->record.write_all(record.data(), record.size(), &failure);
  }
  if (failure.empty()) outputs->movie.commit(&failure, &result->warnings);  // discarded below
  if (!failure.empty()) {
    if (result->stopped_by)
      failure = std::string("stopped by ") + signal_name(result->stopped_by) + "; " + failure;
    result->message = failure;
    result->outcome = outputs->discard();
    return;
  }
  result->file_size = outputs->movie.size();
  result->file_size_known = outputs->movie.size_known();
  result->replaced = outputs->movie.replaces();
  if (!outputs->movie.in_place() && !outputs->movie.name_holds_it())
    result->warnings.push_back(s.output + " was replaced by another program's file after this "
                               "render put its movie there");
  if (result->stopped_by || !movie->shortfall.empty()) {
    result->kept = true;
    result->message = result->stopped_by ? std::string("stopped by ") +
                                               signal_name(result->stopped_by) + " after " +
                                               frames_text(result->frames)
                                         : movie->shortfall;
    result->outcome = "kept " + s.output + ": a playable movie of " + frames_text(result->frames) +
                      (result->replaced ? ", replacing the previous file" : "");
    result->outcome = outputs->discard(result->outcome);
    return;
  }
  if (outputs->with_record && !outputs->record.commit(&result->message, &result->warnings)) {
    // The movie is in place; only the record is not.
    result->record_failed = true;
    result->outcome = "the movie " + s.output + " was rendered and put in place; " +
                      outputs->record.discard();
    return;
  }
  result->ok = true;
}

// The output as the host describes it to the plug-in: size, rate, sound and length.
void describe_output(OutputSpec& spec, const RenderSettings& s) {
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
  RunOutputs outputs;
  if (!check_run_files(s, &outputs, &result)) return result;

  const AEIO_OutSpecH outH = host.new_output();
  struct OutputGuard {
    AeHost& host;
    AEIO_OutSpecH outH;
    ~OutputGuard() { host.delete_output(outH); }
  } output_guard{host, outH};
  describe_output(host.spec(outH), s);
  auto t0 = std::chrono::steady_clock::now();
  int depth = 0;
  if (!set_up_options(host, outH, s, &depth, &result, &t0)) return result;

  Sources sources;
  if (!open_sources(host, outH, s, depth, &sources, &result)) return result;

  Movie movie(host, outH, s, sources.memory, t0);
  if (!start_movie(&movie, &outputs, &result)) return result;
  add_frames_and_sound(&movie, &sources, &result);
  finish_and_put_in_place(&movie, &outputs, &result);
  return result;
}

}  // namespace zhost
