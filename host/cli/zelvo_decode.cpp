// zelvo-decode: reads the video track of a Hap movie (any of the six codecs, Hap R included)
// and writes its frames as raw 8-bit RGBA, top row first, for ffmpeg's rawvideo reader or a
// comparison with the source. The file is untrusted: every size is checked before it is used,
// and memory follows what the file holds, never a count or size it claims. A file that ends early
// gives the whole frames that what is left of its frame table places.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "HAP/DXT_Frame.h"
#include "host/decode/frame_headers.h"
#include "host/decode/frames_output.h"
#include "host/decode/movie_table.h"
#include "host/files/file_names.h"
#include "host/files/stop_signals.h"
#include "platform/bc7enc/bc7_decode.h"
#include "platform/hap/hap.h"

namespace {

using zdecode::FrameDamage;
using zdecode::FramePeek;
using zdecode::Movie;
using zdecode::ReadFrameBytes;

const char* const kUsage =
    "usage: zelvo-decode [-o OUTPUT] [--size] [--] MOVIE.mov\n"
    "Writes the frames of a Hap movie (Hap, Hap Alpha, Hap Q, Hap Q Alpha, Hap Alpha-Only or\n"
    "Hap R) as raw 8-bit RGBA, top row first, to standard output or OUTPUT. Hap Alpha-Only\n"
    "frames come out grey (its plane in R, G and B), opaque. For example, with the WxH that\n"
    "--size prints, every frame as a picture, or the first only:\n"
    "  zelvo-decode in.mov | ffmpeg -f rawvideo -pix_fmt rgba -s WxH -i - frame%04d.png\n"
    "  zelvo-decode in.mov | ffmpeg -f rawvideo -pix_fmt rgba -s WxH -i - -frames:v 1 first.png\n"
    "  -o FILE   write to FILE instead of standard output: the frames go to a hidden temporary\n"
    "            file in FILE's folder, renamed over FILE once they are all there, so a failed\n"
    "            or stopped decode leaves FILE as it was (a device or FIFO is written in place;\n"
    "            a FIFO is waited on until a reader opens it; a block device is refused). In a\n"
    "            folder others may write, a symbolic link on the way (a folder's too) is\n"
    "            followed only if it is yours or the folder owner's. A replaced FILE keeps its\n"
    "            permissions, access list (ACL), group and, as root, owner\n"
    "  --size    print the frame size as WxH and nothing else, to standard output (no -o)\n"
    "  --        the end of the options: a MOVIE whose name starts with '-' follows\n"
    "The movie is a file, not standard input: its parts are read out of order.\n"
    "The output may not be the movie itself, by any name (nor standard output opened on it\n"
    "with >> or <>).\n"
    "Limits: a movie header (moov) of at most 1 GiB is read. A frame may claim at most what a Hap\n"
    "frame of the movie's size can hold (110 bytes per 4x4 block, and 64 KiB more), and must hold\n"
    "at least 3 bytes for every 64 bytes of its textures (Snappy's highest ratio); one that does\n"
    "not is damaged, and no memory is taken for it. A frame's headers are read first (at most\n"
    "64 KiB): one whose headers are not a Hap frame that fits the movie is damaged at no cost.\n"
    "Exit 2: not a Hap movie, a bad option, an output that is the movie, an output that cannot be\n"
    "written or replaced (read-only, append-only or immutable, a mount point, a block device, a\n"
    "folder where no file can be made, a symbolic link another user planted), or standard output\n"
    "closed or read-only with nothing else to write to; exit 1:\n"
    "a damaged frame, a write failure, too little memory, a movie cut by another program while\n"
    "it is read, or a movie cut short (the file ends early): the whole frames that what is left\n"
    "of its frame table still places are written (and put in place as FILE) first, and counted.\n"
    "Exit 128+N: stopped by signal N (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM),\n"
    "FILE as it was. A reader of standard output that goes away ends it quietly, by SIGPIPE.\n";

// A failure of the run, with its whole message.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One frame's textures, decoded and turned into RGBA rows.
class FrameDecoder {
 public:
  FrameDecoder(uint32_t width, uint32_t height) : width_(width), height_(height) {
    blocks_x_ = (width + 3) / 4;
    blocks_y_ = (height + 3) / 4;
  }

  // Decodes `frame` into the buffer `rgba()` gives (width x height x 4 bytes), asked for once the
  // textures are decoded; throws with the reason.
  template <typename Rgba>
  void decode(const std::vector<unsigned char>& frame, const Rgba& rgba_buffer) {
    int count = 0;
    unsigned int r = HapGetFrameTextureCount(frame.data(), frame.size(), &count);
    if (r != HapResult_No_Error || count < 1 || count > 2) throw FrameDamage("not a Hap frame");
    unsigned int formats[2] = {0, 0};
    uint64_t all = 0;
    for (int t = 0; t < count; ++t) {
      if (HapGetFrameTextureFormat(frame.data(), frame.size(), t, &formats[t]) != HapResult_No_Error)
        throw FrameDamage("unreadable texture format");
      if (texture_bytes(formats[t]) == 0) throw FrameDamage("unknown texture format");
      all += texture_bytes(formats[t]);
    }
    // Snappy gives at most 64 bytes for 3 (its longest copy), so a frame smaller than this
    // cannot fill its textures: refused before they are allocated, as a movie that claims a
    // huge frame size over tiny frames would otherwise cost gigabytes.
    if (all > uint64_t{frame.size()} * 64 / 3)
      throw FrameDamage("its " + std::to_string(frame.size()) + " bytes cannot hold the textures of a " +
                        std::to_string(width_) + "x" + std::to_string(height_) + " frame (" +
                        std::to_string(all) + " bytes)");
    for (int t = 0; t < count; ++t) {
      const uint64_t want = texture_bytes(formats[t]);
      if (textures_[t].size < want) {
        textures_[t].data.reset(new unsigned char[want]);
        textures_[t].size = want;
      }
      uint64_t used = 0;
      r = HapDecode(frame.data(), frame.size(), t, nullptr, nullptr, textures_[t].data.get(), want,
                    &used, nullptr);
      if (r != HapResult_No_Error || used != want)
        throw FrameDamage(r == HapResult_Buffer_Too_Small || used != want
                                     ? "texture size does not match the frame size"
                                     : "damaged texture");
    }
    if (count == 2 && !(formats[0] == HapTextureFormat_YCoCg_DXT5 && formats[1] == HapTextureFormat_A_RGTC1))
      throw FrameDamage("unexpected pair of textures");
    unsigned char* const rgba = rgba_buffer();
    if (formats[0] == HapTextureFormat_RGBA_BPTC_UNORM) {
      bc7_decode_texture(textures_[0].data.get(), width_, height_, rgba, size_t{width_} * 4);
      return;
    }
    for (uint32_t by = 0; by < blocks_y_; ++by)
      for (uint32_t bx = 0; bx < blocks_x_; ++bx) {
        unsigned char px[64];
        block(formats[0], 0, by * blocks_x_ + bx, px);
        if (count == 2) {
          unsigned char alpha[16];
          uncompress_dxt5_alpha_bloc(textures_[1].data.get() + 8 * (uint64_t{by} * blocks_x_ + bx), alpha);
          for (int i = 0; i < 16; ++i) px[4 * i + 3] = alpha[i];
        }
        // Keep the pixels inside the picture (edge blocks may reach past it).
        for (uint32_t y = 0; y < 4 && by * 4 + y < height_; ++y)
          for (uint32_t x = 0; x < 4 && bx * 4 + x < width_; ++x)
            memcpy(rgba + (uint64_t{by * 4 + y} * width_ + bx * 4 + x) * 4, px + 4 * (4 * y + x), 4);
      }
  }

 private:
  uint64_t texture_bytes(unsigned int format) const {
    const uint64_t blocks = uint64_t{blocks_x_} * blocks_y_;
    switch (format) {
      case HapTextureFormat_RGB_DXT1:
      case HapTextureFormat_A_RGTC1: return blocks * 8;
      case HapTextureFormat_RGBA_DXT5:
      case HapTextureFormat_YCoCg_DXT5:
      case HapTextureFormat_RGBA_BPTC_UNORM: return blocks * 16;
    }
    return 0;
  }

  // Block `index` of texture `t` as 16 RGBA pixels.
  void block(unsigned int format, int t, uint64_t index, unsigned char* px) const {
    DXT_Frame tex{width_, height_, textures_[t].data.get(), textures_[t].size, DXT_CODEC_DXT1};
    unsigned char tmp[64];
    switch (format) {
      case HapTextureFormat_RGB_DXT1:
      case HapTextureFormat_YCoCg_DXT5:
        if (format == HapTextureFormat_RGB_DXT1) uncompress_dxt1_bloc(&tex, index * 8, tmp);
        else uncompress_dxt5_bloc_yCoCgScale(&tex, index * 16, tmp);
        for (int i = 0; i < 16; ++i) {
          memcpy(px + 4 * i, tmp + 3 * i, 3);
          px[4 * i + 3] = 255;
        }
        return;
      case HapTextureFormat_RGBA_DXT5:
        uncompress_dxt5_bloc(&tex, index * 16, tmp);  // A, R, G, B
        for (int i = 0; i < 16; ++i) {
          memcpy(px + 4 * i, tmp + 4 * i + 1, 3);
          px[4 * i + 3] = tmp[4 * i];
        }
        return;
      case HapTextureFormat_A_RGTC1:
        uncompress_dxt5_alpha_bloc(textures_[t].data.get() + index * 8, tmp);
        for (int i = 0; i < 16; ++i) {
          memset(px + 4 * i, tmp[i], 3);
          px[4 * i + 3] = 255;
        }
        return;
    }
  }

  struct Texture {
    std::unique_ptr<unsigned char[]> data;
    uint64_t size = 0;
  };
  uint32_t width_, height_, blocks_x_, blocks_y_;
  Texture textures_[2];
};

// What a cut file gave: "wrote 3 of its 10 frames" (`verb` "wrote") or "it holds 3 of its 10 frames".
std::string cut_note(const Movie& m, const std::string& input, const char* verb, uint64_t done) {
  std::string note = input + " is cut short: " + verb + " " + std::to_string(done);
  if (m.frames_known) return note + " of its " + std::to_string(m.frames) + " frames";
  note += done == 1 ? " frame" : " frames";
  if (!m.has_header)
    return note + "; the file ends before its movie header, which places the frames and gives their size";
  if (!m.codec) return note + "; the file ends inside its movie header, before the video's description";
  return note + "; its frame count is in the part that is gone";
}

// --size: the frame size, read from the video's description alone. A cut file still needs its
// frames counted for the note.
int print_size(Movie& movie, const std::string& input) {
  if (may_hold_fewer_frames(movie)) locate_frames(movie);
  if (movie.codec && (printf("%ux%u\n", movie.width, movie.height) < 0 || fflush(stdout) != 0)) {
    fprintf(stderr, "zelvo-decode: cannot write the frame size to standard output: %s\n", strerror(errno));
    return 1;
  }
  if (movie.cut) {
    const std::string note = movie.codec ? cut_note(movie, input, "it holds", movie.located)
                                         : input + " is cut short: its frame size is in the part that is gone";
    fprintf(stderr, "zelvo-decode: %s\n", note.c_str());
  }
  return movie.cut ? 1 : 0;
}

// Why a frame the movie header placed inside the file is no longer there: the file was cut by
// another program while it was read.
std::string shrunk(FILE* in, const Movie& movie) {
  struct stat st;
  if (fstat(fileno(in), &st) != 0 || static_cast<uint64_t>(st.st_size) >= movie.file_size)
    return "the file ends early";
  return "the file was cut short while it was read (it held " + std::to_string(movie.file_size) +
         " bytes, now " + std::to_string(st.st_size) + ")";
}

// Decodes the frames located into `out`, counting them in *written; throws Failure (or
// bad_alloc) at the first that cannot be read, decoded or written.
void decode_frames(const Movie& movie, FILE* in, const std::string& input, zdecode::FramesOutput& out,
                   uint64_t* written) {
  FrameDecoder decoder(movie.width, movie.height);
  // Not zero-filled: every frame writes every pixel before it is written out. Made once the first
  // frame has shown it can fill it: a claimed size alone costs nothing.
  const size_t frame_bytes = size_t{movie.width} * movie.height * 4;
  std::unique_ptr<unsigned char[]> rgba;
  const uint64_t largest = zdecode::largest_hap_frame(movie.width, movie.height);
  std::vector<unsigned char> frame, scratch;
  zdecode::walk_frames(movie, movie.located, [&](uint64_t index, uint64_t offset, uint32_t size) {
    const std::string which = input + ": frame " + std::to_string(index + 1);
    // Checked before anything is read or allocated: a size claim costs nothing.
    if (size > largest)
      throw Failure(which + " is damaged: it claims " + std::to_string(size) + " bytes, more than a " +
                    std::to_string(movie.width) + "x" + std::to_string(movie.height) +
                    " Hap frame can hold (at most " + std::to_string(largest) + ")");
    // Read where it lies, past any buffer: a file cut meanwhile is seen at once.
    const ReadFrameBytes read = [&](uint64_t at, unsigned char* to, size_t n) {
      for (size_t got = 0; got < n;) {
        const ssize_t r = pread(fileno(in), to + got, n - got, static_cast<off_t>(offset + at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) throw Failure(which + " cannot be read: " + (r < 0 ? strerror(errno) : shrunk(in, movie)));
        got += static_cast<size_t>(r);
      }
    };
    try {
      // Its headers first, from its first bytes: a frame they do not fit costs nothing more.
      FramePeek peek(read, size, &frame, &scratch);
      const uint64_t keep = zdecode::check_frame_headers(peek, size, movie.width, movie.height);
      const size_t had = std::min<size_t>(frame.size(), static_cast<size_t>(keep));
      frame.resize(static_cast<size_t>(keep));
      if (keep > had) read(had, frame.data() + had, frame.size() - had);
      decoder.decode(frame, [&] {
        if (!rgba) rgba.reset(new unsigned char[frame_bytes]);
        return rgba.get();
      });
    } catch (const FrameDamage& e) {
      throw Failure(which + " is damaged: " + e.what());
    }
    std::string error;
    if (!out.write_all(rgba.get(), frame_bytes, &error)) throw Failure(error);
    ++*written;
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Closed ones are put on /dev/null first: a file opened later would otherwise take their number,
  // and the messages meant for standard error would land in the frames.
  bool closed[3] = {false, false, false};
  zfiles::open_closed_standard_descriptors(closed);
  // Every stop signal ends the decode at once, its temporary file removed: there is nothing to
  // finish. The handling is the render's, so a signal ignored at start stays ignored and a
  // file-size limit fails a write instead of killing the program.
  zfiles::install_stop_signals("zelvo-decode", "decode");
  zfiles::StopWaitsEndProgram every_stop_ends_it(true);

  std::string input, output;
  bool size_only = false, have_input = false, have_output = false, operands = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (operands || arg == "-" || arg.empty() || arg[0] != '-') {
      if (have_input) {
        fprintf(stderr, "zelvo-decode: one movie at a time (%s, then %s)\n", input.c_str(), arg.c_str());
        return 2;
      }
      input = arg;
      have_input = true;
    } else if (arg == "--") {
      operands = true;  // a movie whose name starts with '-' follows
    } else if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--size") {
      size_only = true;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        fprintf(stderr, "zelvo-decode: %s needs a file name\n", arg.c_str());
        return 2;
      }
      if (have_output) {
        fprintf(stderr, "zelvo-decode: %s is given twice (%s, then %s): one output at a time\n",
                arg.c_str(), output.c_str(), argv[i + 1]);
        return 2;
      }
      output = argv[++i];
      have_output = true;
    } else {
      fprintf(stderr, "zelvo-decode: unknown option %s (a movie whose name starts with '-' goes "
              "after --)\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (!have_input) {
    fputs(kUsage, stderr);
    return 2;
  }
  if (size_only && have_output) {
    fprintf(stderr, "zelvo-decode: --size prints the frame size to standard output; it takes no -o\n");
    return 2;
  }
  if (input == "-") {
    fprintf(stderr, "zelvo-decode: the movie must be a file, not standard input (-): its parts are "
            "read out of order (a file named - is ./-)\n");
    return 2;
  }

  FILE* in = fopen(input.c_str(), "rb");
  if (!in) {
    fprintf(stderr, "zelvo-decode: cannot open %s: %s\n", input.c_str(), strerror(errno));
    return 2;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> closes_in(in, fclose);
  struct stat st;
  if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(stderr, "zelvo-decode: %s is not a regular file\n", input.c_str());
    return 2;
  }

  // Refused before anything is opened for writing: the frames would land in the movie they come
  // from (a temporary file renamed over it would replace it).
  zdecode::FramesOutput out(output);
  // Standard output opened for reading (1<FILE) takes nothing: found before the movie is read.
  const int out_flags = fcntl(STDOUT_FILENO, F_GETFL);
  const bool read_only = out_flags != -1 && (out_flags & O_ACCMODE) == O_RDONLY;
  if (size_only && (closed[STDOUT_FILENO] || read_only)) {
    fprintf(stderr, "zelvo-decode: standard output is %s: the frame size has nowhere to go\n",
            read_only ? "open for reading only" : "closed");
    return 2;
  }
  if (!size_only) {
    // Refused before the movie is read: an output that cannot be written, or a link another user
    // may have planted on the way, which could lead the rename to replace any file of the user
    // running this.
    std::string refused;
    if (!out.check(&refused)) {
      fprintf(stderr, "zelvo-decode: %s\n", refused.c_str());
      return 2;
    }
    if (out.is_standard_output() && (closed[STDOUT_FILENO] || read_only)) {
      fprintf(stderr, "zelvo-decode: standard output is %s; give -o FILE\n",
              read_only ? "open for reading only" : "closed");
      return 2;
    }
    if (out.is_the_movie(st)) {
      if (out.is_standard_output())
        fprintf(stderr, "zelvo-decode: standard output is the movie %s itself: its frames would be "
                "written into it; send them elsewhere\n", input.c_str());
      else
        fprintf(stderr, "zelvo-decode: cannot write the frames to %s: it is the same file as the movie "
                "%s; give another output\n", output.c_str(), input.c_str());
      return 2;
    }
    // Raw frames on a terminal help nobody, unless it is named on purpose (-o /dev/pts/N).
    if ((output.empty() || output == "-") && isatty(STDOUT_FILENO)) {
      fprintf(stderr, "zelvo-decode: standard output is a terminal; pipe it or give -o FILE\n");
      return 2;
    }
  }

  Movie movie;
  try {
    movie = zdecode::read_movie(in, static_cast<uint64_t>(st.st_size));
    if (size_only) return print_size(movie, input);
    zdecode::locate_frames(movie);
  } catch (const zdecode::NotAMovie& e) {
    fprintf(stderr, "zelvo-decode: %s is not a Hap movie: %s\n", input.c_str(), e.what());
    return 2;
  } catch (const zdecode::OutOfMemory& e) {
    fprintf(stderr, "zelvo-decode: %s: %s\n", input.c_str(), e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "zelvo-decode: not enough memory to read the movie header of %s\n", input.c_str());
    return 1;
  } catch (const std::exception&) {
    // Not one of ours: its text names the library's internals, not the movie.
    fprintf(stderr, "zelvo-decode: %s cannot be read: an unexpected failure in its movie header\n",
            input.c_str());
    return 1;
  }

  // Every failure from here on is exit 1, failing to make the output file included.
  std::string error;
  std::vector<std::string> warnings;
  const bool opened = out.open(&error, &warnings);
  for (const std::string& w : warnings) fprintf(stderr, "zelvo-decode: %s\n", w.c_str());
  warnings.clear();
  if (!opened) {
    fprintf(stderr, "zelvo-decode: %s\n", error.c_str());
    return 1;
  }
  if (movie.codec) {
    std::string frames = std::to_string(movie.located);
    if (movie.cut && movie.frames_known) frames += " of " + std::to_string(movie.frames);
    frames += movie.located == 1 && !(movie.cut && movie.frames_known) ? " frame" : " frames";
    fprintf(stderr, "zelvo-decode: %s: %s (%s), %ux%u, %s, RGBA\n", input.c_str(), movie.codec->name,
            movie.codec->tag, movie.width, movie.height, frames.c_str());
  }

  int status = 0;
  uint64_t written = 0;
  try {
    if (movie.codec) decode_frames(movie, in, input, out, &written);
  } catch (const Failure& e) {
    fprintf(stderr, "zelvo-decode: %s\n", e.what());
    status = 1;
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "zelvo-decode: not enough memory to decode %ux%u frames\n", movie.width, movie.height);
    status = 1;
  } catch (const std::exception&) {
    fprintf(stderr, "zelvo-decode: %s: an unexpected failure after %s frames\n", input.c_str(),
            std::to_string(written).c_str());
    status = 1;
  }
  // A cut movie's whole frames are put in place too: they are all it holds.
  if (status == 0 && !out.commit(&error, &warnings)) {
    fprintf(stderr, "zelvo-decode: %s\n", error.c_str());
    status = 1;
  }
  for (const std::string& w : warnings) fprintf(stderr, "zelvo-decode: %s\n", w.c_str());
  if (status != 0) {
    const std::string note = out.discard();
    if (!note.empty()) fprintf(stderr, "zelvo-decode: %s\n", note.c_str());
  }
  if (movie.cut) {
    // After a failure above the frames written are fewer than the file holds: say what it holds.
    const std::string note = status == 0 ? cut_note(movie, input, "wrote", written)
                                         : cut_note(movie, input, "it holds", movie.located);
    fprintf(stderr, "zelvo-decode: %s\n", note.c_str());
    status = 1;
  }
  return status;
}
