// The thread an engine callback is made on, asserted where it is received.
//
// The engine calls each callback on one named thread (the render, load and
// life-span callbacks on TID_UI, the resource callbacks on TID_IO). State a
// callback touches without a lock relies on that, so a call on another
// thread is a fault of the caller: a debug build stops there; a release
// build answers false and the callback returns doing nothing.
//
// Threads: any.
#ifndef TSQ_SHELL_CORE_THREAD_CHECK_H_
#define TSQ_SHELL_CORE_THREAD_CHECK_H_

#include "platform/cef/cef_task.h"

namespace tsq_shell::core {

// Opens each engine callback that belongs to thread |id|: whether the call
// came on it. With no engine running there is no engine thread to be on: a
// unit test that drives a callback on its own thread passes.
bool OnCallbackThread(cef_thread_id_t id);

// The same verdict for an answer the caller found its own way (a client
// whose thread question a test replaces): |on_callback_thread| back, and a
// debug build stops when it is false.
bool ExpectCallbackThread(bool on_callback_thread);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_THREAD_CHECK_H_
