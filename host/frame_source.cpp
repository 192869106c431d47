// The input's reader thread and its ring of frame buffers.
#include "host/frame_source.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "host/input_format.h"
#include "host/stop_signals.h"

namespace zhost {
namespace {

const uint16_t kHostWhite = 32768;
const int kMaxRowsPerRead = 1024;  // IOV_MAX

}  // namespace

const char* const kFrameSizeHint =
    "check --size and the pixel format (ffmpeg's -pix_fmt argb for depths 24 and 32, 16-bit ARGB "
    "for 48 and 64)";

std::string ends_inside_frame(long index, uint64_t got, uint64_t frame_bytes) {
  return "the input ends inside frame " + std::to_string(index) + " (" + std::to_string(got) +
         " of its " + std::to_string(frame_bytes) + " bytes)";
}

bool clamp_to_host_white(uint16_t* samples, size_t count) {
  // Looked at first, written only when needed: most frames are in range.
  uint16_t peak = 0;
  for (size_t i = 0; i < count; ++i) peak = std::max(peak, samples[i]);
  if (peak <= kHostWhite) return false;
  for (size_t i = 0; i < count; ++i) samples[i] = std::min(samples[i], kHostWhite);
  return true;
}

uint64_t FrameSource::packed_frame_bytes(int width, int height, bool deep) {
  return static_cast<uint64_t>(width) * (deep ? 8 : 4) * static_cast<uint64_t>(height);
}

// Rows start on 64-byte boundaries, as a real host aligns them, so the plug-in meets a host's
// stride and not only packed rows. At the usual widths (multiples of 16 pixels at 8 bits, of 8 at
// 16 bits) that is the input's own packed layout and a frame is one plain read; at other widths
// each read spreads the packed rows over the padded ones. Either way the bytes land in the buffer
// handed to the plug-in, with no copy in between.
long FrameSource::row_bytes(int width, bool deep) {
  return (static_cast<long>(width) * (deep ? 8 : 4) + 63) / 64 * 64;
}

FrameSource::~FrameSource() {
  if (reader_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancel_ = true;
    }
    changed_.notify_all();
    const uint64_t one = 1;
    ssize_t ignored = write(cancel_fd_, &one, sizeof one);
    (void)ignored;
    reader_.join();
  }
  if (cancel_fd_ >= 0) close(cancel_fd_);
  if (own_fd_) close(fd_);
  free_ring();
}

bool FrameSource::open(const std::string& path) {
  own_fd_ = path != "-";
  StopWaitsEndProgram waiting(true);  // a FIFO's open waits for a writer that may never come
  fd_ = own_fd_ ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (fd_ < 0) own_fd_ = false;
  return fd_ >= 0;
}

bool FrameSource::file_size(uint64_t* size) const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

void FrameSource::free_ring() {
  for (Slot& s : ring_) {
    free(s.data);
    s.data = nullptr;
  }
}

bool FrameSource::allocate(int width, int height, bool deep) {
  free_ring();
  width_ = width;
  height_ = height;
  deep_ = deep;
  row_bytes_ = row_bytes(width, deep);
  packed_row_ = static_cast<size_t>(width) * (deep ? 8 : 4);
  const size_t size = static_cast<size_t>(row_bytes_) * static_cast<size_t>(height);
  for (Slot& s : ring_) {
    s.data = static_cast<unsigned char*>(aligned_alloc(64, size));
    if (!s.data) {
      free_ring();
      return false;
    }
  }
  return true;
}

bool FrameSource::start(long limit, int stop_fd) {
  if (fd_ < 0 || !ring_[0].data || reader_.joinable()) return false;
  cancel_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancel_fd_ < 0) return false;
  stop_fd_ = stop_fd;
  try {
    reader_ = std::thread([this, limit] { read_ahead(limit); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

FrameSource::Next FrameSource::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!reader_.joinable()) return Next();
  if (holding_) {
    first_ = (first_ + 1) % kRingSize;
    --filled_;
    holding_ = false;
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return stopped_by_ != 0 || filled_ > 0; });
  Next r;
  if (stopped_by_) {
    // A stop goes before the frames read ahead: no more frames are taken.
    r.status = Status::Stopped;
    r.signal = stopped_by_;
    return r;
  }
  r = ring_[first_].result;
  if (r.status == Status::Frame) {
    r.data = ring_[first_].data;
    holding_ = true;
  }
  return r;
}

void FrameSource::read_ahead(long limit) {
  for (long n = 0;; ++n) {
    int slot;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return cancel_ || filled_ < kRingSize; });
      if (cancel_) return;
      slot = (first_ + filled_) % kRingSize;
    }
    // Past the frames asked for nothing more is taken from the input.
    const Next r = limit >= 0 && n >= limit ? Next() : read_frame(ring_[slot].data, n == 0);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (r.status == Status::Stopped) {
        if (r.signal) stopped_by_ = r.signal;
      } else {
        ring_[slot].result = r;
        ++filled_;
      }
    }
    changed_.notify_all();
    if (r.status != Status::Frame) return;
  }
}

// The first packed bytes of a frame read into padded rows, gathered across rows if need be.
std::string FrameSource::probe_format(const unsigned char* frame, size_t got) const {
  unsigned char head[kFormatProbeBytes];
  const size_t want = std::min(got, sizeof head);
  for (size_t n = 0, y = 0; n < want; ++y) {
    const size_t take = std::min(packed_row_, want - n);
    memcpy(head + n, frame + y * static_cast<size_t>(row_bytes_), take);
    n += take;
  }
  return known_format(head, want);
}

// Copies bytes read ahead (`lead_`) into the frame at its packed offset `got`; returns how many.
size_t FrameSource::take_lead(unsigned char* dst, size_t got, size_t frame) {
  size_t taken = 0;
  while (lead_used_ < lead_.size() && got + taken < frame) {
    const size_t at = got + taken, y = at / packed_row_, x = at % packed_row_;
    const size_t n = std::min({lead_.size() - lead_used_, packed_row_ - x, frame - at});
    memcpy(dst + y * static_cast<size_t>(row_bytes_) + x, lead_.data() + lead_used_, n);
    lead_used_ += n;
    taken += n;
  }
  return taken;
}

FrameSource::Next FrameSource::read_frame(unsigned char* dst, bool first) {
  Next r;
  const size_t frame = packed_row_ * static_cast<size_t>(height_);
  const bool packed = static_cast<size_t>(row_bytes_) == packed_row_;
  // A frame smaller than a format's signature: the input's first bytes are read ahead, enough to
  // tell a file that is not raw frames, and handed out as frames after.
  size_t lead_wanted = first && frame < kFormatProbeBytes ? kFormatProbeBytes : 0;
  if (lead_wanted) lead_.resize(lead_wanted);
  size_t lead_got = 0;
  size_t got = 0;
  while (got < frame) {
    if (!lead_wanted && lead_used_ < lead_.size()) {
      got += take_lead(dst, got, frame);
      continue;
    }
    if (!lead_wanted && lead_ended_) break;
    pollfd p[3] = {{fd_, POLLIN, 0}, {cancel_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(p, stop_fd_ >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      r.status = Status::Failed;
      r.error = errno;
      return r;
    }
    if (p[1].revents) {
      r.status = Status::Stopped;  // given up: nobody reads this
      return r;
    }
    if (stop_fd_ >= 0 && (p[2].revents & POLLIN)) {
      if ((r.signal = stop_request(stop_fd_)) != 0) {
        r.status = Status::Stopped;
        return r;
      }
    }
    if (!p[0].revents) continue;
    iovec iov[kMaxRowsPerRead];
    int count = 0;
    if (lead_wanted) {
      iov[count++] = {lead_.data() + lead_got, lead_wanted - lead_got};
    } else if (packed) {
      iov[count++] = {dst + got, frame - got};
    } else {
      size_t y = got / packed_row_, x = got % packed_row_;
      for (; y < static_cast<size_t>(height_) && count < kMaxRowsPerRead; ++y, x = 0)
        iov[count++] = {dst + y * row_bytes_ + x, packed_row_ - x};
    }
    const ssize_t n = readv(fd_, iov, count);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      r.status = Status::Failed;
      r.error = errno;
      return r;
    }
    if (lead_wanted) {
      lead_got += static_cast<size_t>(n);
      if (n > 0 && lead_got < lead_wanted) continue;
      lead_.resize(lead_got);
      lead_ended_ = n == 0;
      r.format = known_format(lead_.data(), lead_.size());
      lead_wanted = 0;
      continue;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < frame) {
    r.status = got ? Status::Short : Status::End;
    r.got = got;
    if (first && got && r.format.empty()) r.format = probe_format(dst, got);
    return r;
  }
  r.status = Status::Frame;
  // Before the clamp below, which would change the bytes of another format.
  if (first && lead_.empty()) r.format = probe_format(dst, frame);
  if (deep_) {
    for (int y = 0; y < height_; ++y)
      r.clamped |= clamp_to_host_white(reinterpret_cast<uint16_t*>(dst + y * row_bytes_),
                                       packed_row_ / 2);
  }
  return r;
}

}  // namespace zhost
