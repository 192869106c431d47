// Movie and track header atoms.
#include "VIDEO/header_atoms.h"

#include "VIDEO/movie_time.h"

namespace {

// Nine 32-bit values: 1.0, 0, 0 / 0, 1.0, 0 / 0, 0, 1.0 (the last in 2.30 fixed point).
const std::vector<unsigned char> k_identity_matrix = {
    0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00,
    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x00, 0x00, 0x00};

// Each dimension is a 16.16 fixed-point number: the integer half, then a zero fraction. A width of
// 1920 becomes 0x07800000. The payload is 12 bytes, the atom 20.
void add_dimension_atom(Atom_Writer& w, unsigned short width, unsigned short height) {
  w.add_uint32(0);  // version and flags
  w.add_uint16(width);
  w.add_uint16(0);
  w.add_uint16(height);
  w.add_uint16(0);
}

}  // namespace

// The payload is the major brand, a minor version and four compatible brand slots, the last three
// left zero: 24 bytes, so the atom takes 32.
FTYP_Writer::FTYP_Writer() : Atom_Writer("ftyp") {
  add_data({'q', 't', ' ', ' ', 0x20, 0x05, 0x03, 0x00, 'q', 't', ' ', ' ',
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

MVHD_Writer::MVHD_Writer(unsigned int creation_time, unsigned int frame_count,
                         ZRational const* fps, unsigned int track_count)
    : Atom_Writer("mvhd") {
  add_uint32(0);  // version and flags
  add_uint32(creation_time);
  add_uint32(creation_time);
  // The time scale is the numerator of the frame rate, which keeps frame lengths whole: at
  // 30000/1001 frames per second, one frame lasts 1001 units.
  add_uint32(fps->num);
  add_uint32(movie_duration_or_throw(frame_count, fps, "mvhd duration overflow"));
  add_uint32(0x00010000);  // preferred rate 1.0
  add_uint16(0x0100);      // preferred volume 1.0
  add_data(std::vector<unsigned char>(10, 0));
  add_data(k_identity_matrix);
  add_data(std::vector<unsigned char>(24, 0));  // preview, poster, selection, current time
  // The last field is the next free track ID, which assumes IDs run from 1 to track_count: two
  // tracks give 3. The limit prevents wrapping to 0 and also keeps the result below 0xFFFFFFFF,
  // which the format reserves.
  if (track_count >= 0xFFFFFFFEu) throw std::runtime_error("mvhd track count overflow");
  add_uint32(track_count + 1);
}

TKHD_Writer::TKHD_Writer(unsigned int creation_time, unsigned int frame_count,
                         ZRational const* fps, unsigned int track_id, unsigned short width,
                         unsigned short height, bool is_audio)
    : Atom_Writer("tkhd") {
  // The top byte is version 0, which is why the times and the duration below are 32-bit fields.
  add_uint32(0x0000000F);  // enabled, in movie, in preview, in poster
  add_uint32(creation_time);
  add_uint32(creation_time);
  add_uint32(track_id);
  add_uint32(0);
  // A track header counts in the movie's time scale, so fps must be the same rate that the movie
  // header received.
  add_uint32(movie_duration_or_throw(frame_count, fps, "tkhd duration overflow"));
  add_data(std::vector<unsigned char>(8, 0));
  add_uint16(0);  // layer
  add_uint16(0);  // alternate group
  // Volume in 8.8 fixed point: 1.0 for sound, zero for tracks that make none.
  add_uint16(is_audio ? 0x0100 : 0);
  add_uint16(0);
  add_data(k_identity_matrix);
  add_uint16(width);
  add_uint16(0);
  add_uint16(height);
  add_uint16(0);
}

// A timecode track has no picture area of its own here, so both dimensions are zero, and it is not
// sound, so its volume is zero too.
TKHD_TC_Writer::TKHD_TC_Writer(unsigned int creation_time, unsigned int frame_count,
                               ZRational const* fps, unsigned int track_id)
    : TKHD_Writer(creation_time, frame_count, fps, track_id, 0, 0, false) {}

// The length is still given in video frames, not sound samples, because this header uses the movie
// time scale.
TKHD_Audio_Writer::TKHD_Audio_Writer(unsigned int creation_time, unsigned int frame_count,
                                     ZRational const* fps, unsigned int track_id)
    : TKHD_Writer(creation_time, frame_count, fps, track_id, 0, 0, true) {}

EDTS_Writer::EDTS_Writer(unsigned int frame_count, ZRational const* fps) : Atom_Writer("edts") {
  // The edit list is written by hand inside the payload, so its size is a constant: 8 header + 4
  // version and flags + 4 count + 12 for the single entry = 28. A second edit would need both this
  // size and the count changed.
  add_uint32(28);
  add_data({'e', 'l', 's', 't'});
  add_uint32(0);  // version and flags
  add_uint32(1);  // one edit
  add_uint32(movie_duration_or_throw(frame_count, fps, "edts duration overflow"));
  // The single edit starts at the beginning of the media and plays it at normal speed.
  add_uint32(0);           // media time
  add_uint32(0x00010000);  // media rate 1.0
}

LOAD_Writer::LOAD_Writer() : Atom_Writer("load") {
  add_uint32(0);
  add_uint32(0);
  add_uint32(0);
  add_uint32(0x00000100);  // high quality hint
}

// This atom and the two below share one layout and differ only in type; the sizes are stored as
// given, with no aperture or pixel aspect correction.
CLEF_Writer::CLEF_Writer(unsigned short width, unsigned short height) : Atom_Writer("clef") {
  add_dimension_atom(*this, width, height);
}

PROF_Writer::PROF_Writer(unsigned short width, unsigned short height) : Atom_Writer("prof") {
  add_dimension_atom(*this, width, height);
}

ENOF_Writer::ENOF_Writer(unsigned short width, unsigned short height) : Atom_Writer("enof") {
  add_dimension_atom(*this, width, height);
}
