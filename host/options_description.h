// The host's one-line description of an options record: what the movie will hold, by the
// plug-in's own rules for values out of their range, with a warning for each such value.
#pragma once

#include <string>
#include <vector>

namespace zhost {

struct OptionsDescription {
  std::string text;                   // "Mov HAP ; Normal ; 8 chunks", "Mov HAPQ ; No Snappy"
  std::vector<std::string> warnings;  // one per field out of its range, with what is used
  bool uses_quality = false;          // the codec has a quality setting (Hap, Hap Alpha, Hap R)
};

// `record` is the 48-byte options record (ZHE_FlatFileOutputOptions); `depth` the output's
// colour depth, which chooses the codec when the record leaves it to the depth.
OptionsDescription describe_options(const unsigned char* record, int depth);

}  // namespace zhost
