// Media header, handler and media information atoms.
#include "VIDEO/media_atoms.h"

#include <cstring>
#include <string>

#include "VIDEO/movie_time.h"

namespace {

// Handler reference: version/flags 0, the five component words, then a counted name.
void add_handler(Atom_Writer& w, const char* type, const char* subtype, unsigned int flags,
                 unsigned int flags_mask, const std::string& name) {
  w.add_uint32(0);
  // Exactly four characters are copied from each code, so the literal's terminator never enters
  // the atom.
  w.add_data_from_c_string(reinterpret_cast<const unsigned char*>(type), 4);
  w.add_data_from_c_string(reinterpret_cast<const unsigned char*>(subtype), 4);
  w.add_data({'a', 'p', 'p', 'l'});
  w.add_uint32(flags);
  w.add_uint32(flags_mask);
  // The name is a counted string with a one-byte length, so it must not exceed 255 bytes. "Module
  // de gestion video" has 23 bytes, giving a 48-byte payload and a 56-byte atom.
  w.add_uint8(static_cast<unsigned char>(name.size()));
  w.add_data_from_c_string(reinterpret_cast<const unsigned char*>(name.data()), name.size());
}

}  // namespace

MDHD_Writer::MDHD_Writer(unsigned int creation_time, unsigned int frame_count,
                         ZRational const* fps)
    : Atom_Writer("mdhd") {
  add_uint32(0);
  add_uint32(creation_time);
  add_uint32(creation_time);
  // Same time scale as the movie header, so media times and movie times need no conversion between
  // them.
  add_uint32(fps->num);
  add_uint32(movie_duration_or_throw(frame_count, fps, "MDHD duration overflow"));
  add_uint16(0);  // language
  add_uint16(0);  // quality
}

MDHD_Audio_Writer::MDHD_Audio_Writer(unsigned int creation_time, unsigned int sample_count,
                                     unsigned int sample_rate)
    : Atom_Writer("mdhd") {
  add_uint32(0);
  add_uint32(creation_time);
  add_uint32(creation_time);
  add_uint32(sample_rate);
  // With the sample rate as time scale, the duration is simply the sample count: 96000 samples at
  // 48000 per second last two seconds.
  add_uint32(sample_count);
  add_uint16(0);
  add_uint16(0);
}

HDLR_Video_Writer::HDLR_Video_Writer() : Atom_Writer("hdlr") {
  add_handler(*this, "mhlr", "vide", 0x00000000, 0x00010023, "Module de gestion video");
}

HDLR_TC_Writer::HDLR_TC_Writer() : Atom_Writer("hdlr") {
  add_handler(*this, "mhlr", "tmcd", 0x00000001, 0x00010128, "Gestionnaire code temporel");
}

HDLR_Audio_Writer::HDLR_Audio_Writer() : Atom_Writer("hdlr") {
  add_handler(*this, "mhlr", "soun", 0x10000000, 0x00010255, "Module de gestion sonore");
}

// This one is a data handler (dhlr) rather than a media handler (mhlr). The name literal is split
// after the hex escape because the a of "alias" would otherwise be read as another hex digit.
HDLR_Media_Writer::HDLR_Media_Writer() : Atom_Writer("hdlr") {
  // 0x92 is the Mac Roman apostrophe, stored as is.
  add_handler(*this, "dhlr", "alis", 0x00000001, 0x0001002E,
              std::string("Gestionnaire d\x92" "alias Apple"));
}

VMHD_Writer::VMHD_Writer() : Atom_Writer("vmhd") {
  // Version 0 with flag 1, which the format expects in this header.
  add_uint32(0x00000001);
  add_uint16(0x0040);  // graphics mode: dither copy
  add_uint16(0x8000);
  add_uint16(0x8000);
  add_uint16(0x8000);
}

SMHD_Writer::SMHD_Writer() : Atom_Writer("smhd") {
  add_uint32(0);
  add_uint16(0);  // balance
  add_uint16(0);
}

GMHD_Writer::GMHD_Writer() : Atom_Writer("gmhd") {
  // The sizes of the embedded atoms are constants and must follow any change to their fields. This
  // one is 8 header + 4 version and flags + 2 mode + 6 colour + 4 balance and reserved = 24.
  add_uint32(24);
  add_data({'g', 'm', 'i', 'n'});
  add_uint32(0);
  add_uint16(0x0040);
  add_uint16(0x8000);
  add_uint16(0x8000);
  add_uint16(0x8000);
  add_uint16(0);  // balance
  add_uint16(0);
  // The outer size is its own 8-byte header plus the 39 bytes of the inner atom.
  add_uint32(47);
  add_data({'t', 'm', 'c', 'd'});
  // 8 header + 4 version and flags + 8 text settings + 12 colours + 7 counted font name = 39. A
  // longer font name changes its count byte, this size and the outer 47 together.
  add_uint32(39);
  add_data({'t', 'c', 'm', 'i'});
  add_uint32(0);
  add_uint16(0);   // text font
  add_uint16(0);   // text face
  add_uint16(12);  // text size
  add_uint16(0);
  add_data(std::vector<unsigned char>(6, 0x00));  // text colour: black
  add_data(std::vector<unsigned char>(6, 0xFF));  // background colour: white
  add_uint8(6);
  add_data({'S', 'y', 's', 't', 'e', 'm'});
}

DINF_Writer::DINF_Writer() : Atom_Writer("dinf") {
  // The reference table holds one entry: 8 header + 4 version and flags + 4 count + 12 entry = 28.
  add_uint32(28);
  add_data({'d', 'r', 'e', 'f'});
  add_uint32(0);
  add_uint32(1);
  // The entry is just a header and its flags, 8 + 4 bytes; with the self-reference flag set, no
  // alias record follows.
  add_uint32(12);
  add_data({'a', 'l', 'i', 's'});
  add_uint32(0x00000001);  // self reference: the media is in this file
}
