#include "shell/cef_objects/synchronous_ipc_message.h"

#include <sys/time.h>

#include <ctime>
#include <utility>

#include "shell/cef_objects/velkor_cef_client.h"

namespace tsq_shell::cef_objects {

uint32_t g_message_id_ = 0;
core::Mutex g_message_id_mutex_;

namespace {

uint32_t NextMessageId() {
  core::MutexLock lock(&g_message_id_mutex_);
  return ++g_message_id_;
}

}  // namespace

SynchronousIPCMessage::SynchronousIPCMessage(
    scoped_refptr<CefProcessMessage> message)
    : request(std::move(message)), message_id(NextMessageId()) {}

SynchronousIPCMessage::~SynchronousIPCMessage() {
  // A message destroyed without waiting must not stay behind in the list
  // where an answer would find it.
  Unregister();
}

void SynchronousIPCMessage::WaitForResponse() {
  const int32_t wait_ms = timeout_ms > 0 ? timeout_ms : kDefaultTimeoutMs;
  {
    core::MutexLock lock(&mutex);
    // One deadline for the whole wait: a wake-up without an answer must not
    // start the time-out over again.
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    const struct timespec deadline = core::ComputeDeadline(now, wait_ms);
    while (!response_received && !timed_out) {
      if (!condition.WaitUntil(&mutex, deadline) && !response_received)
        timed_out = true;
    }
  }
  // Outside |mutex|: the pending lock comes first in the lock order.
  Unregister();
}

void SynchronousIPCMessage::OnResponseReceived(
    scoped_refptr<CefProcessMessage> response_message) {
  core::MutexLock lock(&mutex);
  if (response_message && response_message->IsValid())
    response = response_message->Copy();
  response_received = true;
  condition.SignalAll();
}

void SynchronousIPCMessage::Unregister() {
  if (!sent_through_)
    return;
  scoped_refptr<VelkorCefClient> client = std::move(sent_through_);
  client->ClearPendingSynchronousIPCMessage(this);
}

}  // namespace tsq_shell::cef_objects
