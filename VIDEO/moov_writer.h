// Root of the moov atom tree: movie header, video track, sound tracks and the optional
// timecode track, with the movie's time base and track IDs.
#pragma once

#include <memory>
#include <vector>

#include "VIDEO/atom_writer.h"
#include "VIDEO/header_atoms.h"
#include "VIDEO/track_containers.h"
#include "VIDEO/z_audio_mapping.h"
#include "utils/z_rational.h"

class Moov_Video_Writer : public Container_Writer {
 public:
  Moov_Video_Writer(ZRational const* fps, unsigned int creation_time, unsigned short width,
                    unsigned short height, unsigned char depth, char const* fourcc,
                    unsigned int frame_count, std::vector<unsigned long long> offsets,
                    std::vector<unsigned int> sizes, float pixel_ratio, bool with_tc,
                    unsigned int tc_start_frame, bool drop_frame, unsigned long long tc_offset,
                    unsigned int audio_track_count);
  ~Moov_Video_Writer();

  // Appends the next of the declared sound tracks.
  void add_audio_track(unsigned short bits_per_sample, unsigned int sample_rate,
                       unsigned int sample_count, unsigned short channels,
                       std::vector<unsigned long long> offsets, bool is_float,
                       ZAudioMapping mapping);
  // Fails until every declared sound track was added.
  unsigned long long get_atom_size(bool* is64) const override;
  void print_atom() const;

  // The movie's time base after the duration fix-up.
  const ZRational& movie_fps() const { return fps_; }
  // 0xFFFFFFFF without a timecode track.
  unsigned int tc_track_id() const { return tc_track_id_; }

 private:
  // Write order: movie header, video track, sound tracks as added, timecode track last.
  void list_children();

  std::unique_ptr<MVHD_Writer> mvhd_;
  std::unique_ptr<TRAK_Video_Writer> video_;
  std::unique_ptr<TRAK_TC_Writer> tc_;
  std::vector<std::unique_ptr<TRAK_Audio_Writer>> audio_;
  unsigned int last_track_id_;
  unsigned int audio_track_count_;
  unsigned int tc_track_id_ = 0xFFFFFFFFu;
  unsigned int audio_added_ = 0;
  unsigned int creation_time_;
  ZRational fps_;
  unsigned int frame_count_;
};
