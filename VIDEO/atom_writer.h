// Base of every QuickTime atom writer: a four-character type, a payload built field by field in
// big-endian order, and the 32/64-bit header forms.
#pragma once

#include <vector>

class Atom_Writer {
 public:
  Atom_Writer();
  explicit Atom_Writer(const char* type);
  // Owners keep each writer through its concrete class; virtual all the same, as the size and
  // write calls are, so that no writer is ever destroyed as less than it is.
  virtual ~Atom_Writer() = default;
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

 private:
  char type_[4] = {0, 0, 0, 0};
  std::vector<unsigned char> payload_;
};

// Base of the container atoms. A container appends nothing to its own payload: its size is its
// header plus the sizes of its children, and its bytes are its header followed by the bytes of
// its children in write order. The derived class owns the children (through their own classes)
// and lists them once with set_children.
class Container_Writer : public Atom_Writer {
 public:
  Container_Writer(const Container_Writer&) = delete;
  Container_Writer& operator=(const Container_Writer&) = delete;

  unsigned long long get_atom_size(bool* is64) const override;
  unsigned long long write_bytes_in_buffer(unsigned char* buffer) const override;
  // Debug dump: this atom's header line, then each child's header line behind the prefix of
  // this level; the nested child dumps its whole subtree instead.
  void print_atom() const;

 protected:
  Container_Writer(const char* type, const char* child_prefix);
  ~Container_Writer() = default;
  // The children in write order; a null child is absent and skipped. `nested`, when given, is
  // one of them that is itself a container to dump in full.
  void set_children(std::vector<const Atom_Writer*> children,
                    const Container_Writer* nested = nullptr);

 private:
  std::vector<const Atom_Writer*> children_;
  const Container_Writer* nested_ = nullptr;
  const char* child_prefix_;
};
