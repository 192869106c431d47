// The text of the std::runtime_error a call throws, or "<no throw>": the failure tests compare
// whole messages.
#pragma once

#include <stdexcept>
#include <string>

template <typename F>
std::string thrown_text(F f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no throw>";
}
