// The application object's modal sessions and the system log.
#include <errno.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/toolkit/ztk.h"

namespace ztk {

// Runs modal sessions one event at a time and delivers log lines. A caller begins a session, calls
// run_modal_session until it returns something other than kModalResponseContinue, then ends the
// session, which frees it. Sessions form a stack in sessions_, so stop_modal and abort_modal reach
// the one begun last. Log text takes its own path: logv formats it, then hands it to the sink or
// to stderr under one mutex.
Application& Application::shared() {
  static Application app;
  return app;
}

EventSource* Application::set_event_source(EventSource* s) {
  EventSource* previous = source_;
  source_ = s;
  return previous;
}

ModalSession* Application::begin_modal_session_for_window(Window* w) {
  if (!w) return nullptr;
  auto session = std::make_unique<ModalSession>();
  session->window = w;
  w->make_key_and_order_front();
  if (source_) {
    source_->session_began(*w);
    // Remembered so that session_ended goes to the source that heard session_began, even if
    // set_event_source swaps sources in between.
    session->source = source_;
  }
  sessions_.push_back(std::move(session));
  return sessions_.back().get();
}

long Application::run_modal_session(ModalSession* session) {
  if (!session || !session->window) return kModalResponseAbort;
  // A response, once set, is returned without taking another event; zero means none yet.
  if (session->pending) return session->pending;
  Event e;
  // No source, or a source that ran dry, can never end the session: abort it.
  if (!source_ || !source_->next_event(*session->window, &e)) {
    session->pending = kModalResponseAbort;
    return session->pending;
  }
  if (e.type == Event::Type::Stop) session->pending = kModalResponseStop;
  if (e.type == Event::Type::Abort) session->pending = kModalResponseAbort;
  if (session->pending) return session->pending;
  session->window->dispatch(e);
  // Read again because an action run by the dispatch may have called stop_modal or abort_modal.
  return session->pending ? session->pending : kModalResponseContinue;
}

void Application::end_modal_session(ModalSession* session) {
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [session](const auto& s) { return s.get() == session; });
  if (it == sessions_.end()) return;
  if ((*it)->source) (*it)->source->session_ended(*(*it)->window);
  sessions_.erase(it);
}

void Application::stop_modal() {
  if (!sessions_.empty()) sessions_.back()->pending = kModalResponseStop;
}

void Application::abort_modal() {
  if (!sessions_.empty()) sessions_.back()->pending = kModalResponseAbort;
}

// ---- log ----

namespace {
std::mutex g_log_mutex;
LogSink g_log_sink;
}  // namespace

LogSink set_log_sink(LogSink sink) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  LogSink previous = std::move(g_log_sink);
  g_log_sink = std::move(sink);
  return previous;
}

static std::string vformat(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // Measures on a copy, since vsnprintf uses up its va_list and args is needed for the second
  // pass. For "abc" n is 3, the buffer is 4 with its terminator, and the result is cut back to 3.
  int n = vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&s[0], s.size(), fmt, args);
  s.resize(static_cast<size_t>(n));
  return s;
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = vformat(fmt, args);
  va_end(args);
  return s;
}

void logv(const char* fmt, va_list args) {
  std::string line = vformat(fmt, args);
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (g_log_sink) {
    // Runs with g_log_mutex held, so a sink must not log or call set_log_sink: the mutex is not
    // recursive.
    g_log_sink(line);
    return;
  }
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  fprintf(stderr, "%s.%03ld %s[%ld] %s\n", stamp, static_cast<long>(tv.tv_usec / 1000),
          program_invocation_short_name, static_cast<long>(getpid()), line.c_str());
}

void log(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logv(fmt, args);
  va_end(args);
}

}  // namespace ztk
