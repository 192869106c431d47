// The Hap movie encoder: slots in turn, one worker per busy slot, frames written in order.
#include "encoder/HAP_Mov_Encoder.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <system_error>

#include "VIDEO/mov_writer_hl.h"
#include "encoder/hap_enc_cpu.h"
#include "platform/cpu_count.h"

namespace {

unsigned int g_test_cores = 0;  // tests only; 0 = ask the system

// Rethrowing is the only portable way to read the text of a stored exception. error must not be
// null.
std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

// Defined here, where hap_enc_cpu_delete is declared, because the header only forward-declares
// hap_enc_cpu.
void HAP_Mov_Encoder::Slot_Deleter::operator()(hap_enc_cpu* enc) const { hap_enc_cpu_delete(enc); }

void HAP_Mov_Encoder::set_logical_cores_for_tests(unsigned int n) { g_test_cores = n; }

HAP_Mov_Encoder::HAP_Mov_Encoder(const char* path, unsigned short width, unsigned short height,
                                 unsigned char depth, ZRational fps, unsigned int creation_time,
                                 unsigned short chunk_count, bool timecode,
                                 unsigned int timecode_start, bool drop_frame, float pixel_aspect,
                                 unsigned char codec, HapThreadingMethod threading,
                                 unsigned char quality, bool no_writer, int simd_flags)
    : quality_(quality < 1 ? 1 : quality > 3 ? 3 : quality), no_writer_(no_writer) {
  // Movie codec number -> last byte of the sample-description code, and the Hap variant.
  static const char kFourthByte[6] = {'A', '1', '5', 'Y', 'M', '7'};
  static const unsigned kHapCodec[6] = {4, 0, 1, 2, 3, 5};
  // Checked before the tables are indexed and before the writer is created, so an unsupported
  // codec leaves no movie file behind.
  if (codec > 5) throw std::runtime_error("Unsupported HAP Codec");
  // Four characters without a terminator: codec 3 gives HapY and Hap variant 2.
  char fourcc[4] = {'H', 'a', 'p', kFourthByte[codec]};

  if (!no_writer_)
    writer_.reset(new Mov_Writer_Video(path, width, height, depth, fps, fourcc, creation_time,
                                       pixel_aspect, timecode, timecode_start, drop_frame));

  if (threading == HapThreadingSingle) {
    slot_count_ = 1;
    deferred_ = false;
  } else {
    // The count is at least 1, which the ring arithmetic and the modulo in prepare_copies_ahead
    // rely on.
    slot_count_ = get_number_of_logical_cores();
    if (slot_count_ > kMaxSlots) slot_count_ = kMaxSlots;
    deferred_ = true;
  }
  for (unsigned i = 0; i < slot_count_; ++i) {
    encoders_[i].reset(hap_enc_cpu_create(width, height, chunk_count,
                                          static_cast<HAPCodec>(kHapCodec[codec]), quality_,
                                          deferred_, simd_flags, false));
    if (!encoders_[i]) throw std::runtime_error("fail to init cpu encoding");
  }
}

HAP_Mov_Encoder::~HAP_Mov_Encoder() {
  // No worker may outlive the buffers it writes into.
  join_all_noexcept();
  writer_.reset();
  for (unsigned i = 0; i < kMaxSlots; ++i) encoders_[i].reset();
}

// Walks all kMaxSlots places and tests joinable rather than busy_, because an idle slot may still
// hold a thread from prepare_copies_ahead. Destroying a joinable std::thread would end the
// process.
void HAP_Mov_Encoder::join_all_noexcept() noexcept {
  for (unsigned i = 0; i < kMaxSlots; ++i) {
    if (workers_[i].joinable()) {
      try {
        workers_[i].join();
      } catch (...) {
        // join only fails on a thread that is not joinable or on itself; neither happens here.
      }
    }
    worker_errors_[i] = nullptr;
    busy_[i] = false;
  }
}

// Falls back from the available processors to the installed ones, and then to 1, when a count
// comes back as 0.
unsigned int HAP_Mov_Encoder::get_number_of_logical_cores() {
  if (g_test_cores != 0) return g_test_cores;
  unsigned int n = zsys_available_cpus();
  if (n == 0) n = zsys_installed_cpus();
  return n == 0 ? 1 : n;
}

void HAP_Mov_Encoder::increment_next_frame_index() {
  ++next_slot_;
  if (next_slot_ >= slot_count_) next_slot_ = 0;
}

void HAP_Mov_Encoder::set_audio_tracks_properties(unsigned int track_count,
                                                  unsigned int sample_rate,
                                                  unsigned short bits_per_sample,
                                                  unsigned int channels, bool is_float,
                                                  ZAudioMapping mapping) {
  // Without a writer the audio calls are silently ignored, so a caller can run the same sequence
  // in both modes.
  if (!writer_) return;
  writer_->set_audio_tracks_properties(track_count, sample_rate, bits_per_sample, channels,
                                       is_float, mapping);
}

void HAP_Mov_Encoder::add_audio_interleaved_for_track(unsigned char* samples,
                                                      unsigned long long sample_frames,
                                                      unsigned int track) {
  if (!writer_) return;
  writer_->add_audio_interleaved_for_track(samples, sample_frames, track);
}

void HAP_Mov_Encoder::add_audio_planar_for_track(unsigned char** planes, unsigned int plane_count,
                                                 unsigned long long sample_frames,
                                                 unsigned int track) {
  if (!writer_) return;
  writer_->add_audio_planar_for_track(planes, plane_count, sample_frames, track);
}

void HAP_Mov_Encoder::init_encodeur(DxtEnc_PixFmt pix_fmt, unsigned short depth,
                                    DxtEncPaddingMode padding, unsigned int thread_count) {
  // All slots are checked before the first is opened, so a refusal leaves every context as it was.
  // After a successful flush no slot is busy and the call is accepted again.
  for (unsigned i = 0; i < slot_count_; ++i)
    if (busy_[i]) throw std::runtime_error("Encoders must be opened before the first frame");
  for (unsigned i = 0; i < slot_count_; ++i)
    hap_enc_cpu_init_main_enc(encoders_[i].get(), pix_fmt, depth, padding, thread_count);
}

void HAP_Mov_Encoder::init_supp_encodeur(DxtEnc_PixFmt pix_fmt, unsigned short depth,
                                         DxtEncPaddingMode padding, unsigned int thread_count,
                                         unsigned char index) {
  for (unsigned i = 0; i < slot_count_; ++i)
    if (busy_[i]) throw std::runtime_error("Encoders must be opened before the first frame");
  for (unsigned i = 0; i < slot_count_; ++i)
    hap_enc_cpu_init_supp_enc(encoders_[i].get(), pix_fmt, depth, padding, thread_count, index);
}

void HAP_Mov_Encoder::check_not_failed() const {
  if (failed_)
    throw std::runtime_error("A frame was lost, the movie cannot be finished : " + failure_);
}

// Keeps the text of the first failure for later messages, but rethrows the error it was given with
// its own type.
void HAP_Mov_Encoder::fail_and_rethrow(std::exception_ptr error) {
  if (!failed_) {
    failed_ = true;
    failure_ = message_of(error);
  }
  std::rethrow_exception(error);
}

void HAP_Mov_Encoder::retire_slot(unsigned int slot) {
  // The join comes first: until it returns, the worker may still be writing the error slot and the
  // frame that are read below.
  if (workers_[slot].joinable()) workers_[slot].join();
  // The slot is made idle before anything can throw, so neither a worker error nor a writer error
  // leaves it busy or reports the same error twice.
  busy_[slot] = false;
  std::exception_ptr error = worker_errors_[slot];
  worker_errors_[slot] = nullptr;
  if (error) std::rethrow_exception(error);

  unsigned char* data = nullptr;
  unsigned int size = 0;
  hap_enc_cpu_get_hap_frame(encoders_[slot].get(), &data, &size);
  if (size == 0) {
    // Nothing to write for this slot: the movie goes on with the later frames.
    printf("WARNING : Empty hap frame queue 1\n");
    return;
  }
  if (writer_) writer_->add_video_chunk(data, size);
}

void HAP_Mov_Encoder::prepare_copies_ahead(long stride) {
  // Only the first round of slots meets fresh copy buffers; later rounds reuse them.
  if (!deferred_ || frames_submitted_ >= slot_count_) return;
  // Frame 0 prepares up to eight slots at once, and each later frame adds the one eight places
  // ahead. With 16 slots, frame 0 takes slots 1 to 8 and frame 1 takes slot 9. With 4 slots, frame
  // 0 takes 1 to 3 and later ranges are empty.
  const unsigned long long first = frames_submitted_ == 0 ? 1 : frames_submitted_ + kCopiesAhead;
  const unsigned long long last = std::min<unsigned long long>(frames_submitted_ + kCopiesAhead,
                                                               slot_count_ - 1);
  for (unsigned long long n = first; n <= last; ++n) {
    // next_slot_ belongs to frame frames_submitted_, so frame n lies n - frames_submitted_ places
    // further round the ring.
    const unsigned slot = static_cast<unsigned>((next_slot_ + n - frames_submitted_) % slot_count_);
    // Assigning to a std::thread that is still joinable would end the process, so occupied places
    // are skipped.
    if (busy_[slot] || workers_[slot].joinable()) continue;
    hap_enc_cpu* enc = encoders_[slot].get();
    // Without a thread the hand-over simply touches the pages itself.
    try {
      workers_[slot] = std::thread([enc, stride] { hap_enc_cpu_prepare_copy(enc, stride); });
    } catch (const std::system_error&) {
    }
  }
}

// Reusing a slot first collects the frame it held, which is the oldest one pending. That keeps the
// file in submission order and limits the frames in flight: with 4 slots, frame 4 waits for frame
// 0 and writes it. With a single slot, each call collects the frame before it.
void HAP_Mov_Encoder::add_packed_buffer(unsigned char* frame, long stride, unsigned char index) {
  // Refused before anything moves: no slot changes and the movie goes on with later frames.
  if (index > 2) throw std::runtime_error("Invalid encodeur index");
  check_not_failed();
  const unsigned slot = next_slot_;
  try {
    if (busy_[slot]) retire_slot(slot);
    else if (workers_[slot].joinable()) workers_[slot].join();  // its copy buffer is ready
    prepare_copies_ahead(stride);
    hap_enc_cpu* enc = encoders_[slot].get();
    // Must follow the join above, because the earlier thread of this slot works on the same frame
    // encoder.
    hap_enc_cpu_add_packed_buffer(enc, frame, stride, index);

    // Points into a member array, so the address stays valid while the worker runs; the destructor
    // joins the workers before the array goes away.
    std::exception_ptr* error = &worker_errors_[slot];
    *error = nullptr;
    // The number and the hook are copied for the worker, since this thread goes on to change
    // frames_submitted_ while the worker runs.
    const unsigned long long number = frames_submitted_;
    Worker_Hook hook = worker_hook_;
    void* hook_ctx = worker_hook_ctx_;
    // The worker touches its own frame encoder and error slot alone; the join orders the rest.
    workers_[slot] = std::thread([enc, error, number, hook, hook_ctx]() {
      // An exception leaving a thread function would end the process, so it is stored and rethrown
      // by retire_slot on the calling thread.
      try {
        if (hook && !hook(hook_ctx, number)) {
          // Marks the frame as empty, which retire_slot reports with a warning instead of writing
          // a chunk.
          enc->output.used = 0;
          return;
        }
        hap_enc_cpu_process(enc);
      } catch (...) {
        *error = std::current_exception();
      }
    });
    // Set only once the thread exists. If starting it throws, the slot stays idle and the failure
    // is recorded below.
    busy_[slot] = true;
  } catch (...) {
    fail_and_rethrow(std::current_exception());
  }
  // Reached only on success, so the frame number and the slot advance together.
  ++frames_submitted_;
  increment_next_frame_index();
}

void HAP_Mov_Encoder::flush_frames() {
  // Join every busy slot, oldest frame first; after a failure the rest is joined and dropped.
  std::exception_ptr first;
  // Starting at next_slot_ gives the oldest frame first. With 4 slots and 6 frames it is 2, and
  // the visits collect frames 2, 3, 4 and 5. A full turn brings next_slot_ back to where it began.
  for (unsigned n = 0; n < slot_count_; ++n) {
    const unsigned slot = next_slot_;
    if (busy_[slot]) {
      if (failed_ || first) {
        // The frame is dropped even if it encoded well, because writing it after a lost one would
        // leave a gap in the movie.
        if (workers_[slot].joinable()) workers_[slot].join();
        worker_errors_[slot] = nullptr;
        busy_[slot] = false;
      } else {
        try {
          retire_slot(slot);
        } catch (...) {
          first = std::current_exception();
        }
      }
    }
    increment_next_frame_index();
  }
  // Thrown only after the loop, so no worker is still encoding a frame when the caller sees the
  // error.
  if (first) fail_and_rethrow(first);
  // Also reports a failure from an earlier call when nothing was pending this time.
  check_not_failed();
}

void HAP_Mov_Encoder::close() {
  // Throws if a frame was lost, in which case the writer is not closed and the file stays
  // unfinished.
  flush_frames();
  if (writer_) writer_->close();
}

void HAP_Mov_Encoder::close_no_raise() {
  if (!writer_) return;
  try {
    // Finishing the file while frames are pending or lost would make it look whole.
    check_not_failed();
    // Pending frames are refused rather than joined here. The exception is caught below and
    // printed, and the writer stays open.
    for (unsigned i = 0; i < slot_count_; ++i)
      if (busy_[i]) throw std::runtime_error("Frames still pending, flush first");
    writer_->close();
  } catch (const std::bad_alloc& e) {
    printf("Close : Memory error%s\n", e.what());
  } catch (const std::runtime_error& e) {
    printf("close : Runtime error%s\n", e.what());
  }
}
