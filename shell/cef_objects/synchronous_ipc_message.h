// A process message to the web app that waits for its answer.
#ifndef TSQ_SHELL_CEF_OBJECTS_SYNCHRONOUS_IPC_MESSAGE_H_
#define TSQ_SHELL_CEF_OBJECTS_SYNCHRONOUS_IPC_MESSAGE_H_

#include <cstdint>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_process_message.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::cef_objects {

class VelkorCefClient;

// Process-wide source of message ids: the last id handed out (0 before the
// first message) and the lock that guards it, which is always taken alone.
extern uint32_t g_message_id_;
extern core::Mutex g_message_id_mutex_;

// One request to the web app with its answer. Created and owned by the
// automation thread that waits for the answer; the CEF client keeps a plain
// pointer while the message is pending and hands the answer over on the UI
// thread. Use:
//   SynchronousIPCMessage message(request);
//   client->SendSynchronousIPCMessage(&message);
//   message.WaitForResponse();
//   ... read message.response when message.timed_out is false ...
// A sent message leaves the client's pending list when its wait ends (and at
// the latest when it is destroyed), so a late answer never reaches a message
// that is gone. Locks: the client's pending lock comes before |mutex|.
class SynchronousIPCMessage {
 public:
  static constexpr int32_t kDefaultTimeoutMs = 10000;

  // Takes the next process-wide id (the first message has id 1).
  explicit SynchronousIPCMessage(scoped_refptr<CefProcessMessage> message);
  SynchronousIPCMessage(const SynchronousIPCMessage&) = delete;
  SynchronousIPCMessage& operator=(const SynchronousIPCMessage&) = delete;
  virtual ~SynchronousIPCMessage();

  // Blocks the calling thread until the answer has arrived or |timeout_ms|
  // has passed without one. Not on the UI thread, which delivers answers.
  void WaitForResponse();
  // UI thread (with the client's pending lock held). Keeps a copy of a
  // valid answer and wakes the waiter; an invalid answer wakes it with
  // nothing stored.
  void OnResponseReceived(scoped_refptr<CefProcessMessage> response);

  // The request; the id is appended to its arguments when it is sent.
  scoped_refptr<CefProcessMessage> request;
  // Guarded by |mutex|: the answer (null until one arrives) and the flags.
  scoped_refptr<CefProcessMessage> response;
  core::Mutex mutex;
  core::ConditionVariable condition;
  bool response_received = false;
  bool timed_out = false;
  // Set before sending; a value of 0 or less keeps the default.
  int32_t timeout_ms = kDefaultTimeoutMs;
  const uint32_t message_id;

 private:
  friend class VelkorCefClient;

  // Leaves the pending list of the client that sent the message, once.
  void Unregister();

  // The client that has this message pending; set by the client when it
  // sends the message, on the sending thread, and cleared on that thread.
  scoped_refptr<VelkorCefClient> sent_through_;
};

}  // namespace tsq_shell::cef_objects

#endif  // TSQ_SHELL_CEF_OBJECTS_SYNCHRONOUS_IPC_MESSAGE_H_
