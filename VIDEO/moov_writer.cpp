// The moov atom.
#include "VIDEO/moov_writer.h"

#include <iostream>
#include <stdexcept>

// Builds the atom tree of a movie's moov in memory. The constructor settles the time base, hands
// out track IDs, then creates the movie header, the optional timecode track and the video track;
// sound tracks follow one by one through add_audio_track. Each step ends by handing the current
// child list to the base class. The declared number of sound tracks has to be reached before the
// size is asked for, because the track IDs and the movie header were fixed from that number.
Moov_Video_Writer::Moov_Video_Writer(ZRational const* fps, unsigned int creation_time,
                                     unsigned short width, unsigned short height,
                                     unsigned char depth, char const* fourcc,
                                     unsigned int frame_count,
                                     std::vector<unsigned long long> offsets,
                                     std::vector<unsigned int> sizes, float pixel_ratio,
                                     bool with_tc, unsigned int /*tc_start_frame*/,
                                     bool drop_frame, unsigned long long tc_offset,
                                     unsigned int audio_track_count)
    : Container_Writer("moov", ""),
      last_track_id_(1 + audio_track_count),
      audio_track_count_(audio_track_count),
      creation_time_(creation_time),
      fps_(*fps),
      frame_count_(frame_count) {
  // The movie's time base must hold frame_count x den in 32 bits; the fix-up announces changes.
  bool made_integer = false;
  // The rate is corrected in place before any child receives it, so the header and the tracks
  // share one time base.
  fix_mov_rational_for_duration(&fps_, frame_count_, &made_integer);

  // With two sound tracks, IDs 2 and 3 go to sound and 4 to the timecode. The increment has to
  // come before the movie header, which receives the last ID, and before the tracks that are given
  // the timecode's ID. A rate that is_supported_tc rejects leaves the movie without this track and
  // raises no error.
  if (with_tc && is_supported_tc(&fps_)) {
    ++last_track_id_;
    tc_track_id_ = last_track_id_;
    tc_ = std::make_unique<TRAK_TC_Writer>(tc_track_id_, creation_time_, frame_count_, &fps_,
                                           tc_offset, drop_frame);
  }
  mvhd_ = std::make_unique<MVHD_Writer>(creation_time_, frame_count_, &fps_, last_track_id_);
  video_ = std::make_unique<TRAK_Video_Writer>(creation_time_, width, height, depth, fourcc,
                                               frame_count_, &fps_, std::move(offsets),
                                               std::move(sizes), pixel_ratio,
                                               static_cast<int>(tc_track_id_));
  list_children();
}

Moov_Video_Writer::~Moov_Video_Writer() = default;

void Moov_Video_Writer::add_audio_track(unsigned short bits_per_sample, unsigned int sample_rate,
                                        unsigned int sample_count, unsigned short channels,
                                        std::vector<unsigned long long> offsets, bool is_float,
                                        ZAudioMapping mapping) {
  if (audio_added_ >= audio_track_count_)
    throw std::runtime_error("Not enough audio track set at start");
  const unsigned int track_id = 2 + audio_added_;
  audio_.push_back(std::make_unique<TRAK_Audio_Writer>(
      track_id, creation_time_, frame_count_, &fps_, bits_per_sample, sample_rate, sample_count,
      channels, std::move(offsets), static_cast<int>(tc_track_id_), is_float, mapping));
  ++audio_added_;
  list_children();
}

void Moov_Video_Writer::list_children() {
  // These raw pointers stay valid when audio_ grows, since only the owning unique_ptrs move, not
  // the tracks.
  std::vector<const Atom_Writer*> children = {mvhd_.get(), video_.get()};
  for (const auto& track : audio_) children.push_back(track.get());
  children.push_back(tc_.get());
  set_children(std::move(children));
}

unsigned long long Moov_Video_Writer::get_atom_size(bool* is64) const {
  if (audio_added_ != audio_track_count_)
    throw std::runtime_error("Not enough audio track created");
  return Container_Writer::get_atom_size(is64);
}

void Moov_Video_Writer::print_atom() const {
  print_atom_header();
  mvhd_->print_atom_header();
  video_->print_atom();
  for (const auto& track : audio_) track->print_atom();
  if (tc_) tc_->print_atom();
}
