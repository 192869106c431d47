// The trak, mdia, minf and stbl containers of the video, timecode and sound tracks.
#pragma once

#include <memory>
#include <vector>

#include "VIDEO/atom_writer.h"
#include "VIDEO/header_atoms.h"
#include "VIDEO/media_atoms.h"
#include "VIDEO/sample_descriptions.h"
#include "VIDEO/sample_table_atoms.h"
#include "VIDEO/track_atoms.h"
#include "VIDEO/z_audio_mapping.h"
#include "utils/z_rational.h"

// Declares the container types for three kinds of track, nested as trak, mdia, minf and stbl. Each
// constructor takes the values for its whole subtree and hands the lower levels what they need, so
// an object is complete once constructed. The unique_ptr fields own the children while the base
// class is given raw pointers to them, so a field must not be reset or replaced afterwards. Owning
// the children this way also makes these types impossible to copy. The video sample table here is
// the one with an sdtp, which marks every frame as independent.
class STBL_Video_Writer : public Container_Writer {
 public:
  STBL_Video_Writer(unsigned short width, unsigned short height, unsigned char depth,
                    char const* fourcc, unsigned int frame_count, ZRational const* fps,
                    std::vector<unsigned long long> offsets, std::vector<unsigned int> sizes,
                    unsigned short display_width);

 private:
  std::unique_ptr<STSD_Writer> stsd_;
  std::unique_ptr<STTS_Writer> stts_;
  std::unique_ptr<SDTP_Writer> sdtp_;
  std::unique_ptr<STSC_Writer> stsc_;
  std::unique_ptr<STSZ_Writer> stsz_;
  std::unique_ptr<CO_Writer> co_;
};

// Sample table of a track with a single four-byte sample; it throws when frame_count is 0,
// although the number of samples does not depend on it.
class STBL_TC_Writer : public Container_Writer {
 public:
  STBL_TC_Writer(unsigned int frame_count, ZRational const* fps, unsigned long long tc_offset,
                 bool drop_frame);

 private:
  std::unique_ptr<STSD_Writer> stsd_;
  std::unique_ptr<STTS_Writer> stts_;
  std::unique_ptr<STSC_Writer> stsc_;
  std::unique_ptr<STSZ_Writer> stsz_;
  std::unique_ptr<CO_Writer> co_;
};

// Sample table for PCM sound, grouped in chunks of one second; it throws when sample_count is 0.
class STBL_Audio_Writer : public Container_Writer {
 public:
  STBL_Audio_Writer(unsigned short bits_per_sample, unsigned int sample_rate,
                    unsigned int sample_count, unsigned short channels,
                    std::vector<unsigned long long> offsets, bool is_float, ZAudioMapping mapping);

 private:
  std::unique_ptr<STSD_Writer> stsd_;
  std::unique_ptr<STTS_Audio_Writer> stts_;
  // Unlike the fixed STSC_Writer of the other tracks, this one can hold two entries, the second
  // for a shorter last chunk.
  std::unique_ptr<STSC_Audio_Writer> stsc_;
  // Stores one common size in place of a list, as all PCM samples of a track are equally long.
  std::unique_ptr<STSZ_Audio_Writer> stsz_;
  std::unique_ptr<CO_Writer> co_;
};

// Joins the video media header, the data handler, the data information and the sample table; the
// constructor arguments all go to stbl_.
class MINF_Video_Writer : public Container_Writer {
 public:
  MINF_Video_Writer(unsigned short width, unsigned short height, unsigned char depth,
                    char const* fourcc, unsigned int frame_count, ZRational const* fps,
                    std::vector<unsigned long long> offsets, std::vector<unsigned int> sizes,
                    unsigned short display_width);

 private:
  std::unique_ptr<VMHD_Writer> vmhd_;
  std::unique_ptr<HDLR_Media_Writer> hdlr_;
  std::unique_ptr<DINF_Writer> dinf_;
  std::unique_ptr<STBL_Video_Writer> stbl_;
};

// The general media header gmhd_ takes the place that vmhd_ and smhd_ have in the other two
// tracks.
class MINF_TC_Writer : public Container_Writer {
 public:
  MINF_TC_Writer(unsigned int frame_count, ZRational const* fps, unsigned long long tc_offset,
                 bool drop_frame);

 private:
  std::unique_ptr<GMHD_Writer> gmhd_;
  std::unique_ptr<HDLR_Media_Writer> hdlr_;
  std::unique_ptr<DINF_Writer> dinf_;
  std::unique_ptr<STBL_TC_Writer> stbl_;
};

// Media information for sound; sample_rate travels through it to stbl_, where it sets both the
// description and the chunk length.
class MINF_Audio_Writer : public Container_Writer {
 public:
  MINF_Audio_Writer(unsigned short bits_per_sample, unsigned int sample_rate,
                    unsigned int sample_count, unsigned short channels,
                    std::vector<unsigned long long> offsets, bool is_float, ZAudioMapping mapping);

 private:
  std::unique_ptr<SMHD_Writer> smhd_;
  std::unique_ptr<HDLR_Media_Writer> hdlr_;
  std::unique_ptr<DINF_Writer> dinf_;
  std::unique_ptr<STBL_Audio_Writer> stbl_;
};

// Adds the time base and the video handler above minf; creation_time goes to mdhd_ alone, while
// frame_count and fps go to both mdhd_ and minf_.
class MDIA_Video_Writer : public Container_Writer {
 public:
  MDIA_Video_Writer(unsigned int creation_time, unsigned short width, unsigned short height,
                    unsigned char depth, char const* fourcc, unsigned int frame_count,
                    ZRational const* fps, std::vector<unsigned long long> offsets,
                    std::vector<unsigned int> sizes, unsigned short display_width);

 private:
  std::unique_ptr<MDHD_Writer> mdhd_;
  // This handler tells what kind of media the track holds; the HDLR_Media_Writer one level down,
  // in minf, is the same type for all three tracks.
  std::unique_ptr<HDLR_Video_Writer> hdlr_;
  std::unique_ptr<MINF_Video_Writer> minf_;
};

// Media level of the timecode track; it shares MDHD_Writer with video because both are timed by
// frame rate.
class MDIA_TC_Writer : public Container_Writer {
 public:
  MDIA_TC_Writer(unsigned int creation_time, unsigned int frame_count, ZRational const* fps,
                 unsigned long long tc_offset, bool drop_frame);

 private:
  std::unique_ptr<MDHD_Writer> mdhd_;
  std::unique_ptr<HDLR_TC_Writer> hdlr_;
  std::unique_ptr<MINF_TC_Writer> minf_;
};

// Media level of the sound track; it takes no frame count or fps, as everything from here down is
// counted in samples.
class MDIA_Audio_Writer : public Container_Writer {
 public:
  MDIA_Audio_Writer(unsigned int creation_time, unsigned short bits_per_sample,
                    unsigned int sample_rate, unsigned int sample_count, unsigned short channels,
                    std::vector<unsigned long long> offsets, bool is_float, ZAudioMapping mapping);

 private:
  std::unique_ptr<MDHD_Audio_Writer> mdhd_;
  std::unique_ptr<HDLR_Audio_Writer> hdlr_;
  std::unique_ptr<MINF_Audio_Writer> minf_;
};

// The complete video track, always with track ID 1, which is why the constructor has no track_id
// parameter. It takes pixel_ratio and passes the display width derived from it to the lower
// levels.
class TRAK_Video_Writer : public Container_Writer {
 public:
  TRAK_Video_Writer(unsigned int creation_time, unsigned short width, unsigned short height,
                    unsigned char depth, char const* fourcc, unsigned int frame_count,
                    ZRational const* fps, std::vector<unsigned long long> offsets,
                    std::vector<unsigned int> sizes, float pixel_ratio, int tc_track_id);

 private:
  std::unique_ptr<TKHD_Writer> tkhd_;
  // Present only in the video track, as is load_.
  std::unique_ptr<TAPT_Writer> tapt_;
  std::unique_ptr<LOAD_Writer> load_;
  std::unique_ptr<EDTS_Writer> edts_;
  std::unique_ptr<TREF_Writer> tref_;  // null without a timecode track
  std::unique_ptr<MDIA_Video_Writer> mdia_;
};

// The timecode track that the video and sound tracks refer to through their tref_. tc_offset is
// the file position of its one sample, so it must be known before construction.
class TRAK_TC_Writer : public Container_Writer {
 public:
  TRAK_TC_Writer(unsigned int track_id, unsigned int creation_time, unsigned int frame_count,
                 ZRational const* fps, unsigned long long tc_offset, bool drop_frame);

 private:
  std::unique_ptr<TKHD_TC_Writer> tkhd_;
  std::unique_ptr<EDTS_Writer> edts_;
  std::unique_ptr<MDIA_TC_Writer> mdia_;
};

// The complete sound track. It needs the movie's frame_count and fps besides its own sample
// figures, because the track header and the edit list are built from the movie's timing.
class TRAK_Audio_Writer : public Container_Writer {
 public:
  TRAK_Audio_Writer(unsigned int track_id, unsigned int creation_time, unsigned int frame_count,
                    ZRational const* fps, unsigned short bits_per_sample,
                    unsigned int sample_rate, unsigned int sample_count, unsigned short channels,
                    std::vector<unsigned long long> offsets, int tc_track_id, bool is_float,
                    ZAudioMapping mapping);

 private:
  std::unique_ptr<TKHD_Audio_Writer> tkhd_;
  std::unique_ptr<EDTS_Writer> edts_;
  std::unique_ptr<TREF_Writer> tref_;  // null without a timecode track
  std::unique_ptr<MDIA_Audio_Writer> mdia_;
};

// Display width of a video track: the encoded width scaled by the pixel aspect ratio, rounded
// up to even; the encoded width when the ratio gives no usable 16-bit width.
unsigned short video_display_width(unsigned short width, float pixel_ratio);
