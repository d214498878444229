// Test support: a worker pool that can start no worker, for tests of a
// threaded handler whose work cannot be handed to a worker.
#ifndef TSQ_SHELL_RESOURCE_HANDLER_TEST_REFUSING_WORKER_POOL_H_
#define TSQ_SHELL_RESOURCE_HANDLER_TEST_REFUSING_WORKER_POOL_H_

#include "shell/core/synchronization.h"
#include "shell/core/worker_pool.h"

namespace tsq_shell::test {

// Every post fails: the pool never has a worker, idle or new. Lives until
// the process exits; any thread.
inline core::WorkerPool* RefusingWorkerPool() {
  static core::WorkerPool pool(1, 0, [](core::Thread*) { return false; });
  return &pool;
}

}  // namespace tsq_shell::test

#endif  // TSQ_SHELL_RESOURCE_HANDLER_TEST_REFUSING_WORKER_POOL_H_
