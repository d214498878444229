// A serial queue of work on a thread of its own.
#ifndef TSQ_UPDATER_CLIENT_LPX_SERIAL_QUEUE_H_
#define TSQ_UPDATER_CLIENT_LPX_SERIAL_QUEUE_H_

#include <functional>
#include <memory>
#include <string>
#include <thread>

// Runs the work handed to Async one item at a time, in the order given, on
// one thread that belongs to the queue.
//
// Ownership: held by its owner, usually by shared pointer when several
// objects post to it. Destroying it runs what is still queued and then ends
// the thread: from any other thread the destructor waits for that; on the
// queue's own thread (work that drops the last reference of the queue's
// owner) it returns at once and the thread ends by itself.
//
// Threads: Async may be called from any thread, the queue's own included.
class LPXSerialQueue {
 public:
  explicit LPXSerialQueue(std::string label);
  LPXSerialQueue(const LPXSerialQueue&) = delete;
  LPXSerialQueue& operator=(const LPXSerialQueue&) = delete;
  ~LPXSerialQueue();

  // The process-wide queue on which replies run unless the caller names a
  // queue of its own. Never destroyed.
  static std::shared_ptr<LPXSerialQueue> Utility();

  void Async(std::function<void()> work);
  // Whether the calling thread is this queue's thread.
  bool IsCurrent() const;
  const std::string& label() const { return label_; }

 private:
  struct State;

  const std::string label_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

#endif  // TSQ_UPDATER_CLIENT_LPX_SERIAL_QUEUE_H_
