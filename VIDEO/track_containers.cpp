// Track containers: each builds its whole subtree in its constructor and is sized and written
// as its header followed by its children.
#include "VIDEO/track_containers.h"

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

// Assembles the atom tree of a video, timecode or sound track. A trak constructor creates its
// mdia, which creates its minf, which creates its stbl, so the arguments travel down the chain and
// the sample tables are filled at the bottom. Each level owns its children through unique_ptr
// fields and registers raw pointers to them with set_children, in the order they are to be
// written. An exception from a lower level leaves the whole chain unbuilt. The function below
// supplies the display width that the video track uses for both its aperture and its pixel aspect
// ratio.
unsigned short video_display_width(unsigned short width, float pixel_ratio) {
  // A ratio of exactly 1 returns the width untouched, so an odd width stays odd here, as it does
  // in the two fallbacks below.
  if (pixel_ratio == 1.0f) return width;
  const float scaled = std::round(static_cast<float>(width) * pixel_ratio);
  // A not-a-number or non-positive result keeps square pixels.
  if (!(scaled > 0.0f)) {
    std::cout << "WARNING : Video Track width_display <= 0 pour le pixel ratio : " << pixel_ratio
              << std::endl;
    return width;
  }
  // The aperture and pasp fields hold 16 bits: a wider display keeps square pixels too.
  if (scaled > 65534.0f) {
    std::cout << "WARNING : Video Track width_display > 65534 pour le pixel ratio : "
              << pixel_ratio << std::endl;
    return width;
  }
  // The value is already whole and at most 65534. Width 100 at ratio 1.25 gives 125, which becomes
  // 126. The bound is 65534 and not 65535 because an odd 65535 would go up to 65536 and wrap to 0
  // in the 16-bit result.
  unsigned int c = static_cast<unsigned int>(scaled);
  if (c & 1u) ++c;
  return static_cast<unsigned short>(c);
}

// ---- stbl ----

STBL_Video_Writer::STBL_Video_Writer(unsigned short width, unsigned short height,
                                     unsigned char depth, char const* fourcc,
                                     unsigned int frame_count, ZRational const* fps,
                                     std::vector<unsigned long long> offsets,
                                     std::vector<unsigned int> sizes,
                                     unsigned short display_width)
    : Container_Writer("stbl", "\t\t\t\t") {
  // An empty track is refused before any child atom is created.
  if (frame_count == 0) {
    std::cout << "STBL : Duration 0 invalid" << std::endl;
    throw std::runtime_error("STBL : Duration 0 for the file");
  }
  // The message copies exactly four characters, so fourcc must point to at least four readable
  // bytes even when the code is unsupported.
  if (!is_hap_fourcc(fourcc)) {
    std::cout << "STBL_Video Video Codec non supported for codec : " << std::string(fourcc, 4)
              << std::endl;
    throw std::runtime_error("STBL_Video, codec not supported");
  }
  // The vector holds plain Atom_Writer objects, so pushing a GAMA_Writer or PASP_Writer keeps only
  // its base part. That suffices because these classes add no fields of their own: their type and
  // payload were handed to the base in the constructor.
  std::vector<Atom_Writer> extensions;
  // The fraction counts in 65536ths: 0x3333 is 13107, and 13107 / 65536 is about 0.2.
  extensions.push_back(GAMA_Writer(2, 0x3333));  // gamma 2.2
  // The pixel ratio is stored as display width to encoded width: 2880 to 1920 stands for 1.5, and
  // equal widths stand for square pixels.
  extensions.push_back(PASP_Writer(display_width, width));
  const SampleDescription_Video description(width, height, depth, fourcc, std::move(extensions));
  // The cast takes the base part of the description, the form in which STSD_Writer accepts any
  // kind of description.
  stsd_ = std::make_unique<STSD_Writer>(Atom_Writer(description));
  stts_ = std::make_unique<STTS_Writer>(frame_count, fps, MOV_TYPE_TRAK_VIDEO);
  sdtp_ = std::make_unique<SDTP_Writer>(frame_count);
  // One frame per chunk means that offsets needs one entry per frame, in frame order, and sizes
  // likewise; both must have frame_count entries to match stts and sdtp.
  stsc_ = std::make_unique<STSC_Writer>();
  stsz_ = std::make_unique<STSZ_Writer>(std::move(sizes));
  co_ = std::make_unique<CO_Writer>(std::move(offsets));
  // The base receives raw pointers, so this call comes after all the fields have been set.
  set_children({stsd_.get(), stts_.get(), sdtp_.get(), stsc_.get(), stsz_.get(), co_.get()});
}

// Describes a track with one sample that lasts the whole movie: frame_count only sets its
// duration, while the chunk, size and offset tables have one entry each.
STBL_TC_Writer::STBL_TC_Writer(unsigned int frame_count, ZRational const* fps,
                               unsigned long long tc_offset, bool drop_frame)
    : Container_Writer("stbl", "\t\t\t\t") {
  if (frame_count == 0) {
    std::cout << "STBL TC : Duration 0 invalid" << std::endl;
    throw std::runtime_error("STBL TC : Duration 0 for the file");
  }
  const SampleDescription_Timecode description(fps, drop_frame);
  stsd_ = std::make_unique<STSD_Writer>(Atom_Writer(description));
  stts_ = std::make_unique<STTS_Writer>(frame_count, fps, MOV_TYPE_TRAK_TC);
  stsc_ = std::make_unique<STSC_Writer>();
  // Four bytes is the size of the start frame that MDAT_TC_Writer stores as its content.
  stsz_ = std::make_unique<STSZ_Writer>(std::vector<unsigned int>{4});
  // A chunk offset addresses sample data, so tc_offset must point at the four content bytes and
  // not at the header of their mdat.
  co_ = std::make_unique<CO_Writer>(std::vector<unsigned long long>{tc_offset});
  set_children({stsd_.get(), stts_.get(), stsc_.get(), stsz_.get(), co_.get()});
}

// A sample here is one sample frame, that is, one value for each channel; sample_count must be
// counted that way, since the size table multiplies by the channel count.
STBL_Audio_Writer::STBL_Audio_Writer(unsigned short bits_per_sample, unsigned int sample_rate,
                                     unsigned int sample_count, unsigned short channels,
                                     std::vector<unsigned long long> offsets, bool is_float,
                                     ZAudioMapping mapping)
    : Container_Writer("stbl", "\t\t\t\t") {
  if (sample_count == 0) {
    std::cout << "STBL : Nb samples 0 invalid" << std::endl;
    throw std::runtime_error("STBL : Duration 0 samples for the file");
  }
  const SampleDescription_Audio description(bits_per_sample, sample_rate, channels, is_float,
                                            mapping);
  stsd_ = std::make_unique<STSD_Writer>(Atom_Writer(description));
  stts_ = std::make_unique<STTS_Audio_Writer>(sample_count);
  // Passing the sample rate as the chunk length makes each chunk one second of sound. The caller
  // must lay out the data likewise and give one offset per chunk: 100000 samples at 48000 Hz need
  // three offsets, for 48000, 48000 and 4000 samples.
  stsc_ = std::make_unique<STSC_Audio_Writer>(sample_count, sample_rate);
  stsz_ = std::make_unique<STSZ_Audio_Writer>(sample_count, bits_per_sample, channels);
  co_ = std::make_unique<CO_Writer>(std::move(offsets));
  set_children({stsd_.get(), stts_.get(), stsc_.get(), stsz_.get(), co_.get()});
}

// ---- minf ----

MINF_Video_Writer::MINF_Video_Writer(unsigned short width, unsigned short height,
                                     unsigned char depth, char const* fourcc,
                                     unsigned int frame_count, ZRational const* fps,
                                     std::vector<unsigned long long> offsets,
                                     std::vector<unsigned int> sizes,
                                     unsigned short display_width)
    : Container_Writer("minf", "\t\t\t"),
      vmhd_(std::make_unique<VMHD_Writer>()),
      hdlr_(std::make_unique<HDLR_Media_Writer>()),
      dinf_(std::make_unique<DINF_Writer>()),
      stbl_(std::make_unique<STBL_Video_Writer>(width, height, depth, fourcc, frame_count, fps,
                                                std::move(offsets), std::move(sizes),
                                                display_width)) {
  // The second argument repeats the pointer to stbl_, the child that holds the sample tables; the
  // mdia and trak levels do the same with minf_ and mdia_.
  set_children({vmhd_.get(), hdlr_.get(), dinf_.get(), stbl_.get()}, stbl_.get());
}

// Differs from the video version in its gmhd media header, which replaces vmhd, and in a stbl that
// needs no codec, size list or picture dimensions.
MINF_TC_Writer::MINF_TC_Writer(unsigned int frame_count, ZRational const* fps,
                               unsigned long long tc_offset, bool drop_frame)
    : Container_Writer("minf", "\t\t\t"),
      gmhd_(std::make_unique<GMHD_Writer>()),
      hdlr_(std::make_unique<HDLR_Media_Writer>()),
      dinf_(std::make_unique<DINF_Writer>()),
      stbl_(std::make_unique<STBL_TC_Writer>(frame_count, fps, tc_offset, drop_frame)) {
  set_children({gmhd_.get(), hdlr_.get(), dinf_.get(), stbl_.get()}, stbl_.get());
}

// Uses smhd as the media header; offsets is moved on to the stbl, so the parameter must not be
// read after the initialisers.
MINF_Audio_Writer::MINF_Audio_Writer(unsigned short bits_per_sample, unsigned int sample_rate,
                                     unsigned int sample_count, unsigned short channels,
                                     std::vector<unsigned long long> offsets, bool is_float,
                                     ZAudioMapping mapping)
    : Container_Writer("minf", "\t\t\t"),
      smhd_(std::make_unique<SMHD_Writer>()),
      hdlr_(std::make_unique<HDLR_Media_Writer>()),
      dinf_(std::make_unique<DINF_Writer>()),
      stbl_(std::make_unique<STBL_Audio_Writer>(bits_per_sample, sample_rate, sample_count,
                                                channels, std::move(offsets), is_float,
                                                mapping)) {
  set_children({smhd_.get(), hdlr_.get(), dinf_.get(), stbl_.get()}, stbl_.get());
}

// ---- mdia ----

MDIA_Video_Writer::MDIA_Video_Writer(unsigned int creation_time, unsigned short width,
                                     unsigned short height, unsigned char depth,
                                     char const* fourcc, unsigned int frame_count,
                                     ZRational const* fps,
                                     std::vector<unsigned long long> offsets,
                                     std::vector<unsigned int> sizes,
                                     unsigned short display_width)
    : Container_Writer("mdia", "\t\t"),
      mdhd_(std::make_unique<MDHD_Writer>(creation_time, frame_count, fps)),
      hdlr_(std::make_unique<HDLR_Video_Writer>()),
      minf_(std::make_unique<MINF_Video_Writer>(width, height, depth, fourcc, frame_count, fps,
                                                std::move(offsets), std::move(sizes),
                                                display_width)) {
  set_children({mdhd_.get(), hdlr_.get(), minf_.get()}, minf_.get());
}

// mdhd_ gets the same frame count and rate as in the video track, so the single timecode sample is
// measured against the same duration.
MDIA_TC_Writer::MDIA_TC_Writer(unsigned int creation_time, unsigned int frame_count,
                               ZRational const* fps, unsigned long long tc_offset,
                               bool drop_frame)
    : Container_Writer("mdia", "\t\t"),
      mdhd_(std::make_unique<MDHD_Writer>(creation_time, frame_count, fps)),
      hdlr_(std::make_unique<HDLR_TC_Writer>()),
      minf_(std::make_unique<MINF_TC_Writer>(frame_count, fps, tc_offset, drop_frame)) {
  set_children({mdhd_.get(), hdlr_.get(), minf_.get()}, minf_.get());
}

// Sound is timed in samples: mdhd_ receives the sample count and sample rate where the video and
// timecode versions pass the frame count and fps.
MDIA_Audio_Writer::MDIA_Audio_Writer(unsigned int creation_time, unsigned short bits_per_sample,
                                     unsigned int sample_rate, unsigned int sample_count,
                                     unsigned short channels,
                                     std::vector<unsigned long long> offsets, bool is_float,
                                     ZAudioMapping mapping)
    : Container_Writer("mdia", "\t\t"),
      mdhd_(std::make_unique<MDHD_Audio_Writer>(creation_time, sample_count, sample_rate)),
      hdlr_(std::make_unique<HDLR_Audio_Writer>()),
      minf_(std::make_unique<MINF_Audio_Writer>(bits_per_sample, sample_rate, sample_count,
                                                channels, std::move(offsets), is_float,
                                                mapping)) {
  set_children({mdhd_.get(), hdlr_.get(), minf_.get()}, minf_.get());
}

// ---- trak ----

TRAK_Video_Writer::TRAK_Video_Writer(unsigned int creation_time, unsigned short width,
                                     unsigned short height, unsigned char depth,
                                     char const* fourcc, unsigned int frame_count,
                                     ZRational const* fps,
                                     std::vector<unsigned long long> offsets,
                                     std::vector<unsigned int> sizes, float pixel_ratio,
                                     int tc_track_id)
    : Container_Writer("trak", "\t") {
  // Computed once, before the children, so that tapt_ and the pasp extension deep inside mdia_
  // carry the same width.
  const unsigned short display_width = video_display_width(width, pixel_ratio);
  // The video track has the fixed track ID 1. The encoded width goes in here, not the display
  // width.
  tkhd_ = std::make_unique<TKHD_Writer>(creation_time, frame_count, fps, 1, width, height, false);
  tapt_ = std::make_unique<TAPT_Writer>(width, height, display_width);
  load_ = std::make_unique<LOAD_Writer>();
  edts_ = std::make_unique<EDTS_Writer>(frame_count, fps);
  // ID 1 is the video track itself, so a timecode track has a higher one; any value up to 1 means
  // there is none, and tref_ stays null.
  if (tc_track_id > 1) tref_ = std::make_unique<TREF_Writer>(tc_track_id);
  mdia_ = std::make_unique<MDIA_Video_Writer>(creation_time, width, height, depth, fourcc,
                                              frame_count, fps, std::move(offsets),
                                              std::move(sizes), display_width);
  // tref_ may be null in this list, so set_children has to accept null entries.
  set_children({tkhd_.get(), tapt_.get(), load_.get(), edts_.get(), tref_.get(), mdia_.get()},
               mdia_.get());
}

// The timecode track carries no tref itself; the other tracks point to it, so track_id must equal
// the tc_track_id given to them and be above 1.
TRAK_TC_Writer::TRAK_TC_Writer(unsigned int track_id, unsigned int creation_time,
                               unsigned int frame_count, ZRational const* fps,
                               unsigned long long tc_offset, bool drop_frame)
    : Container_Writer("trak", "\t"),
      tkhd_(std::make_unique<TKHD_TC_Writer>(creation_time, frame_count, fps, track_id)),
      edts_(std::make_unique<EDTS_Writer>(frame_count, fps)),
      mdia_(std::make_unique<MDIA_TC_Writer>(creation_time, frame_count, fps, tc_offset,
                                             drop_frame)) {
  set_children({tkhd_.get(), edts_.get(), mdia_.get()}, mdia_.get());
}

// Two clocks meet here: tkhd_ and edts_ take the movie length in frames, mdia_ the sound length in
// samples. For ten seconds at 25 fps and 48000 Hz the caller passes 250 frames and 480000 samples.
TRAK_Audio_Writer::TRAK_Audio_Writer(unsigned int track_id, unsigned int creation_time,
                                     unsigned int frame_count, ZRational const* fps,
                                     unsigned short bits_per_sample, unsigned int sample_rate,
                                     unsigned int sample_count, unsigned short channels,
                                     std::vector<unsigned long long> offsets, int tc_track_id,
                                     bool is_float, ZAudioMapping mapping)
    : Container_Writer("trak", "\t") {
  tkhd_ = std::make_unique<TKHD_Audio_Writer>(creation_time, frame_count, fps, track_id);
  edts_ = std::make_unique<EDTS_Writer>(frame_count, fps);
  // Same rule as for video: only an ID above 1 produces a reference to the timecode track.
  if (tc_track_id > 1) tref_ = std::make_unique<TREF_Writer>(tc_track_id);
  mdia_ = std::make_unique<MDIA_Audio_Writer>(creation_time, bits_per_sample, sample_rate,
                                              sample_count, channels, std::move(offsets),
                                              is_float, mapping);
  set_children({tkhd_.get(), edts_.get(), tref_.get(), mdia_.get()}, mdia_.get());
}

