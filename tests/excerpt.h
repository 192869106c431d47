// Bounded excerpts of long texts for failure messages.
#pragma once

#include <stddef.h>

#include <string>

namespace ztest {

// At most the first and last `limit` / 2 bytes of a long text, for a failure message: a runaway
// output must not turn into a log of gigabytes. A longer text's excerpt is longer than `limit`
// too, so EXPECT_EQ(excerpt(output), "a text shorter than limit") compares the whole output and
// prints no more than an excerpt of it.
inline std::string excerpt(const std::string& text, size_t limit = 4000) {
  if (text.size() <= limit) return text;
  return text.substr(0, limit / 2) + "\n[... " + std::to_string(text.size() - limit) +
         " bytes left out ...]\n" + text.substr(text.size() - limit / 2);
}

// "" when `got` and `want` are equal; else their sizes and where they first differ, with at most
// `context` bytes of each from a little before there: for comparing two texts that may be long,
// as in EXPECT_EQ(first_difference(got, want), "").
inline std::string first_difference(const std::string& got, const std::string& want,
                                    size_t context = 200) {
  if (got == want) return "";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const size_t from = at > context / 4 ? at - context / 4 : 0;
  return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
         "; the first difference at byte " + std::to_string(at) + "; from byte " +
         std::to_string(from) + ", got:\n" + got.substr(from, context) + "\nwant:\n" +
         want.substr(from, context);
}

}  // namespace ztest
