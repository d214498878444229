#include "updater_client/lpx_serial_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

struct LPXSerialQueue::State {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> work;
  bool closing = false;
};

LPXSerialQueue::LPXSerialQueue(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
  // The thread holds the state itself, so it can finish the queued work
  // after the queue object is gone.
  thread_ = std::thread([state = state_] {
    std::unique_lock<std::mutex> hold(state->lock);
    while (true) {
      state->wake.wait(hold,
                       [&] { return state->closing || !state->work.empty(); });
      if (state->work.empty())
        return;
      std::function<void()> next = std::move(state->work.front());
      state->work.pop_front();
      hold.unlock();
      next();
      // Whatever the work captured goes now, outside the lock: it may hold
      // the last reference of an object that posts to this queue.
      next = nullptr;
      hold.lock();
    }
  });
}

LPXSerialQueue::~LPXSerialQueue() {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->closing = true;
  }
  state_->wake.notify_one();
  if (IsCurrent())
    thread_.detach();
  else
    thread_.join();
}

std::shared_ptr<LPXSerialQueue> LPXSerialQueue::Utility() {
  // Deliberately never destroyed: replies may still be posted to it while
  // the process ends.
  static auto* queue =
      new std::shared_ptr<LPXSerialQueue>(new LPXSerialQueue("utility"));
  return *queue;
}

void LPXSerialQueue::Async(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->work.push_back(std::move(work));
  }
  state_->wake.notify_one();
}

bool LPXSerialQueue::IsCurrent() const {
  return std::this_thread::get_id() == thread_.get_id();
}
