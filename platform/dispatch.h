// dispatch_apply on a default global queue: a process-wide thread pool started on first use.
// Each iteration runs exactly once; the call returns when all are done. The caller takes
// iterations too, so nested calls from pool threads and concurrent callers cannot starve.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

typedef struct zdispatch_queue_s* dispatch_queue_t;

enum {
  DISPATCH_QUEUE_PRIORITY_HIGH = 2,
  DISPATCH_QUEUE_PRIORITY_DEFAULT = 0,
  DISPATCH_QUEUE_PRIORITY_LOW = -2,
  DISPATCH_QUEUE_PRIORITY_BACKGROUND = -32768
};

// Every priority maps to the one pool.
dispatch_queue_t dispatch_get_global_queue(long priority, unsigned long flags);

// Runs work(context, i) for i in [0, iterations). An exception thrown by an iteration is
// rethrown here (the first one) once every iteration has finished.
void dispatch_apply_f(size_t iterations, dispatch_queue_t queue, void* context,
                      void (*work)(void* context, size_t index));

// The block form: any callable taking the iteration index.
template <class F>
void dispatch_apply(size_t iterations, dispatch_queue_t queue, F&& block) {
  using Fn = std::remove_reference_t<F>;
  dispatch_apply_f(iterations, queue, const_cast<void*>(static_cast<const void*>(&block)),
                   [](void* ctx, size_t i) { (*static_cast<Fn*>(ctx))(i); });
}

// Number of threads of the pool (starts it).
size_t zdispatch_pool_size(void);
