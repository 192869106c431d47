// zelvo-decode's output: standard output, or a file of the shared module's.
#include "host/decode/frames_output.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace zdecode {

// Sends frame bytes to descriptor 1 or to file_, as stdout_ selects. The name sets that flag
// first, but check can still turn it on for a named target. So check must run before open,
// write_all and commit.
FramesOutput::FramesOutput(const std::string& name) {
  stdout_ = name.empty() || name == "-";
  target_ = stdout_ ? "standard output" : name;
}

bool FramesOutput::check(std::string* error) {
  if (stdout_) return true;
  if (!file_.check(target_, {"zelvo-decode", "frames", "decode"}, error)) return false;
  stdout_ = file_.kind() == zfiles::OutputFile::Kind::StandardOutput;
  if (stdout_) target_ = "standard output";
  return true;
}

bool FramesOutput::is_the_movie(const struct stat& movie) const {
  struct stat st;
  // Only a regular file on standard output is compared; a pipe, terminal or failed fstat gives
  // null, hence false.
  const struct stat* out = stdout_ ? (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) ? &st : nullptr)
                                   : file_.existing();
  return out && out->st_dev == movie.st_dev && out->st_ino == movie.st_ino;
}

bool FramesOutput::open(std::string* error, std::vector<std::string>* warnings) {
  return stdout_ || file_.prepare(error, warnings);
}

bool FramesOutput::write_all(const void* data, size_t size, std::string* error) {
  if (!stdout_) return file_.append(data, size, error);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, p, size);
    if (n < 0 && errno == EINTR) continue;
    // EPIPE arrives here only if SIGPIPE did not end the process, so its default action is
    // restored before raising it.
    if (n < 0 && errno == EPIPE) {
      // The reader had what it wanted: no file of ours is left to clean up.
      signal(SIGPIPE, SIG_DFL);
      raise(SIGPIPE);
    }
    // Zero counts as failure too, reported as EIO, or the loop could spin.
    if (n <= 0) {
      *error = "cannot write the frames to standard output: " + std::string(strerror(n < 0 ? errno : EIO));
      return false;
    }
    // Writes may be partial: after 4 of 10 bytes, the next pass sends 6.
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool FramesOutput::commit(std::string* error, std::vector<std::string>* warnings) {
  return stdout_ || file_.commit(error, warnings);
}

}  // namespace zdecode
