// A serial work queue with a label: tasks run one at a time, in the order
// they were queued, on one thread of the queue's own.
#ifndef TSQ_SHARED_OBJECTMODEL_SERIAL_QUEUE_H_
#define TSQ_SHARED_OBJECTMODEL_SERIAL_QUEUE_H_

#include <functional>
#include <memory>
#include <string>

namespace tsq_shared {

// Owned by whoever made it; its methods may be called from any thread.
//
// The queue's thread is named after the label (cut to the 15 bytes a Linux
// thread name holds). Destroying the queue runs what is already queued and
// then ends the thread: from another thread the destructor waits for that;
// from a task of the queue itself it does not wait, and the thread ends on
// its own once the queue is empty.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  ~SerialQueue();

  const std::string& label() const;

  // Queues the task and returns at once.
  void Async(std::function<void()> task);
  // Runs the task on the queue after everything queued before it and waits
  // for it. Called from a task of this queue, it runs the task in place, as
  // waiting for the queue from inside it could never end. An exception that
  // the task throws is thrown again here.
  void Sync(std::function<void()> task);
  // Waits until everything queued before the call has run.
  void Barrier();
  // Whether the caller is a task of this queue.
  bool IsCurrent() const;

  // The label of the queue whose task is running on the calling thread, or
  // the empty string on any other thread.
  static std::string CurrentLabel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tsq_shared

#endif  // TSQ_SHARED_OBJECTMODEL_SERIAL_QUEUE_H_
