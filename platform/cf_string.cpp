// UTF-16 string objects for the path conversion of the output module.
#include "platform/cf_string.h"

#include <limits.h>
#include <stddef.h>

#include <new>
#include <vector>

// Holds a string as host-order UTF-16 units, built from little-endian bytes and read back as
// UTF-8. A caller creates the string, sizes a buffer from its length and the maximum-size query,
// converts a range, then releases it. Surrogates are not checked at creation, only during
// conversion. There is no reference count, so each created string is released exactly once.
struct __CFString {
  std::vector<uint16_t> units;
};

extern "C" {

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
  // An odd byte count would split a unit. A null pointer is accepted only with zero bytes, which
  // gives an empty string.
  if (encoding != kCFStringEncodingUTF16LE || isExternalRepresentation || numBytes < 0 ||
      (numBytes & 1) || (numBytes && !bytes))
    return nullptr;
  __CFString* s = new (std::nothrow) __CFString;
  if (!s) return nullptr;
  // Allocation failure is turned into a null result here, so no exception leaves through the C
  // interface.
  try {
    s->units.resize(static_cast<size_t>(numBytes / 2));
  } catch (...) {
    delete s;
    return nullptr;
  }
  for (size_t i = 0; i < s->units.size(); ++i)
    s->units[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

CFIndex CFStringGetLength(CFStringRef str) {
  return str ? static_cast<CFIndex>(str->units.size()) : 0;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  // -1 as well when the count itself would not fit.
  if (length < 0) return -1;
  // The worst case is 3 bytes per unit, for a unit from 0x800 up; a pair averages only 2 per unit.
  if (encoding == kCFStringEncodingUTF8)  // a surrogate pair is 2 units, 4 bytes
    return length > LONG_MAX / 3 ? -1 : length * 3;
  if (encoding == kCFStringEncodingUTF16LE) return length > LONG_MAX / 2 ? -1 : length * 2;
  return -1;
}

CFIndex CFStringGetBytes(CFStringRef str, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean, UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen) {
  CFIndex used = 0;
  CFIndex done = 0;
  const CFIndex size = str ? static_cast<CFIndex>(str->units.size()) : 0;
  // Subtracting from size avoids the overflow that location + length could cause.
  if (str && encoding == kCFStringEncodingUTF8 && range.location >= 0 && range.length >= 0 &&
      range.location <= size && range.length <= size - range.location) {
    const uint16_t* u = str->units.data() + range.location;
    while (done < range.length) {
      uint32_t cp = u[done];
      CFIndex take = 1;
      bool lost = false;
      // Both halves must lie inside the range, so a range that ends between them treats the first
      // as unpaired.
      if (cp >= 0xD800 && cp <= 0xDBFF && done + 1 < range.length && u[done + 1] >= 0xDC00 &&
          u[done + 1] <= 0xDFFF) {
        // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (u[done + 1] - 0xDC00);
        take = 2;
      } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        lost = true;
      }
      UInt8 out[4];
      int n;
      if (lost) {
        // Stopping before done advances makes the returned count the offset of the offending unit
        // within the range.
        if (!lossByte) break;
        out[0] = lossByte;
        n = 1;
      } else if (cp < 0x80) {
        out[0] = static_cast<UInt8>(cp);
        n = 1;
      } else if (cp < 0x800) {
        out[0] = static_cast<UInt8>(0xC0 | (cp >> 6));
        out[1] = static_cast<UInt8>(0x80 | (cp & 0x3F));
        n = 2;
      } else if (cp < 0x10000) {
        out[0] = static_cast<UInt8>(0xE0 | (cp >> 12));
        out[1] = static_cast<UInt8>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<UInt8>(0x80 | (cp & 0x3F));
        n = 3;
      } else {
        out[0] = static_cast<UInt8>(0xF0 | (cp >> 18));
        out[1] = static_cast<UInt8>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<UInt8>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<UInt8>(0x80 | (cp & 0x3F));
        n = 4;
      }
      // With a null buffer nothing is stored and maxBufLen is ignored, so the call just measures
      // the bytes needed.
      if (buffer) {
        if (used + n > maxBufLen) break;
        for (int k = 0; k < n; ++k) buffer[used + k] = out[k];
      }
      used += n;
      done += take;
    }
  }
  if (usedBufLen) *usedBufLen = used;
  return done;
}

// The cast restores the real type so that the vector's destructor runs; null is accepted.
void CFRelease(CFTypeRef cf) { delete static_cast<const __CFString*>(cf); }

}  // extern "C"
