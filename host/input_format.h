// Files that are not raw frames or samples, told by their first bytes: a movie, an image or a
// compressed sound given where raw data is expected would otherwise render as noise.
#pragma once

#include <stddef.h>

#include <string>

namespace zhost {

// Leading bytes known_format looks at: enough for every format it knows.
const size_t kFormatProbeBytes = 64;

// The format the first `size` bytes of an input show ("FLAC audio file", "PNG image",
// "QuickTime/MP4 movie", ...), or "" when they may be raw. Each format is matched on its whole
// magic and a field or two that must agree with it, so raw pixels or samples practically never
// match. Fewer bytes than kFormatProbeBytes are enough for most formats; a format whose header
// does not fit in `size` is not matched.
std::string known_format(const unsigned char* bytes, size_t size);

// "<what> is a <format>, not raw frames: convert it with ffmpeg first (...)": `what` names the
// input as "the input clip.mp4" or "the audio input song.flac"; the latter is about sound.
std::string not_raw_message(const std::string& what, const std::string& format);

}  // namespace zhost
