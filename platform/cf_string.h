// A small stand-in for the part of the platform's string objects that converts UTF-16 paths to
// UTF-8: make a string from bytes, measure it, read it back in another encoding, release it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef long CFIndex;
typedef uint8_t UInt8;
typedef uint8_t Boolean;
typedef uint32_t CFStringEncoding;
typedef const void* CFTypeRef;
typedef const void* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;

typedef struct CFRange {
  CFIndex location;
  CFIndex length;
} CFRange;

#define kCFAllocatorDefault ((CFAllocatorRef)0)

enum {
  kCFStringEncodingUTF8 = 0x08000100,
  kCFStringEncodingUTF16LE = 0x14000100
};

// Null when the bytes are not whole code units of the encoding or the encoding is unknown.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
// Length in UTF-16 code units.
CFIndex CFStringGetLength(CFStringRef str);
// Most bytes that `length` UTF-16 units can need in the encoding; -1 for an unknown encoding.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Converts the units of `range` into `buffer` (at most maxBufLen bytes, never a partial
// character). A unit that cannot be converted (an unpaired surrogate) becomes lossByte, or stops
// the conversion when lossByte is 0. Returns the number of units converted; *usedBufLen the bytes.
CFIndex CFStringGetBytes(CFStringRef str, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen,
                         CFIndex* usedBufLen);
void CFRelease(CFTypeRef cf);

#ifdef __cplusplus
}
#endif
