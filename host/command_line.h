// zelvo-render's command line.
#pragma once

#include <string>
#include <vector>

#include "host/render_job.h"

namespace zhost {

// Fills *settings from the arguments; false with *error set for bad input. *help is set for
// --help. Choices that are accepted but have no effect add a line to *warnings.
bool parse_command_line(int argc, const char* const* argv, RenderSettings* settings,
                        std::string* error, bool* help,
                        std::vector<std::string>* warnings = nullptr);

const char* usage_text();

}  // namespace zhost
