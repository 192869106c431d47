// The host's built-in composition: moving gradients and shapes over an alpha ramp, with noise.
#pragma once

namespace zhost {

// Renders frame `index` as packed ARGB rows `rowbytes` apart: 8 bits per channel, or when `deep`
// 16-bit little-endian channels from 0 to 32768.
void render_composition(int index, int width, int height, bool deep, unsigned char* dst,
                        long rowbytes);

}  // namespace zhost
