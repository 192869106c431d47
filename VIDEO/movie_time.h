// Duration of a run of video frames in the movie time scale, refused when a 32-bit field
// cannot hold it.
#pragma once

#include <stdexcept>

#include "utils/z_rational.h"

inline unsigned int movie_duration_or_throw(unsigned int frame_count, ZRational const* fps,
                                            const char* message) {
  const unsigned long long product =
      static_cast<unsigned long long>(frame_count) * static_cast<unsigned long long>(fps->den);
  if (product > 0xFFFFFFFFull) throw std::runtime_error(message);
  return static_cast<unsigned int>(product);
}
