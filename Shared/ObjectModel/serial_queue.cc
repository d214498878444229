#include "Shared/ObjectModel/serial_queue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace tsq_shared {

struct SerialQueue::State {
  explicit State(std::string queue_label) : label(std::move(queue_label)) {}

  const std::string label;
  std::mutex lock;
  std::condition_variable wake;
  // Guarded by lock.
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::thread thread;
};

namespace {

// The queue whose task runs on this thread; set for the life of the queue's
// thread, so tasks and the code they call can ask for it.
thread_local const void* g_current_queue_state = nullptr;
thread_local const std::string* g_current_queue_label = nullptr;

}  // namespace

SerialQueue::SerialQueue(std::string label)
    : state_(std::make_shared<State>(std::move(label))) {
  // The thread keeps the state alive, so that a queue destroyed from one of
  // its own tasks can let the thread finish without waiting for it.
  state_->thread = std::thread([state = state_] {
    std::string name = state->label.substr(0, 15);
    if (!name.empty())
      pthread_setname_np(pthread_self(), name.c_str());
    g_current_queue_state = state.get();
    g_current_queue_label = &state->label;
    std::unique_lock<std::mutex> hold(state->lock);
    for (;;) {
      state->wake.wait(
          hold, [&] { return state->stopping || !state->tasks.empty(); });
      if (state->tasks.empty())
        break;
      std::function<void()> task = std::move(state->tasks.front());
      state->tasks.pop_front();
      hold.unlock();
      task();
      // Drop what the task holds before the lock is taken again: its
      // captures may end other objects, this queue included.
      task = nullptr;
      hold.lock();
    }
    g_current_queue_state = nullptr;
    g_current_queue_label = nullptr;
  });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (IsCurrent())
    state_->thread.detach();
  else
    state_->thread.join();
}

const std::string& SerialQueue::label() const {
  return state_->label;
}

void SerialQueue::Async(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

void SerialQueue::Sync(std::function<void()> task) {
  if (IsCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  Async([&task, &done] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

void SerialQueue::Barrier() {
  Sync([] {});
}

bool SerialQueue::IsCurrent() const {
  return g_current_queue_state == state_.get();
}

std::string SerialQueue::CurrentLabel() {
  return g_current_queue_label ? *g_current_queue_label : std::string();
}

}  // namespace tsq_shared
