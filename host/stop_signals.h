// The stop signals as the render host uses them: the handling zelvo-decode shares
// (host/files/stop_signals.h), by the host's own names.
#pragma once

#include "host/files/stop_signals.h"

namespace zhost {

using zfiles::AbortCleanup;
using zfiles::add_abort_cleanup;
using zfiles::add_abort_note;
using zfiles::FilesLock;
using zfiles::install_stop_signals;
using zfiles::lock_files_against_abort;
using zfiles::remove_abort_cleanup;
using zfiles::set_movie_started;
using zfiles::signal_name;
using zfiles::stop_request;
using zfiles::StopWaitsEndProgram;

}  // namespace zhost
