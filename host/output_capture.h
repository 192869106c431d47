// Keeps the plug-in's diagnostic lines out of the host's standard output while it renders: the
// lines go to a temporary file for the host to relay, and never into a movie written there.
#pragma once

#include <string>
#include <vector>

namespace zhost {

class OutputCapture {
 public:
  OutputCapture() = default;
  ~OutputCapture() { stop(); }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Sends standard output to the capture; false (and nothing changed) when that cannot be done.
  bool start();
  // Gives standard output back and collects what was written meanwhile.
  void stop();
  bool active() const { return saved_fd_ >= 0; }
  // The host's own standard output while the capture is active, else -1.
  int saved_stdout() const { return saved_fd_; }

  // The lines collected so far (without their line ends), and forgets them.
  std::vector<std::string> take_lines();

 private:
  int saved_fd_ = -1;
  int capture_fd_ = -1;
  std::string text_;
};

}  // namespace zhost
