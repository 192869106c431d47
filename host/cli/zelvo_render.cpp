// zelvo-render: loads the output module and renders a composition into a Hap movie through it.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/ae_host.h"
#include "host/command_line.h"
#include "host/files/file_names.h"
#include "host/render_job.h"
#include "host/stop_signals.h"

namespace {

// Exit statuses: 0 rendered; 1 failed, nothing left (the output untouched); 2 refused before any
// file; 3 a shorter movie kept (the input ended early); 4 the movie rendered and in place, the
// options record not saved; 128 + N stopped by signal N, with the movie of the frames done.
int exit_status(const zhost::RenderResult& r) {
  if (r.ok) return 0;
  if (r.record_failed) return 4;
  if (r.stopped_by) return 128 + r.stopped_by;
  if (r.kept) return 3;
  return r.refused ? 2 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool closed[3] = {false, false, false};
  zfiles::open_closed_standard_descriptors(closed);
  zhost::RenderSettings settings;
  std::string error;
  bool help = false;
  std::vector<std::string> warnings;
  if (!zhost::parse_command_line(argc, argv, &settings, &error, &help, &warnings)) {
    fprintf(stderr, "zelvo-render: %s\n(zelvo-render --help lists the options)\n", error.c_str());
    return 2;
  }
  if (help) {
    fputs(zhost::usage_text(), stdout);
    return 0;
  }
  for (const std::string& w : warnings) fprintf(stderr, "zelvo-render: warning: %s\n", w.c_str());
  settings.progress = isatty(STDERR_FILENO) ? zhost::RenderSettings::Progress::Terminal
                                            : zhost::RenderSettings::Progress::Log;
  std::copy(closed, closed + 3, settings.closed_at_start);
  settings.stop_fd = zhost::install_stop_signals("zelvo-render", "render");

  zhost::AeHost host;
  const std::string plugin = zhost::default_plugin_path();
  A_Err err = host.load_plugin(plugin, &error);
  if (err || !host.io_registered()) {
    if (error.empty())
      error = "the plug-in " + plugin + " did not register (error " + std::to_string(err) + ")";
    fprintf(stderr, "zelvo-render: %s\n", error.c_str());
    return 1;
  }

  const zhost::RenderResult r = zhost::run_render(host, settings);
  // Nothing is left to finish: a stop while the lines below wait (a full pipe) ends the program,
  // saying what the names hold.
  zhost::StopWaitsEndProgram reporting;
  // The plug-in's console lines, relayed here so they never reach standard output.
  for (const std::string& line : r.diagnostics)
    fprintf(stderr, "zelvo-render: plug-in: %s\n", line.c_str());
  for (const std::string& n : r.notes) fprintf(stderr, "zelvo-render: %s\n", n.c_str());
  for (const std::string& w : r.warnings) fprintf(stderr, "zelvo-render: warning: %s\n", w.c_str());
  if (!r.ok) {
    fprintf(stderr, "zelvo-render: %s\n", r.message.c_str());
    if (!r.outcome.empty()) fprintf(stderr, "zelvo-render: %s\n", r.outcome.c_str());
    return exit_status(r);
  }
  fprintf(stderr, "%s: %s\n", settings.output.c_str(), r.description.c_str());
  // The summary goes to standard output, unless the movie itself went there.
  FILE* summary = r.output_was_stdout ? stderr : stdout;
  const std::string frames = std::to_string(r.frames) + (r.frames == 1 ? " frame" : " frames");
  const char* replaced = r.replaced ? " (replacing the previous file)" : "";
  const std::string written =
      r.file_size_known ? std::to_string(r.file_size) + " bytes written to " : "written to ";
  if (r.frames > 1 && r.seconds > 0)
    fprintf(summary, "Rendered %s in %.2f s (%.1f frames per second), %s%s%s\n", frames.c_str(),
            r.seconds, r.frames / r.seconds, written.c_str(), settings.output.c_str(), replaced);
  else
    fprintf(summary, "Rendered %s in %.2f s, %s%s%s\n", frames.c_str(), r.seconds, written.c_str(),
            settings.output.c_str(), replaced);
  fflush(summary);  // here, while a stop still ends the wait: not in exit, after it
  return 0;
}
