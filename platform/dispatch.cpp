// The global queue's thread pool.
#include "platform/dispatch.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cpu_count.h"

namespace {

struct Job {
  void* ctx;
  void (*work)(void*, size_t);
  size_t n;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex m;
  std::condition_variable cv;
  std::exception_ptr error;  // first failure, guarded by m

  // Claims and runs iterations until none is left; returns when this thread found none.
  void drain() {
    for (;;) {
      size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      try {
        work(ctx, i);
      } catch (...) {
        std::lock_guard<std::mutex> lk(m);
        if (!error) error = std::current_exception();
      }
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
        std::lock_guard<std::mutex> lk(m);
        cv.notify_all();
      }
    }
  }
};

class Pool {
 public:
  Pool() {
    unsigned n = zsys_available_cpus();
    threads_.reserve(n);
    // Fewer threads when the system gives no more (a memory or thread limit): the calling
    // thread drains every job too, so even none is enough.
    try {
      for (unsigned t = 0; t < n; ++t) threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lk(m_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  size_t size() const { return threads_.size(); }

  void apply(size_t n, void* ctx, void (*work)(void*, size_t)) {
    if (n == 0) return;
    auto job = std::make_shared<Job>();
    job->ctx = ctx;
    job->work = work;
    job->n = n;
    if (n > 1) {
      std::lock_guard<std::mutex> lk(m_);
      queue_.push_back(job);
    }
    if (n > 1) cv_.notify_all();
    job->drain();
    {
      std::unique_lock<std::mutex> lk(job->m);
      job->cv.wait(lk, [&] { return job->done.load(std::memory_order_acquire) == n; });
    }
    remove(job);
    if (job->error) std::rethrow_exception(job->error);
  }

 private:
  void remove(const std::shared_ptr<Job>& job) {
    std::lock_guard<std::mutex> lk(m_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (*it == job) {
        queue_.erase(it);
        break;
      }
    }
  }

  void run() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        job = queue_.front();
        // A job with nothing left to claim leaves the queue so waiting threads move on.
        if (job->next.load(std::memory_order_relaxed) >= job->n) {
          queue_.pop_front();
          continue;
        }
      }
      job->drain();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stop_ = false;
};

Pool& pool() {
  // Never destroyed: iterations may still be queued by static destructors of other units.
  static Pool* p = new Pool();
  return *p;
}

}  // namespace

dispatch_queue_t dispatch_get_global_queue(long, unsigned long) {
  static int token;
  return reinterpret_cast<dispatch_queue_t>(&token);
}

void dispatch_apply_f(size_t iterations, dispatch_queue_t, void* context,
                      void (*work)(void*, size_t)) {
  pool().apply(iterations, context, work);
}

size_t zdispatch_pool_size(void) { return pool().size(); }
