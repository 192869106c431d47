// Which sanitizer a test program is built with, under gcc (which names them in __SANITIZE_*__)
// and clang (which says so through __has_feature only): ZELVO_TEST_ASAN, ZELVO_TEST_TSAN.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ZELVO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELVO_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ZELVO_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELVO_TEST_TSAN 1
#endif
#endif

// A sanitizer that reserves terabytes of address space for its shadow memory: an address-space
// limit (ulimit -v, RLIMIT_AS) leaves it no room to start, so tests that set one cannot run.
#if defined(ZELVO_TEST_ASAN) || defined(ZELVO_TEST_TSAN)
#define ZELVO_TEST_SHADOW_MEMORY 1
#endif
