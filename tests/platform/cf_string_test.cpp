// UTF-16 string objects: conversion to UTF-8 against the C library's converter, unpaired
// surrogates, ranges and buffers that end mid-character, and input that makes no string.
#include "platform/cf_string.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using Units = std::vector<uint16_t>;

// Puts the low byte first whatever the host's own order is, as kCFStringEncodingUTF16LE expects:
// 0xD83C becomes 0x3C, 0xD8.
std::vector<UInt8> le_bytes(const Units& units) {
  std::vector<UInt8> b;
  for (uint16_t u : units) {
    b.push_back(UInt8(u));
    b.push_back(UInt8(u >> 8));
  }
  return b;
}

// The caller owns the string and must release it. The byte vector is gone on return, so the string
// cannot lean on it. The last argument says that the bytes carry no byte order mark.
CFStringRef make(const Units& units) {
  const std::vector<UInt8> b = le_bytes(units);
  return CFStringCreateWithBytes(kCFAllocatorDefault, b.data(), CFIndex(b.size()),
                                 kCFStringEncodingUTF16LE, false);
}

struct Converted {
  CFIndex units;
  std::string utf8;
};

// Converts `range` of the string into a buffer of max bytes (the string's worst case when -1).
Converted convert(const Units& units, CFRange range, UInt8 loss, CFIndex max = -1) {
  CFStringRef s = make(units);
  EXPECT_NE(s, nullptr);
  if (max < 0) max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8);
  // The extra byte is a guard that must still read 0xEE after the call. It also keeps the buffer
  // non-empty when max is 0, so that case is not mistaken for the measuring call, which passes a
  // null buffer.
  std::vector<UInt8> buf(size_t(max) + 1, 0xEE);
  CFIndex used = -1;
  const CFIndex n = CFStringGetBytes(s, range, kCFStringEncodingUTF8, loss, false, buf.data(), max,
                                     &used);
  EXPECT_EQ(buf[size_t(max)], 0xEE) << "wrote past maxBufLen";
  CFRelease(s);
  return {n, std::string(buf.begin(), buf.begin() + used)};
}

// The buffer has the worst-case size here, so a conversion that stops early was stopped by a unit
// it could not convert and not by lack of room.
Converted convert_all(const Units& units, UInt8 loss = '?') {
  return convert(units, CFRange{0, CFIndex(units.size())}, loss);
}

}  // namespace

TEST(CfString, EveryScalarValueMatchesIconv) {
  Units units;
  for (uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not characters by themselves, and a lone one would make iconv fail on the
    // whole input.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      units.push_back(uint16_t(cp));
    } else {
      // For U+1F3AC the offset is 0xF3AC: its upper bits 0x3C give 0xD83C and its low ten bits
      // 0x3AC give 0xDFAC.
      units.push_back(uint16_t(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  std::vector<UInt8> in = le_bytes(units);
  // Twice the input is enough: a two-byte unit becomes at most three bytes, and a four-byte pair
  // becomes four.
  std::string want(in.size() * 2, '\0');
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  ASSERT_NE(cd, iconv_t(-1));
  char* src = reinterpret_cast<char*>(in.data());
  char* dst = &want[0];
  size_t src_left = in.size(), dst_left = want.size();
  ASSERT_NE(iconv(cd, &src, &src_left, &dst, &dst_left), size_t(-1));
  iconv_close(cd);
  // iconv counts dst_left down as it writes, so the difference is the length of its output.
  want.resize(want.size() - dst_left);

  const Converted got = convert_all(units);
  EXPECT_EQ(got.units, CFIndex(units.size()));
  // A plain truth check, since printing both strings on a mismatch would give megabytes of output.
  EXPECT_TRUE(got.utf8 == want);
}

TEST(CfString, UnpairedSurrogatesAreLossBytesOrStops) {
  // Each row runs twice, with '?' and with 0 as the loss byte. Expected literals are split before
  // "b" because a hex escape would otherwise take the b as another digit.
  const struct {
    Units units;
    const char* with_loss;  // loss byte '?'
    CFIndex stop_units;     // loss byte 0: units converted before the stop
    const char* stopped;
  } cases[] = {
      {{'a', 0xD83C, 0xDFAC, 'b'}, "a\xF0\x9F\x8E\xAC" "b", 4, "a\xF0\x9F\x8E\xAC" "b"},
      {{'a', 0xD83C}, "a?", 1, "a"},                              // high at the end
      {{'a', 0xD83C, 'b'}, "a?b", 1, "a"},                        // high before a plain unit
      {{0xD83C, 0xD83C, 0xDFAC}, "?\xF0\x9F\x8E\xAC", 0, ""},  // two highs, then a pair
      {{'a', 0xDFAC}, "a?", 1, "a"},                              // low alone
      {{0xDFAC, 0xD83C}, "??", 0, ""},                            // reversed pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_all(c.units).utf8, c.with_loss);
    const Converted stopped = convert_all(c.units, 0);
    EXPECT_EQ(stopped.units, c.stop_units);
    EXPECT_EQ(stopped.utf8, c.stopped);
  }
}

TEST(CfString, RangesAndShortBuffers) {
  const Units units = {'a', 0xE9, 0xD83C, 0xDFAC, 'z'};  // 1 + 2 + 4 + 1 bytes
  // A sub-range; a range that splits the pair sees an unpaired high surrogate.
  EXPECT_EQ(convert(units, CFRange{1, 3}, '?').utf8, "\xC3\xA9\xF0\x9F\x8E\xAC");
  EXPECT_EQ(convert(units, CFRange{1, 2}, '?').utf8, "\xC3\xA9?");
  // A buffer that ends inside a character stops before it.
  for (CFIndex max = 0; max <= 8; ++max) {
    const Converted c = convert(units, CFRange{0, 5}, '?', max);
    // The characters end at bytes 1, 3, 7 and 8. With max 5 the four-byte character does not fit
    // after the first three bytes, so two units are converted; the count then jumps from 2 to 4
    // because a pair is taken whole.
    const CFIndex want_units = max < 1 ? 0 : max < 3 ? 1 : max < 7 ? 2 : max < 8 ? 4 : 5;
    EXPECT_EQ(c.units, want_units) << max;
    EXPECT_LE(CFIndex(c.utf8.size()), max);
  }
  // No buffer: measures the whole range.
  CFStringRef s = make(units);
  CFIndex used = 0;
  EXPECT_EQ(CFStringGetBytes(s, CFRange{0, 5}, kCFStringEncodingUTF8, '?', false, nullptr, 0, &used),
            5);
  EXPECT_EQ(used, 8);
  // Ranges outside the string convert nothing, including ones whose end would overflow.
  UInt8 buf[16];
  for (CFRange r : {CFRange{0, 6}, CFRange{5, 1}, CFRange{6, 0}, CFRange{-1, 2}, CFRange{2, -1},
                    CFRange{LONG_MAX, LONG_MAX}, CFRange{1, LONG_MAX}}) {
    // Set to a wrong value before each call, so the zero below proves that a refused range still
    // writes the count.
    used = 7;
    EXPECT_EQ(CFStringGetBytes(s, r, kCFStringEncodingUTF8, '?', false, buf, 16, &used), 0)
        << r.location << "," << r.length;
    EXPECT_EQ(used, 0);
  }
  // UTF-16 is accepted as input but not as an output encoding, even though 16 bytes would hold
  // these five units.
  EXPECT_EQ(CFStringGetBytes(s, CFRange{0, 5}, kCFStringEncodingUTF16LE, '?', false, buf, 16, &used),
            0);
  CFRelease(s);
}

TEST(CfString, InputThatMakesNoString) {
  const UInt8 bytes[4] = {'a', 0, 'b', 0};
  // Three bytes end in the middle of a unit.
  EXPECT_EQ(CFStringCreateWithBytes(nullptr, bytes, 3, kCFStringEncodingUTF16LE, false), nullptr);
  EXPECT_EQ(CFStringCreateWithBytes(nullptr, bytes, -2, kCFStringEncodingUTF16LE, false), nullptr);
  EXPECT_EQ(CFStringCreateWithBytes(nullptr, nullptr, 2, kCFStringEncodingUTF16LE, false), nullptr);
  EXPECT_EQ(CFStringCreateWithBytes(nullptr, bytes, 4, kCFStringEncodingUTF8, false), nullptr);
  // Null bytes are accepted when the length is 0, and the result is a real object that has to be
  // released.
  CFStringRef empty = CFStringCreateWithBytes(nullptr, nullptr, 0, kCFStringEncodingUTF16LE, false);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(CFStringGetLength(empty), 0);
  CFRelease(empty);
  EXPECT_EQ(CFStringGetLength(nullptr), 0);

  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(0, kCFStringEncodingUTF8), 0);
  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(5, kCFStringEncodingUTF8), 15);
  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(5, kCFStringEncodingUTF16LE), 10);
  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(-1, kCFStringEncodingUTF8), -1);
  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(5, 0x1234), -1);
  // The smallest length whose triple no longer fits a CFIndex: the answer is -1, not a wrapped
  // size.
  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(LONG_MAX / 3 + 1, kCFStringEncodingUTF8), -1);
  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(LONG_MAX / 2 + 1, kCFStringEncodingUTF16LE), -1);
}
