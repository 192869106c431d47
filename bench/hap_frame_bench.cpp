// Packing and decoding of 1920x1080 Hap frames: chunk counts, compressors, one thread and all.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "HAP/HAP_Frame.h"

namespace {

// A texture with the mix of repeats and noise of real blocks: runs of equal blocks, random ones.
void fill_texture(DXT_Frame* t) {
  // The fixed seed gives the same bytes for the same codec and size, so timings and ratios from
  // separate runs compare like with like.
  std::mt19937 rng(42);
  const uint64_t bpb = get_length_one_bloc_dxt(t->codec);
  for (uint64_t off = 0; off < t->length; off += bpb) {
    // The first block has no predecessor to copy, so the offset test comes first and forces it to
    // be random; after that about three blocks in four repeat the one before.
    if (off >= bpb && rng() % 4 != 0) {
      std::memcpy(t->data + off, t->data + off - bpb, bpb);
    } else {
      for (uint64_t k = 0; k < bpb; ++k) t->data[off + k] = uint8_t(rng());
    }
  }
}

void BM_Pack(benchmark::State& state) {
  const HAPCodec codec = HAPCodec(state.range(0));
  const unsigned chunks = unsigned(state.range(1));
  const HapCompressor compressor = HapCompressor(state.range(2));
  // Both entries start with a valid codec, so both textures below can be set up even if the lookup
  // fills in only the first.
  DXT_Codec dxt[2] = {DXT_CODEC_DXT1, DXT_CODEC_DXT1};
  get_dxt_codec_from_hap_codec(codec, &dxt[0], &dxt[1]);
  DXT_Frame tex[2];
  for (int i = 0; i < 2; ++i) {
    init_dxt_frame(&tex[i], 1920, 1080, dxt[i]);
    fill_texture(&tex[i]);
  }
  HAP_Frame frame;
  init_hap_frame(&frame, 1920, 1080, codec, chunks);
  for (auto _ : state) {
    encode_hap_frame_mono_thread(&frame, &tex[0], &tex[1], chunks, compressor);
    benchmark::DoNotOptimize(frame.used);
  }
  // Throughput and ratio both count the uncompressed bytes of the first texture, so a ratio of 0.5
  // means the packed frame takes half of them.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(tex[0].length));
  state.counters["ratio"] = double(frame.used) / double(tex[0].length);
  delete_hap_frame(&frame);
  for (auto& t : tex) delete_dxt_frame(&t);
}
BENCHMARK(BM_Pack)
    ->ArgNames({"codec", "chunks", "snappy"})
    ->Args({0, 1, 1})
    ->Args({0, 8, 1})
    ->Args({0, 64, 1})
    ->Args({1, 8, 1})
    ->Args({1, 1, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_Decode(benchmark::State& state) {
  const unsigned chunks = unsigned(state.range(0));
  const bool multi = state.range(1) != 0;
  DXT_Frame tex;
  init_dxt_frame(&tex, 1920, 1080, DXT_CODEC_DXT5);
  fill_texture(&tex);
  HAP_Frame frame;
  init_hap_frame(&frame, 1920, 1080, HAP_CODEC_HAPA, chunks);
  // Packing happens once, ahead of the timed loop, so only decoding is measured; the null pointer
  // takes the place of a second texture.
  encode_hap_frame_mono_thread(&frame, &tex, nullptr, chunks, HapCompressorSnappy);
  DXT_Frame out;
  init_dxt_frame(&out, 1920, 1080, DXT_CODEC_DXT5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(multi ? decode_hap_frame_multi_thread_for_texture(&frame, &out, 0)
                                   : decode_hap_frame_mono_thread_for_texture(&frame, &out, 0));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(tex.length));
  delete_hap_frame(&frame);
  delete_dxt_frame(&tex);
  delete_dxt_frame(&out);
}
// The 16-chunk frame runs with both decoders, which separates the gain from threads from the
// effect of the chunk count.
BENCHMARK(BM_Decode)
    ->ArgNames({"chunks", "multi"})
    ->Args({1, 0})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Args({64, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
