// QuickTime movie file writer: streams Hap frames and one-second PCM audio blocks into one
// mdat, then writes the moov atom tree at close.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "VIDEO/z_audio_mapping.h"
#include "utils/z_rational.h"

class Mov_Writer_Video {
 public:
  // Creates (or truncates) the file at `path` and writes its first 48 bytes at once. Both terms
  // of `fps` must be above 0. `fourcc` points at the four code bytes (no terminator needed).
  Mov_Writer_Video(const char* path, unsigned short width, unsigned short height,
                   unsigned char depth, ZRational fps, const char* fourcc,
                   unsigned int creation_time, float pixel_ratio, bool with_tc,
                   unsigned int tc_start_frame, bool drop_frame);
  // Closes a file that was not closed, leaving it unfinished (no moov).
  ~Mov_Writer_Video();

  Mov_Writer_Video(const Mov_Writer_Video&) = delete;
  Mov_Writer_Video& operator=(const Mov_Writer_Video&) = delete;

  // Declares the sound tracks, at most once, before any audio and before the first frame.
  // A track count of 0 declares nothing.
  void set_audio_tracks_properties(unsigned int track_count, unsigned int sample_rate,
                                   unsigned short bits_per_sample, unsigned int channels,
                                   bool is_float, ZAudioMapping mapping);
  // Appends one encoded frame (never empty) at the end of the mdat.
  void add_video_chunk(const unsigned char* data, unsigned int size);
  // Appends `count` interleaved sample frames of `track`, laid out as they will be stored.
  void add_audio_interleaved_for_track(const unsigned char* samples, unsigned long long count,
                                       unsigned int track);
  // Appends `count` sample frames given as one plane per channel.
  void add_audio_planar_for_track(unsigned char** planes, unsigned int plane_count,
                                  unsigned long long count, unsigned int track);
  // Repeats the last frame without writing its bytes again; false when there is none.
  bool clone_last_video_frame();
  // Finishes the movie: pads the audio, patches the mdat size, writes the moov, closes the file.
  void close();

  unsigned int get_duration_f() const { return frame_count_; }
  // Sample frames per track that the video's length calls for.
  unsigned long long get_nb_expected_sample() const;
  bool have_audio_tracks() const { return track_count_ > 0; }
  // True once an I/O failure or a failed close has made the writer unusable.
  bool is_failed() const { return failed_; }

 private:
  void write_header();
  void check_p_file() const;
  void check_usable() const;
  bool need_to_add_audio_reserved_buffer() const;
  void add_reserved_audio_buffer();
  void add_offset_size_frame(unsigned long long offset, unsigned int size);
  void check_index_track(unsigned int track) const;
  void add_internal_audio_buffer_for_track(unsigned int track);
  void set_internal_buffer_to_silence(std::vector<unsigned char>& buffer) const;
  void add_remain_internal_buffer();
  void fill_audio_track_if_need();
  std::vector<unsigned long long> get_offset_table_for_audio_track(unsigned int track,
                                                                   unsigned long long count) const;
  unsigned long long expected_samples_for(unsigned long long frames) const;
  void check_frame_fits(unsigned long long frames) const;
  void write_at_end(const void* data, unsigned long long length);
  template <class Step>
  void guarded(Step step);

  const char* path_;
  FILE* file_ = nullptr;
  unsigned short width_;
  unsigned short height_;
  unsigned char depth_;
  ZRational fps_;
  char fourcc_[4];
  unsigned int creation_time_;
  float pixel_ratio_;
  std::vector<unsigned long long> frame_offsets_;
  std::vector<unsigned int> frame_sizes_;
  unsigned int frame_count_ = 0;
  unsigned long long end_offset_ = 0;
  bool with_tc_;
  unsigned int tc_start_frame_;
  bool drop_frame_;
  unsigned long long tc_offset_ = 0;
  unsigned int track_count_ = 0;
  unsigned int sample_rate_ = 0;
  unsigned short bits_per_sample_ = 0;
  unsigned int channels_ = 0;
  bool is_float_ = false;
  ZAudioMapping mapping_ = ZAUDIO_MAPPING_DEFAULT;
  unsigned short bytes_per_sample_ = 0;
  unsigned long long reserved_blocks_ = 0;
  unsigned long long track_second_bytes_ = 0;
  unsigned long long block_bytes_ = 0;
  std::vector<unsigned long long> buffered_;
  std::vector<unsigned long long> next_block_;
  std::vector<unsigned long long> block_offsets_;
  std::vector<std::vector<unsigned char>> track_buffers_;
  std::vector<unsigned char> silent_block_;
  std::vector<unsigned char> scratch_;
  bool failed_ = false;
  std::string failure_;
};
