// Small helpers of the atom tests: serialising a writer and spelling expected bytes.
#pragma once

#include <cctype>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "VIDEO/atom_writer.h"

// Bytes of an atom, sized and written through its (virtual) operations; checks that the two
// agree.
inline std::vector<unsigned char> atom_bytes(const Atom_Writer& w) {
  bool is64 = false;
  std::vector<unsigned char> out(w.get_atom_size(&is64) + 32, 0xEE);
  const unsigned long long n = w.write_bytes_in_buffer(out.data());
  if (n + 32 != out.size()) throw std::runtime_error("written size differs from get_atom_size");
  for (size_t i = n; i < out.size(); ++i)
    if (out[i] != 0xEE) throw std::runtime_error("writer wrote past its size");
  out.resize(n);
  return out;
}

// "00 00 00 14 'clef' 07 80": hex bytes and quoted text.
inline std::vector<unsigned char> G(const std::string& spec) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i < spec.size();) {
    if (std::isspace(static_cast<unsigned char>(spec[i]))) {
      ++i;
    } else if (spec[i] == '\'') {
      const size_t end = spec.find('\'', i + 1);
      out.insert(out.end(), spec.begin() + i + 1, spec.begin() + end);
      i = end + 1;
    } else {
      out.push_back(static_cast<unsigned char>(std::stoul(spec.substr(i, 2), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

inline std::string hex(const std::vector<unsigned char>& b) {
  std::ostringstream s;
  for (unsigned char c : b) {
    static const char* d = "0123456789ABCDEF";
    s << d[c >> 4] << d[c & 15] << ' ';
  }
  return s.str();
}
