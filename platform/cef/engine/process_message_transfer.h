// The engine's half of sending a process message.
#ifndef TSQ_PLATFORM_CEF_ENGINE_PROCESS_MESSAGE_TRANSFER_H_
#define TSQ_PLATFORM_CEF_ENGINE_PROCESS_MESSAGE_TRANSFER_H_

#include "platform/cef/cef_process_message.h"

namespace tsq_platform::cef_engine {

// Hands |message| over for sending: returns the receiver's read-only message
// with the same name and arguments and invalidates |message|. Null when
// |message| is null, invalid or not one made by CefProcessMessage::Create.
// Call it on the sending thread.
CefRefPtr<CefProcessMessage> TransferProcessMessage(
    CefRefPtr<CefProcessMessage> message);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_PROCESS_MESSAGE_TRANSFER_H_
