// The Hap movie encoder: a ring of frame-encoder slots, one worker thread per busy slot, finished
// frames written to the movie strictly in submission order, audio passed straight to the writer.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "VIDEO/z_audio_mapping.h"
#include "dxtenc/dxtenc.h"
#include "utils/z_rational.h"

struct hap_enc_cpu;
class Mov_Writer_Video;

// Frame threading: 1 one slot compressing on the submitting thread; 2, and any other value, one
// slot per logical processor (at most 128), each compressing on its own worker thread. A fixed
// underlying type, since every other value is valid too.
enum HapThreadingMethod : int {
  HapThreadingAuto = 0,
  HapThreadingSingle = 1,
  HapThreadingPerCore = 2
};

class HAP_Mov_Encoder {
 public:
  static const unsigned kMaxSlots = 128;

  // Creates the movie file at once (unless no_writer) and one frame encoder per slot.
  // Throws std::runtime_error ("Unsupported HAP Codec", "fail to init cpu encoding", the
  // writer's failures) or std::bad_alloc.
  HAP_Mov_Encoder(const char* path, unsigned short width, unsigned short height, unsigned char depth,
                  ZRational fps, unsigned int creation_time, unsigned short chunk_count,
                  bool timecode, unsigned int timecode_start, bool drop_frame, float pixel_aspect,
                  unsigned char codec, HapThreadingMethod threading, unsigned char quality,
                  bool no_writer, int simd_flags);
  // Joins every worker still running before anything is freed. A movie that was not closed stays
  // unfinished on disk (no moov).
  ~HAP_Mov_Encoder();

  HAP_Mov_Encoder(const HAP_Mov_Encoder&) = delete;
  HAP_Mov_Encoder& operator=(const HAP_Mov_Encoder&) = delete;

  void set_audio_tracks_properties(unsigned int track_count, unsigned int sample_rate,
                                   unsigned short bits_per_sample, unsigned int channels,
                                   bool is_float, ZAudioMapping mapping);

  // Opens texture-encoder context 0 (init_encodeur) or 1/2 (init_supp_encodeur) of every slot.
  void init_encodeur(DxtEnc_PixFmt pix_fmt, unsigned short depth, DxtEncPaddingMode padding,
                     unsigned int thread_count);
  void init_supp_encodeur(DxtEnc_PixFmt pix_fmt, unsigned short depth, DxtEncPaddingMode padding,
                          unsigned int thread_count, unsigned char index);

  // Submits one frame (packed pixels, row stride in bytes, context index 0..2). The frame is no
  // longer needed when this returns. A context index above 2 is refused ("Invalid encodeur
  // index") before anything changes. Any other failure here, in a worker, or while writing an
  // earlier frame loses a frame: it is thrown, and every later frame, flush and close throws too.
  // A slot whose collected frame is empty prints a warning and writes nothing.
  void add_packed_buffer(unsigned char* frame, long stride, unsigned char index);

  void add_audio_interleaved_for_track(unsigned char* samples, unsigned long long sample_frames,
                                       unsigned int track);
  void add_audio_planar_for_track(unsigned char** planes, unsigned int plane_count,
                                  unsigned long long sample_frames, unsigned int track);

  // Joins every pending worker in submission order and writes its frame. Every busy slot is
  // joined even when one fails; the first failure is then thrown.
  void flush_frames();
  // Flushes, then finishes the file. Throws when any frame was lost.
  void close();
  // Finishes the file without flushing; failures are printed, never thrown.
  void close_no_raise();

  bool is_valid_resolution() { return true; }
  unsigned int get_number_of_logical_cores();
  void increment_next_frame_index();

  unsigned int get_slot_count() const { return slot_count_; }
  bool is_deferred() const { return deferred_; }
  // True once a frame was lost; the movie can no longer be finished.
  bool has_failed() const { return failed_; }

  // Tests: a hook run on the worker thread before each frame's processing, with the frame's
  // submission number (from 0). Whatever it throws is handled like a failure of the encoding
  // itself; it may also sleep to make workers finish out of order. Returning false skips the
  // frame's processing and leaves the slot's Hap frame empty. Set before submitting.
  typedef bool (*Worker_Hook)(void* ctx, unsigned long long frame_number);
  void set_worker_hook_for_tests(Worker_Hook hook, void* ctx) {
    worker_hook_ = hook;
    worker_hook_ctx_ = ctx;
  }
  // Tests: pretend the machine has n logical processors (0 restores the real count). Process-wide;
  // read when an encoder is constructed.
  static void set_logical_cores_for_tests(unsigned int n);

 private:
  struct Slot_Deleter {
    void operator()(hap_enc_cpu* enc) const;
  };

  void check_not_failed() const;
  [[noreturn]] void fail_and_rethrow(std::exception_ptr error);
  // Joins the slot's worker, writes its frame and makes the slot idle. Throws the worker's or the
  // writer's failure (the slot is idle either way).
  void retire_slot(unsigned int slot);
  void join_all_noexcept() noexcept;
  // In the first round of slots, touches the copy buffers of the slots a few frames ahead on
  // threads of their own (kept in the slots' worker places until the slot's frame comes), so
  // the submitting thread never waits for fresh pages.
  void prepare_copies_ahead(long stride);
  static const unsigned kCopiesAhead = 8;

  std::unique_ptr<Mov_Writer_Video> writer_;
  unsigned char quality_ = 1;
  bool no_writer_ = false;
  bool deferred_ = false;
  unsigned int slot_count_ = 0;
  std::unique_ptr<hap_enc_cpu, Slot_Deleter> encoders_[kMaxSlots];
  std::thread workers_[kMaxSlots];
  bool busy_[kMaxSlots] = {};
  // A worker's exception, kept until its slot is joined.
  std::exception_ptr worker_errors_[kMaxSlots];
  unsigned int next_slot_ = 0;
  unsigned long long frames_submitted_ = 0;
  bool failed_ = false;
  std::string failure_;
  Worker_Hook worker_hook_ = nullptr;
  void* worker_hook_ctx_ = nullptr;
};
