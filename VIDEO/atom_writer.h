// Base of every QuickTime atom writer: a four-character type, a payload built field by field in
// big-endian order, and the 32/64-bit header forms.
#pragma once

#include <vector>

class Atom_Writer {
 public:
  Atom_Writer();
  explicit Atom_Writer(const char* type);
  // Not virtual: owners keep each writer through its concrete class.
  ~Atom_Writer() = default;
  Atom_Writer(const Atom_Writer&) = default;
  Atom_Writer& operator=(const Atom_Writer&) = default;

  // Copies exactly four bytes.
  void set_type(char const* type);
  void set_type(char c0, char c1, char c2, char c3);

  void add_uint8(unsigned char v);
  void add_uint16(unsigned short v);
  void add_uint32(unsigned int v);
  void add_uint64(unsigned long long v);
  void add_float_le(float v);
  void add_float_be(float v);
  void add_double_le(double v);
  void add_double_be(double v);
  void add_data(std::vector<unsigned char> bytes);
  void add_data_from_c_string(unsigned char const* data, unsigned long long len);

  // Size of an atom whose content (all behind the header) is `len` bytes; sets *is64 when the
  // header takes the 16-byte form.
  unsigned long long len_data_to_atom_size(bool* is64, unsigned long long len) const;
  virtual unsigned long long get_atom_size(bool* is64) const;
  // Writes the header carrying the (virtual) atom size; returns 8 or 16.
  unsigned long long write_header_atom_in_buffer(unsigned char* buffer) const;
  // Writes the whole atom at `buffer`, which holds at least get_atom_size bytes.
  virtual unsigned long long write_bytes_in_buffer(unsigned char* buffer) const;

  void print_atom_header() const;

  const char* type() const { return type_; }
  const std::vector<unsigned char>& payload() const { return payload_; }

 protected:
  // Children of a container: sized and written one behind the other.
  template <class... Children>
  static unsigned long long children_size(const Children*... children) {
    unsigned long long sum = 0;
    bool child64 = false;
    ((sum += children ? children->get_atom_size(&child64) : 0), ...);
    return sum;
  }
  template <class... Children>
  unsigned long long write_container(unsigned char* buffer, const Children*... children) const {
    unsigned long long at = write_header_atom_in_buffer(buffer);
    ((at += children ? children->write_bytes_in_buffer(buffer + at) : 0), ...);
    return at;
  }

 private:
  char type_[4] = {0, 0, 0, 0};
  std::vector<unsigned char> payload_;
};
