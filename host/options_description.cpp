// Describes an options record as the plug-in will render it.
#include "host/options_description.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ae/output_options.h"

namespace zhost {
namespace {

int32_t word_at(const unsigned char* record, size_t offset) {
  int32_t v;
  memcpy(&v, record + offset, sizeof v);
  return v;
}

}  // namespace

OptionsDescription describe_options(const unsigned char* record, int depth) {
  static const char* const kNames[] = {"Mov HAP",  "Mov HAPA",          "Mov HAPQ",
                                       "Mov HAPQA", "Mov HAPAlpha Only", "Mov HAP R"};
  static const char* const kQualities[] = {"Fast", "Normal", "Slow"};
  OptionsDescription d;

  // Codec: 6 is chosen from the depth; any other value out of 0 to 5 renders Hap.
  const int32_t stored_codec = word_at(record, offsetof(ZHE_FlatFileOutputOptions, codec));
  int32_t codec = stored_codec;
  if (codec == DialogCodec_FromDepth) {
    codec = (depth == 24 || depth == 48) ? DialogCodec_Hap : DialogCodec_HapAlpha;
  } else if (codec < DialogCodec_Hap || codec > DialogCodec_HapR) {
    codec = DialogCodec_Hap;
    d.warnings.push_back("the options record's codec " + std::to_string(stored_codec) +
                         " is not one of 0 to 6: the movie holds Hap");
  }

  // Quality: clamped to 1 to 3; it tells only on Hap, Hap Alpha and Hap R.
  const bool has_quality =
      codec == DialogCodec_Hap || codec == DialogCodec_HapAlpha || codec == DialogCodec_HapR;
  const int32_t stored_quality =
      word_at(record, offsetof(ZHE_FlatFileOutputOptions, lossy_quality));
  const int32_t quality = stored_quality < 1 ? 1 : stored_quality > 3 ? 3 : stored_quality;
  if (quality != stored_quality)
    d.warnings.push_back("the options record's quality " + std::to_string(stored_quality) +
                         " is not one of 1 (Fast) to 3 (Slow): " +
                         (has_quality ? std::string(kQualities[quality - 1]) + " is used"
                                      : std::string("it has no effect on ") + kNames[codec]));

  // Snappy: the flag byte is read by its lowest bit, as the plug-in copies it.
  const unsigned char snappy_byte = record[offsetof(ZHE_FlatFileOutputOptions, use_snappy)];
  const bool snappy = (snappy_byte & 1) != 0;
  if (snappy_byte > 1)
    d.warnings.push_back("the options record's Snappy flag is " + std::to_string(snappy_byte) +
                         ": read as " + (snappy ? "on" : "off"));

  // Chunks: the count is taken as 16 bits; 0 becomes 1 (one Snappy block, unchunked), more than
  // 64 becomes 64.
  const int32_t stored_chunks = word_at(record, offsetof(ZHE_FlatFileOutputOptions, chunks_count));
  int chunks = static_cast<uint16_t>(stored_chunks);
  if (chunks == 0) chunks = 1;
  if (chunks > 64) chunks = 64;
  if (stored_chunks < 1 || stored_chunks > 64)
    d.warnings.push_back("the options record's chunk count " + std::to_string(stored_chunks) +
                         " is not one of 1 to 64: " +
                         (!snappy ? std::string("not used, Snappy is off")
                          : chunks == 1 ? std::string("1 chunk per texture (unchunked frames) is used")
                                        : std::to_string(chunks) + " chunks per texture are used"));

  const int32_t threading =
      word_at(record, offsetof(ZHE_FlatFileOutputOptions, frame_threading_mode));
  if (threading < 0 || threading > 2)
    d.warnings.push_back("the options record's frame threading " + std::to_string(threading) +
                         " is not one of 0 to 2: Auto is used");

  d.text = kNames[codec];
  d.uses_quality = has_quality;
  if (has_quality) d.text += std::string(" ; ") + kQualities[quality - 1];
  if (!snappy)
    d.text += " ; No Snappy";
  else
    d.text += " ; " + std::to_string(chunks) + (chunks == 1 ? " chunk" : " chunks");
  return d;
}

}  // namespace zhost
