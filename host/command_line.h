// zelvo-render's command line.
#pragma once

#include <string>
#include <vector>

#include "host/render_job.h"
#include "utils/z_rational.h"

namespace zhost {

// Fills *settings from the arguments (--name VALUE or --name=VALUE; -- ends the options); false
// with *error set for bad input, naming the valid values. *help is set for --help. Choices that
// are accepted but have no effect add a line to *warnings.
bool parse_command_line(int argc, const char* const* argv, RenderSettings* settings,
                        std::string* error, bool* help,
                        std::vector<std::string>* warnings = nullptr);

const char* usage_text();

// The frame rate the plug-in stores in the movie for the host rate num/den (handed over in 16.16):
// thousandths, but 24000/1001 and 30000/1001 kept; 0/1 when the host cannot hand it over.
ZRational movie_frame_rate(uint32_t num, uint32_t den);

}  // namespace zhost
