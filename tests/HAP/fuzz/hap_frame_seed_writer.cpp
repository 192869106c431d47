// Writes a seed corpus for the Hap frame fuzz target: small frames of every codec, compressor
// and a few chunk counts, with random and constant textures.
#include <cstdio>
#include <random>
#include <string>

#include "HAP/HAP_Frame.h"

// Encodes one small frame for each combination of 6 codecs, 3 sizes, 3 chunk counts, 2 compressors
// and 2 kinds of data, which makes 216 files, seed_0 to seed_215. The output directory must
// already exist, since fopen does not create it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  // The fixed seed makes the random textures the same on every run.
  std::mt19937 rng(2024);
  int written = 0;
  const unsigned sizes[][2] = {{4, 4}, {16, 12}, {64, 32}};
  for (int codec = 0; codec < 6; ++codec) {
    // Both entries start as DXT1 so that the second texture can be allocated even if the codec
    // sets just the first.
    DXT_Codec dxt[2] = {DXT_CODEC_DXT1, DXT_CODEC_DXT1};
    get_dxt_codec_from_hap_codec(HAPCodec(codec), &dxt[0], &dxt[1]);
    for (const auto& size : sizes) {
      for (unsigned chunks : {1u, 3u, 64u}) {
        for (int compressor = 0; compressor < 2; ++compressor) {
          for (int random = 0; random < 2; ++random) {
            DXT_Frame tex[2];
            for (int i = 0; i < 2; ++i) {
              init_dxt_frame(&tex[i], size[0], size[1], dxt[i]);
              // The non-random data repeats eight bytes of 0x11 and eight of 0x22.
              for (uint64_t k = 0; k < tex[i].length; ++k)
                tex[i].data[k] = random ? uint8_t(rng()) : uint8_t(k % 16 < 8 ? 0x11 : 0x22);
            }
            HAP_Frame frame;
            init_hap_frame(&frame, size[0], size[1], HAPCodec(codec), chunks);
            encode_hap_frame_mono_thread(&frame, &tex[0], &tex[1], chunks,
                                         HapCompressor(compressor));
            const std::string path = std::string(argv[1]) + "/seed_" + std::to_string(written++);
            FILE* f = std::fopen(path.c_str(), "wb");
            // Only the used bytes are written, so a seed ends where its frame ends.
            if (!f || std::fwrite(frame.data, 1, frame.used, f) != frame.used) {
              std::fprintf(stderr, "cannot write %s\n", path.c_str());
              return 1;
            }
            std::fclose(f);
            delete_hap_frame(&frame);
            for (auto& t : tex) delete_dxt_frame(&t);
          }
        }
      }
    }
  }
  std::printf("%d seeds\n", written);
  return 0;
}
