// zelvo-render: loads the output module and renders a composition into a Hap movie through it.
#include <stdio.h>

#include <string>

#include "host/ae_host.h"
#include "host/command_line.h"
#include "host/render_job.h"

int main(int argc, char** argv) {
  zhost::RenderSettings settings;
  settings.progress = true;
  std::string error;
  bool help = false;
  if (!zhost::parse_command_line(argc, argv, &settings, &error, &help)) {
    fprintf(stderr, "zelvo-render: %s\n%s", error.c_str(), zhost::usage_text());
    return 2;
  }
  if (help) {
    fputs(zhost::usage_text(), stdout);
    return 0;
  }

  zhost::AeHost host;
  const std::string plugin = zhost::default_plugin_path();
  A_Err err = host.load_plugin(plugin, &error);
  if (err || !host.io_registered()) {
    if (error.empty())
      error = "the plug-in " + plugin + " did not register (error " + std::to_string(err) + ")";
    fprintf(stderr, "zelvo-render: %s\n", error.c_str());
    return 1;
  }

  zhost::RenderResult r = zhost::run_render(host, settings);
  if (!r.ok) {
    fprintf(stderr, "zelvo-render: %s\n", r.message.c_str());
    return 1;
  }
  fprintf(stderr, "%s: %s\n", settings.output.c_str(), r.description.c_str());
  printf("Rendered %d frames in %.2f s (%.1f frames per second), %llu bytes written to %s\n",
         r.frames, r.seconds, r.seconds > 0 ? r.frames / r.seconds : 0.0,
         static_cast<unsigned long long>(r.file_size), settings.output.c_str());
  return 0;
}
