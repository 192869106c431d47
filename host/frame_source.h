// Raw input frames read ahead on a thread of their own, straight into a small ring of frame
// buffers that are handed to the plug-in in turn.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zhost {

// What to check when an input is not a whole number of frames: most often the frame size or the
// pixel format given does not match the frames.
extern const char* const kFrameSizeHint;

// "the input ends inside frame 12 (10 of its 24000 bytes)". Where the input's size was not known
// before the render (a pipe or a device), kFrameSizeHint goes with it: nothing else told it.
std::string ends_inside_frame(long index, uint64_t got, uint64_t frame_bytes);

// Clamps 16-bit samples above 32768 (the host's white) to 32768; true when any was above.
bool clamp_to_host_white(uint16_t* samples, size_t count);

class FrameSource {
 public:
  // Buffers in the ring: one held by the plug-in, the others filled meanwhile.
  static const int kRingSize = 3;

  enum class Status { Frame, End, Short, Stopped, Failed };
  struct Next {
    Status status = Status::End;
    unsigned char* data = nullptr;  // Frame: the pixels, the host's until the next call
    size_t got = 0;                 // Short: the bytes of the unfinished frame
    int error = 0;                  // Failed: the system's error
    int signal = 0;                 // Stopped: the signal that asked for the stop
    bool clamped = false;           // Frame: 16-bit values above 32768 were clamped to it
    // The first frame only (Frame or Short): the format its first bytes show, as they came from
    // the input (a PNG, a movie, ...), "" when they may be raw frames.
    std::string format;
  };

  FrameSource() = default;
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // The bytes of one packed frame and the row stride of the buffers handed out.
  static uint64_t packed_frame_bytes(int width, int height, bool deep);
  static long row_bytes(int width, bool deep);

  // Opens `path` ("-": standard input); false with errno set.
  bool open(const std::string& path);
  explicit operator bool() const { return fd_ >= 0; }
  // Makes the ring for frames of this size; false when the memory is not there.
  bool allocate(int width, int height, bool deep);
  // Starts reading ahead: `limit` frames at most (-1: to the end of the input), with `stop_fd`
  // (-1: none) watched while a read waits, so a signal ends it.
  bool start(long limit, int stop_fd);
  // Waits for the next frame. Gives the buffer of the previous one back to the reader: the
  // plug-in is done with a frame when its AEIO_AddFrame returns. After any status other than
  // Frame, nothing more comes.
  Next next();

  long stride() const { return row_bytes_; }
  // The input's size now, when it is a regular file (another program may cut it meanwhile).
  bool file_size(uint64_t* size) const;

 private:
  struct Slot {
    unsigned char* data = nullptr;
    Next result;
  };
  void read_ahead(long limit);
  Next read_frame(unsigned char* dst, bool first);
  std::string probe_format(const unsigned char* frame, size_t got) const;
  size_t take_lead(unsigned char* dst, size_t got, size_t frame);
  void free_ring();

  int fd_ = -1;
  bool own_fd_ = false;
  int cancel_fd_ = -1;  // readable once the reader is to give up
  int stop_fd_ = -1;
  int width_ = 0, height_ = 0;
  bool deep_ = false;
  long row_bytes_ = 0;
  size_t packed_row_ = 0;
  Slot ring_[kRingSize];
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int first_ = 0;      // the oldest filled buffer
  int filled_ = 0;     // buffers filled and not yet given back
  bool holding_ = false;  // the oldest one is with the plug-in
  bool cancel_ = false;
  int stopped_by_ = 0;  // a stop the reader took while waiting
  // The input's first bytes, read ahead of frames smaller than a format's signature.
  std::vector<unsigned char> lead_;
  size_t lead_used_ = 0;
  bool lead_ended_ = false;  // the input ended within them
};

}  // namespace zhost
