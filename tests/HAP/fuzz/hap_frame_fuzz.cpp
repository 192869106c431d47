// libFuzzer target: arbitrary bytes as a Hap frame, through the library's queries and decoder
// and through the Hap frame record's loading and both decoders. Nothing may crash, read outside
// the input or write outside the output; whatever decodes must decode the same every way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "HAP/HAP_Frame.h"
#include "platform/hap/hap.h"

namespace {

// Snappy expands at most about 21 times; a larger output would only be refused as too small.
uint64_t output_capacity(size_t size) { return std::min<uint64_t>(uint64_t(size) * 24 + 64, 1 << 22); }

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every input goes through the record's loading, which may only refuse it by throwing.
  std::vector<uint8_t> copy(data, data + size);
  HAP_Frame frame;
  clear_hap_frame(&frame);
  bool loaded = true;
  try {
    load_hap_frame_from_buffer(&frame, 0, 0, copy.data(), uint32_t(size));
  } catch (const std::runtime_error&) {
    loaded = false;
  }

  int textures = 0;
  const unsigned count_r = HapGetFrameTextureCount(data, size, &textures);
  for (unsigned index = 0; index < 3; ++index) {
    int chunks = 0;
    unsigned format = 0;
    HapGetFrameTextureChunkCount(data, size, index, &chunks);
    HapGetFrameTextureFormat(data, size, index, &format);
    std::vector<uint8_t> out(output_capacity(size));
    uint64_t used = 0;
    const unsigned r = HapDecode(data, size, index, nullptr, nullptr, out.data(), out.size(),
                                 &used, &format);
    if (r != HapResult_No_Error) continue;
    check(count_r == HapResult_No_Error && index < unsigned(textures) && used <= out.size());

    // A frame the library decodes goes through the record's decoders to the same bytes (a
    // record that refused the frame's codec is given its bytes and texture count by hand).
    if (!loaded) {
      frame.data = copy.data();
      frame.size = size;
      frame.texture_count = uint8_t(textures > 255 ? 255 : textures);
    }
    std::vector<uint8_t> mono(used), multi(used);
    DXT_Frame tex{0, 0, mono.data(), used, DXT_CODEC_DXT1};
    try {
      check(decode_hap_frame_mono_thread_for_texture(&frame, &tex, uint8_t(index)) == used);
      tex.data = multi.data();
      check(decode_hap_frame_multi_thread_for_texture(&frame, &tex, uint8_t(index)) == used);
    } catch (const std::runtime_error&) {
      // Only an index past what the record holds (more than 255 textures) may fail here.
      check(index >= frame.texture_count);
      continue;
    }
    check(std::memcmp(mono.data(), out.data(), used) == 0);
    check(std::memcmp(multi.data(), out.data(), used) == 0);
  }
  delete_hap_frame(&frame);  // borrowed: must be left alone
  return 0;
}
