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
