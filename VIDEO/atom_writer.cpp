// Atom writer base: payload builders, size rule and header forms.
#include "VIDEO/atom_writer.h"

#include <cstring>
#include <iostream>
#include <string>
#include <utility>

#include "utils/byte_order.h"

// Collects an atom's fields in a payload and turns them into bytes only on request. The caller
// first asks for the size, provides a buffer at least that long, then has the atom written into
// it. Sizing and header writing go through the same virtual size call and the same threshold rule,
// so the announced length agrees with the bytes that follow. A container sums and writes its
// children through those virtual calls, so nested containers recurse to the leaves.
Atom_Writer::Atom_Writer() = default;

Atom_Writer::Atom_Writer(const char* type) { set_type(type); }

void Atom_Writer::set_type(char const* type) { std::memcpy(type_, type, 4); }

void Atom_Writer::set_type(char c0, char c1, char c2, char c3) {
  type_[0] = c0;
  type_[1] = c1;
  type_[2] = c2;
  type_[3] = c3;
}

void Atom_Writer::add_uint8(unsigned char v) { payload_.push_back(v); }

namespace {

// Encodes v with one of the byte-order writers and appends its N bytes.
template <size_t N, class T>
void append_encoded(std::vector<unsigned char>& payload, void (*encode)(T, unsigned char*), T v) {
  // N must equal the number of bytes the encoder writes. The compiler checks only that T matches,
  // so too small an N would let the encoder run past b.
  unsigned char b[N];
  encode(v, b);
  payload.insert(payload.end(), b, b + N);
}

}  // namespace

void Atom_Writer::add_uint16(unsigned short v) {
  append_encoded<2>(payload_, write_uint16_be_in_buffer, v);
}
void Atom_Writer::add_uint32(unsigned int v) {
  append_encoded<4>(payload_, write_uint32_be_in_buffer, v);
}
void Atom_Writer::add_uint64(unsigned long long v) {
  append_encoded<8>(payload_, write_uint64_be_in_buffer, v);
}
void Atom_Writer::add_float_le(float v) {
  append_encoded<4>(payload_, write_float_le_in_buffer, v);
}
void Atom_Writer::add_float_be(float v) {
  append_encoded<4>(payload_, write_float_be_in_buffer, v);
}
void Atom_Writer::add_double_le(double v) {
  append_encoded<8>(payload_, write_double_le_in_buffer, v);
}
void Atom_Writer::add_double_be(double v) {
  append_encoded<8>(payload_, write_double_be_in_buffer, v);
}

// Taking the vector by value gives the insert a separate source, so even this writer's own payload
// can be passed.
void Atom_Writer::add_data(std::vector<unsigned char> bytes) {
  payload_.insert(payload_.end(), bytes.begin(), bytes.end());
}

void Atom_Writer::add_data_from_c_string(unsigned char const* data, unsigned long long len) {
  // The length is explicit, so zero bytes inside the data are kept and no terminator is looked
  // for.
  if (len) payload_.insert(payload_.end(), data, data + len);
}

unsigned long long Atom_Writer::len_data_to_atom_size(bool* is64, unsigned long long len) const {
  // A 32-bit size of exactly 0xFFFFFFFF is never written; size 1 announces the 64-bit form.
  if (len + 8 >= 0xFFFFFFFFull) {
    *is64 = true;
    // The extra 8 bytes hold the 64-bit size field. Content of 100 bytes gives 108 in the short
    // form; 0xFFFFFFF7 bytes would reach 0xFFFFFFFF, so it takes this branch and gives
    // 0x100000007.
    return len + 16;
  }
  *is64 = false;
  return len + 8;
}

unsigned long long Atom_Writer::get_atom_size(bool* is64) const {
  return len_data_to_atom_size(is64, payload_.size());
}

unsigned long long Atom_Writer::write_header_atom_in_buffer(unsigned char* buffer) const {
  bool is64 = false;
  // Virtual call: in a container it yields the sum over the children, not the size of its own
  // payload.
  const unsigned long long size = get_atom_size(&is64);
  if (is64) {
    write_uint32_be_in_buffer(1, buffer);
    std::memcpy(buffer + 4, type_, 4);
    write_uint64_be_in_buffer(size, buffer + 8);
    return 16;
  }
  write_uint32_be_in_buffer(static_cast<unsigned int>(size), buffer);
  std::memcpy(buffer + 4, type_, 4);
  return 8;
}

unsigned long long Atom_Writer::write_bytes_in_buffer(unsigned char* buffer) const {
  const unsigned long long header = write_header_atom_in_buffer(buffer);
  if (!payload_.empty()) std::memcpy(buffer + header, payload_.data(), payload_.size());
  return header + payload_.size();
}

void Atom_Writer::print_atom_header() const {
  bool is64 = false;
  std::cout << "ATOM : " << std::string(type_, 4) << ". LENGTH : " << get_atom_size(&is64)
            << std::endl;
}

Container_Writer::Container_Writer(const char* type, const char* child_prefix)
    : Atom_Writer(type), child_prefix_(child_prefix) {}

void Container_Writer::set_children(std::vector<const Atom_Writer*> children,
                                    const Container_Writer* nested) {
  // Only the pointers are stored, so the children must stay alive and in place while this
  // container is used. A second call replaces the list.
  children_ = std::move(children);
  nested_ = nested;
}

unsigned long long Container_Writer::get_atom_size(bool* is64) const {
  unsigned long long sum = 0;
  bool child64 = false;  // each child's own header form does not matter here
  for (const Atom_Writer* child : children_)
    if (child) sum += child->get_atom_size(&child64);
  // The sum already includes each child's own 8 or 16 header bytes; only this container's header
  // is added here.
  return len_data_to_atom_size(is64, sum);
}

unsigned long long Container_Writer::write_bytes_in_buffer(unsigned char* buffer) const {
  unsigned long long at = write_header_atom_in_buffer(buffer);
  for (const Atom_Writer* child : children_)
    if (child) at += child->write_bytes_in_buffer(buffer + at);
  return at;
}

void Container_Writer::print_atom() const {
  print_atom_header();
  for (const Atom_Writer* child : children_) {
    if (!child) continue;
    std::cout << child_prefix_;
    if (child == nested_)
      nested_->print_atom();
    else
      child->print_atom_header();
  }
}
