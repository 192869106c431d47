// QuickTime movie file writer.
#include "VIDEO/mov_writer_hl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "VIDEO/moov_writer.h"
#include "VIDEO/track_atoms.h"
#include "utils/byte_order.h"
#include "utils/file_io.h"

namespace {

// Streams a QuickTime movie: a fixed header, then encoded frames and one-second sound blocks in
// one mdat, and the moov index at close. Sound is gathered per track in memory; room for one
// second of every track is reserved in the file as silence and overwritten once a track's second
// is stored. end_offset_ mirrors the end of the mdat, and appends rely on the stream standing
// there, so each patch seeks back to the end. Sound tracks are declared before their samples
// arrive, and close comes last. An I/O failure disables the writer for good.
constexpr unsigned int k_max_audio_tracks = 64;
constexpr unsigned long long k_max_u32 = 0xFFFFFFFFull;
// The mdat follows the 32-byte ftyp. Its 64-bit size comes after 4 bytes of size marker and 4 of
// type, at 32 + 8 = 40, and the payload starts at 48.
constexpr unsigned long long k_mdat_start = 32;
constexpr unsigned long long k_mdat_size_field = 40;
constexpr unsigned long long k_header_size = 48;

}  // namespace

Mov_Writer_Video::Mov_Writer_Video(const char* path, unsigned short width, unsigned short height,
                                   unsigned char depth, ZRational fps, const char* fourcc,
                                   unsigned int creation_time, float pixel_ratio, bool with_tc,
                                   unsigned int tc_start_frame, bool drop_frame)
    : path_(path),
      width_(width),
      height_(height),
      depth_(depth),
      fps_(fps),
      creation_time_(creation_time),
      pixel_ratio_(pixel_ratio),
      with_tc_(with_tc),
      tc_start_frame_(with_tc ? tc_start_frame : 0),
      drop_frame_(with_tc ? drop_frame : false) {
  // The block reservation divides by the time scale for every frame, and a zero frame
  // duration would give a movie without length.
  if (fps.num == 0 || fps.den == 0) {
    std::ostringstream msg;
    msg << "Invalid frame rate : " << fps.num << "/" << fps.den;
    throw std::runtime_error(msg.str());
  }
  std::memcpy(fourcc_, fourcc, 4);
  write_header();
}

Mov_Writer_Video::~Mov_Writer_Video() {
  // An unfinished file keeps its header and media data, mdat size 0 and no moov.
  if (file_) std::fclose(file_);
}

void Mov_Writer_Video::write_header() {
  open_file_for_binary_write(path_, &file_);
  // ftyp (32 bytes), then an mdat header in the 64-bit form whose size is patched at close.
  static const unsigned char k_header[k_header_size] = {
      0x00, 0x00, 0x00, 0x20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0x20, 0x05, 0x03, 0x00,
      'q',  't',  ' ',  ' ',  0,   0,   0,   0,   0,   0,   0,   0,   0,    0,    0,    0,
      0x00, 0x00, 0x00, 0x01, 'm', 'd', 'a', 't', 0,   0,   0,   0,   0,    0,    0,    0};
  try {
    write_buffer_to_file_obj(file_, k_header, k_header_size);
  } catch (...) {
    // The destructor does not run when the constructor throws, so the handle has to be closed
    // here.
    std::fclose(file_);
    file_ = nullptr;
    throw;
  }
  end_offset_ = k_header_size;
}

void Mov_Writer_Video::check_p_file() const {
  if (!file_) throw std::runtime_error("Invalid file pointer");
}

void Mov_Writer_Video::check_usable() const {
  if (failed_)
    throw std::runtime_error("Movie writer unusable after an earlier failure : " + failure_);
}

// Records the message of a failed step for check_usable, then rethrows. Callers check their
// arguments before entering, so a refused argument leaves the writer usable.
template <class Step>
void Mov_Writer_Video::guarded(Step step) {
  // After a failed write or seek the stream position is unknown (possibly inside an audio
  // block), so the writer refuses all further work.
  try {
    step();
  } catch (const std::exception& e) {
    failed_ = true;
    failure_ = e.what();
    throw;
  } catch (...) {
    failed_ = true;
    failure_ = "unknown failure";
    throw;
  }
}

void Mov_Writer_Video::write_at_end(const void* data, unsigned long long length) {
  write_buffer_to_file_obj(file_, data, length);
  end_offset_ += length;
}

// Turns frames into seconds, then into sample frames rounded to the nearest: 100 frames at
// 30000/1001 and 48000 Hz give 100 x 1001 / 30000 x 48000 = 160160. Without sound tracks the rate
// is 0 and so is the result.
unsigned long long Mov_Writer_Video::expected_samples_for(unsigned long long frames) const {
  if (frames == 0 || sample_rate_ == 0) return 0;
  const double fps = static_cast<double>(fps_.num) / static_cast<double>(fps_.den);
  return static_cast<unsigned long long>(
      std::round(static_cast<double>(frames) / fps * static_cast<double>(sample_rate_)));
}

unsigned long long Mov_Writer_Video::get_nb_expected_sample() const {
  return expected_samples_for(frame_count_);
}

// Takes a 64-bit count so that callers can pass frame_count_ + 1 without wrapping at 4294967295.
// At 25 fps and 48000 Hz a frame needs 1920 samples, so 2236962 frames pass (4294967040 samples)
// and one more is refused.
void Mov_Writer_Video::check_frame_fits(unsigned long long frames) const {
  if (frames > k_max_u32) throw std::runtime_error("Too many video frames (max 4294967295)");
  if (track_count_ == 0) return;
  // The sound tracks' sample counts are 32-bit fields of the moov.
  const unsigned long long samples = expected_samples_for(frames);
  if (samples > k_max_u32) {
    std::ostringstream msg;
    msg << "Movie too long for its sound tracks : " << frames << " frames need " << samples
        << " sample frames per track (max 4294967295)";
    throw std::runtime_error(msg.str());
  }
}

// Validates the values and allocates the buffers before changing members for good, so a refused
// declaration leaves the writer as it was and can be tried again.
void Mov_Writer_Video::set_audio_tracks_properties(unsigned int track_count,
                                                   unsigned int sample_rate,
                                                   unsigned short bits_per_sample,
                                                   unsigned int channels, bool is_float,
                                                   ZAudioMapping mapping) {
  check_usable();
  check_p_file();
  if (track_count_ > 0) throw std::runtime_error("Set audio tracks call multiple times");
  if (track_count == 0) return;
  if (track_count > k_max_audio_tracks)
    throw std::runtime_error("Unsupported audio track count (max 64 supported)");
  if (sample_rate == 0) throw std::runtime_error("Invalid 0 frequency");
  if (channels == 0) throw std::runtime_error("Invalid 0 nb channels by track");
  if (is_float) {
    if (bits_per_sample != 32 && bits_per_sample != 64)
      throw std::runtime_error("Unsupported audio quantif for float");
  } else if (bits_per_sample != 8 && bits_per_sample != 16 && bits_per_sample != 24 &&
             bits_per_sample != 32) {
    throw std::runtime_error("Unsupported audio quantif for integer");
  }
  // The sound description holds the channel count in 16 bits.
  if (channels > 0xFFFF)
    throw std::runtime_error("Unsupported audio channel count (max 65535 by track)");
  const unsigned short bytes_per_sample = static_cast<unsigned short>(bits_per_sample / 8);
  // The 64-bit products cannot wrap: 32 bits of rate, at most 8 bytes, 16 bits of channels and 64
  // tracks. Two tracks of 48000 Hz 16-bit stereo give 48000 x 2 x 2 = 192000 bytes per track
  // second and a block of 384000.
  const unsigned long long track_second =
      static_cast<unsigned long long>(sample_rate) * bytes_per_sample * channels;
  const unsigned long long block = track_second * track_count;
  if (block > k_max_u32) {
    std::ostringstream msg;
    msg << "Audio block too large : " << block
        << " bytes for one second of every track (max 4294967295)";
    throw std::runtime_error(msg.str());
  }

  const unsigned char silence = bits_per_sample == 8 ? 0x80 : 0x00;  // unsigned 8-bit PCM
  std::vector<std::vector<unsigned char>> buffers(
      track_count, std::vector<unsigned char>(track_second, silence));
  std::vector<unsigned char> silent_block(block, silence);
  std::vector<unsigned char> scratch(track_second);

  // Refuse before storing anything when frames already written call for too much sound.
  {
    // check_frame_fits reads the members, so the new rate and count are set for the test and put
    // back if it throws.
    const unsigned int saved_rate = sample_rate_;
    const unsigned int saved_count = track_count_;
    sample_rate_ = sample_rate;
    track_count_ = track_count;
    try {
      check_frame_fits(frame_count_);
    } catch (...) {
      sample_rate_ = saved_rate;
      track_count_ = saved_count;
      throw;
    }
  }
  sample_rate_ = sample_rate;
  bits_per_sample_ = bits_per_sample;
  channels_ = channels;
  is_float_ = is_float;
  mapping_ = mapping;
  bytes_per_sample_ = bytes_per_sample;
  track_second_bytes_ = track_second;
  block_bytes_ = block;
  buffered_.assign(track_count, 0);
  next_block_.assign(track_count, 0);
  track_buffers_ = std::move(buffers);
  silent_block_ = std::move(silent_block);
  scratch_ = std::move(scratch);
}

void Mov_Writer_Video::set_internal_buffer_to_silence(std::vector<unsigned char>& buffer) const {
  std::fill(buffer.begin(), buffer.end(), bits_per_sample_ == 8 ? 0x80 : 0x00);
}

bool Mov_Writer_Video::need_to_add_audio_reserved_buffer() const {
  if (track_count_ == 0) return false;
  // The block of second k goes in front of the first frame whose end time reaches k seconds.
  const unsigned long long end_time =
      (static_cast<unsigned long long>(frame_count_) + 1) * fps_.den;
  // At 25/1, frame index 0 gives 1 / 25 = 0, which is >= 0 and reserves block 0; index 24 gives 25
  // / 25 = 1 and reserves block 1. Integer arithmetic keeps rates such as 30000/1001 free of
  // rounding drift.
  return end_time / fps_.num >= reserved_blocks_;
}

void Mov_Writer_Video::add_reserved_audio_buffer() {
  check_p_file();
  const unsigned long long offset = end_offset_;
  write_at_end(silent_block_.data(), block_bytes_);
  block_offsets_.push_back(offset);
  ++reserved_blocks_;
}

// Keeps both tables and frame_count_ in step, which lets clone_last_video_frame use back() once
// the count is above zero.
void Mov_Writer_Video::add_offset_size_frame(unsigned long long offset, unsigned int size) {
  frame_offsets_.push_back(offset);
  frame_sizes_.push_back(size);
  ++frame_count_;
}

void Mov_Writer_Video::add_video_chunk(const unsigned char* data, unsigned int size) {
  check_usable();
  check_p_file();
  // An empty frame cannot be a sample; dropping it would shift every later frame in time.
  if (size == 0 || data == nullptr) {
    std::ostringstream msg;
    msg << "Empty video frame refused (frame " << frame_count_ << ")";
    throw std::runtime_error(msg.str());
  }
  check_frame_fits(static_cast<unsigned long long>(frame_count_) + 1);
  guarded([&] {
    if (need_to_add_audio_reserved_buffer()) add_reserved_audio_buffer();
    // Taken after the reservation, which may have moved the end of the mdat.
    const unsigned long long offset = end_offset_;
    write_at_end(data, size);
    add_offset_size_frame(offset, size);
  });
}

bool Mov_Writer_Video::clone_last_video_frame() {
  check_usable();
  check_p_file();
  if (frame_count_ == 0) {
    std::cout << "Impossible de cloner la frame precedente, car aucune frame n'a ete ecrite"
              << std::endl;
    return false;
  }
  check_frame_fits(static_cast<unsigned long long>(frame_count_) + 1);
  // The new entry points at bytes already stored. No sound block is reserved here; those still due
  // come with later frames, with running sound or at close.
  add_offset_size_frame(frame_offsets_.back(), frame_sizes_.back());
  return true;
}

void Mov_Writer_Video::check_index_track(unsigned int track) const {
  if (track >= track_count_) {
    std::ostringstream msg;
    msg << "Invalid audio track index : " << track << " Nb Audio tracks (" << track_count_ << ")";
    throw std::runtime_error(msg.str());
  }
}

// Stores the track's buffered second in its slot of the next block, at full length even when
// partly filled. A track's next block index is at most reserved_blocks_, so one reservation is
// enough to reach it.
void Mov_Writer_Video::add_internal_audio_buffer_for_track(unsigned int track) {
  check_index_track(track);
  check_p_file();
  const unsigned long long k = next_block_[track];
  // Sound running ahead of the video reserves its own block.
  if (k >= reserved_blocks_) add_reserved_audio_buffer();
  if (k >= reserved_blocks_) throw std::runtime_error("Error index audio buffer");
  // Inside a block the tracks lie one after the other: with 192000 bytes per track second, track 1
  // starts 192000 bytes after the block's offset.
  seek_in_file_from_start(file_, block_offsets_[k] + track * track_second_bytes_);
  write_buffer_to_file_obj(file_, track_buffers_[track].data(), track_second_bytes_);
  buffered_[track] = 0;
  ++next_block_[track];
  seek_to_end_of_file(file_);
  set_internal_buffer_to_silence(track_buffers_[track]);
}

void Mov_Writer_Video::add_audio_interleaved_for_track(const unsigned char* samples,
                                                       unsigned long long count,
                                                       unsigned int track) {
  check_usable();
  if (count == 0) return;
  check_index_track(track);
  check_p_file();
  if (!samples) throw std::runtime_error("Null audio samples");
  const unsigned long long frame_bytes =
      static_cast<unsigned long long>(channels_) * bytes_per_sample_;
  guarded([&] {
    unsigned long long remaining = count;
    const unsigned char* src = samples;
    while (remaining > 0) {
      // A full second stays in memory until more samples come or close stores it. At 48000 Hz with
      // 40000 buffered, a call with 20000 copies 8000, stores the second, then copies the other
      // 12000.
      unsigned long long space = sample_rate_ - buffered_[track];
      if (space == 0) {
        add_internal_audio_buffer_for_track(track);
        space = sample_rate_;
      }
      const unsigned long long n = remaining < space ? remaining : space;
      std::memcpy(track_buffers_[track].data() + buffered_[track] * frame_bytes, src,
                  n * frame_bytes);
      buffered_[track] += n;
      src += n * frame_bytes;
      remaining -= n;
    }
  });
}

// Interleaves at most one second at a time, since scratch_ holds exactly that, and passes it to
// the interleaved path. Single-channel data needs no reordering and goes there directly.
void Mov_Writer_Video::add_audio_planar_for_track(unsigned char** planes,
                                                  unsigned int plane_count,
                                                  unsigned long long count, unsigned int track) {
  check_usable();
  if (count == 0) return;
  check_index_track(track);
  if (!planes) throw std::runtime_error("Error add planar audio (not enough audio plane)");
  if (channels_ == 1) {
    add_audio_interleaved_for_track(planes[0], count, track);
    return;
  }
  if (plane_count != channels_)
    throw std::runtime_error("Error add planar audio (not enough audio plane)");
  const unsigned long long bps = bytes_per_sample_;
  unsigned long long done = 0;
  while (done < count) {
    const unsigned long long run = std::min<unsigned long long>(count - done, sample_rate_);
    unsigned char* dst = scratch_.data();
    for (unsigned long long s = 0; s < run; ++s) {
      for (unsigned int c = 0; c < channels_; ++c) {
        std::memcpy(dst, planes[c] + (done + s) * bps, bps);
        dst += bps;
      }
    }
    add_audio_interleaved_for_track(scratch_.data(), run, track);
    done += run;
  }
}

void Mov_Writer_Video::add_remain_internal_buffer() {
  for (unsigned int t = 0; t < track_count_; ++t)
    if (buffered_[t] > 0) add_internal_audio_buffer_for_track(t);
}

void Mov_Writer_Video::fill_audio_track_if_need() {
  // For 160160 expected samples at 48000 Hz four blocks are needed: 3 x 48000 = 144000 is still
  // short, 4 x 48000 = 192000 is enough.
  const unsigned long long expected = get_nb_expected_sample();
  while (reserved_blocks_ * sample_rate_ < expected) add_reserved_audio_buffer();
}

// Gives one offset per block needed to cover the count, so 160160 samples at 48000 Hz list blocks
// 0 to 3. Blocks past the count, left by sound longer than the video, are not listed.
std::vector<unsigned long long> Mov_Writer_Video::get_offset_table_for_audio_track(
    unsigned int track, unsigned long long count) const {
  std::vector<unsigned long long> offsets;
  for (unsigned long long k = 0; k * sample_rate_ < count; ++k) {
    if (k >= block_offsets_.size()) {
      std::cout << "Error, invalid audio buf index : " << k
                << "; Nb Offset : " << block_offsets_.size();
      break;
    }
    offsets.push_back(block_offsets_[k] + track * track_second_bytes_);
  }
  return offsets;
}

void Mov_Writer_Video::close() {
  check_usable();
  check_p_file();
  // Any failure here leaves a file without a usable moov: the writer never reports success
  // afterwards, and its destructor closes the file as it stands.
  guarded([&] {
    const unsigned long long expected = get_nb_expected_sample();
    if (track_count_ > 0) {
      if (expected > k_max_u32)
        throw std::runtime_error("Sound tracks too long for the movie (max 4294967295 samples)");
      // Both steps can extend the mdat, so they have to finish before its size is computed.
      add_remain_internal_buffer();
      fill_audio_track_if_need();
    }

    unsigned char size_field[8];
    // The atom's size includes its own 16 header bytes, so the atom's start is subtracted and not
    // the payload's.
    write_uint64_be_in_buffer(end_offset_ - k_mdat_start, size_field);
    seek_in_file_from_start(file_, k_mdat_size_field);
    write_buffer_to_file_obj(file_, size_field, 8);
    seek_to_end_of_file(file_);

    if (with_tc_) {
      const MDAT_TC_Writer tc(tc_start_frame_);
      unsigned char tc_bytes[12];
      tc.write_bytes_in_buffer(tc_bytes);
      write_buffer_to_file_obj(file_, tc_bytes, sizeof tc_bytes);
      // These 12 bytes form a separate atom that end_offset_ does not count; the timecode sample
      // follows its 8 header bytes.
      tc_offset_ = end_offset_ + 8;
    }

    Moov_Video_Writer moov(&fps_, creation_time_, width_, height_, depth_, fourcc_, frame_count_,
                           frame_offsets_, frame_sizes_, pixel_ratio_, with_tc_, tc_start_frame_,
                           drop_frame_, tc_offset_, track_count_);
    // Every declared track is added, even one that received no sound, because get_atom_size throws
    // while one is absent. The 32-bit check above makes the cast of the expected count lossless.
    for (unsigned int t = 0; t < track_count_; ++t) {
      moov.add_audio_track(bits_per_sample_, sample_rate_, static_cast<unsigned int>(expected),
                           static_cast<unsigned short>(channels_),
                           get_offset_table_for_audio_track(t, expected), is_float_, mapping_);
    }
    bool is64 = false;
    std::vector<unsigned char> bytes(moov.get_atom_size(&is64));
    moov.write_bytes_in_buffer(bytes.data());
    write_buffer_to_file_obj(file_, bytes.data(), bytes.size());

    // A full disk may show up first at flush or close; the handle is gone either way.
    FILE* f = file_;
    // Cleared before the call, so the destructor cannot close the handle a second time if the call
    // throws.
    file_ = nullptr;
    close_written_file(f);
  });
}
