// BC7 block compressors of codec 6 (Hap R), one per quality; installed by dxtenc_setup_bc7.
#pragma once

#include "dxtenc/dxtenc.h"

void compress_bc7_low(DxtEncDsp dsp, unsigned char* dst, const unsigned char* const* planes, const long* strides);
void compress_bc7_medium(DxtEncDsp dsp, unsigned char* dst, const unsigned char* const* planes, const long* strides);
void compress_bc7_high(DxtEncDsp dsp, unsigned char* dst, const unsigned char* const* planes, const long* strides);
