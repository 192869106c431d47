// Basic types, error numbers and the suite broker of the compositing host's plug-in interface.
#pragma once

#include <stdint.h>

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef char A_char;
typedef uint8_t A_Boolean;
typedef double A_FpLong;
typedef int64_t A_longlong;
typedef uint64_t A_u_longlong;
typedef uint16_t A_UTF16Char;
typedef int32_t A_Fixed;  // 16.16 fixed point
typedef int32_t A_Err;

// Host error numbers the plug-in and the host use.
enum {
  A_Err_NONE = 0,
  A_Err_GENERIC = 1,
  A_Err_STRUCT = 2,
  A_Err_PARAMETER = 3,
  A_Err_ALLOC = 4,
  A_Err_MISSING_SUITE = 13
};

typedef struct A_Time {
  A_long value;
  A_u_long scale;
} A_Time;

typedef struct A_Ratio {
  A_long num;
  A_u_long den;
} A_Ratio;

typedef struct A_LPoint {
  A_long x;
  A_long y;
} A_LPoint;

typedef struct A_LRect {
  A_long left;
  A_long top;
  A_long right;
  A_long bottom;
} A_LRect;

// The broker through which a plug-in acquires the host's suites by name and version.
typedef int32_t SPErr;
enum { kSPNoError = 0, kSPSuiteNotFoundError = 0x53214e46 };

typedef struct SPBasicSuite {
  SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, int32_t version);
} SPBasicSuite;

// Identifiers and opaque host objects.
typedef A_long AEGP_PluginID;
typedef struct _AEGP_GlobalRefcon* AEGP_GlobalRefcon;
typedef struct _AEGP_DeathRefcon* AEGP_DeathRefcon;
typedef struct _AEGP_IORefcon* AEGP_IORefcon;
typedef struct _AEGP_MemHandle* AEGP_MemHandle;
typedef uint64_t AEGP_MemSize;
typedef A_long AEGP_MemFlag;
enum { AEGP_MemFlag_NONE = 0, AEGP_MemFlag_CLEAR = 1 };

typedef A_Err (*AEGP_DeathHook)(AEGP_GlobalRefcon global_refcon, AEGP_DeathRefcon death_refcon);
