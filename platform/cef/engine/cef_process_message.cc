/*
 * Implements a named message with an argument list, and its hand-over from sender to receiver. A
 * message starts valid and writable; transferring it moves the arguments into a new read-only
 * message and marks the old one invalid, after which it can be neither copied nor sent again.
 */
#include "platform/cef/cef_process_message.h"

#include <atomic>
#include <string>
#include <utility>

#include "platform/cef/engine/process_message_transfer.h"
#include "platform/cef/engine/value_tree.h"

namespace tsq_platform::cef_engine {

namespace {

class ProcessMessageImpl final : public CefProcessMessage {
 public:
  ProcessMessageImpl(std::string name,
                     CefRefPtr<CefListValue> arguments,
                     bool read_only)
      : name_(std::move(name)),
        arguments_(std::move(arguments)),
        read_only_(read_only) {}
  ProcessMessageImpl(const ProcessMessageImpl&) = delete;
  ProcessMessageImpl& operator=(const ProcessMessageImpl&) = delete;

  bool IsValid() override { return valid_; }
  bool IsReadOnly() override { return read_only_; }
  CefRefPtr<CefProcessMessage> Copy() override {
    if (!valid_)
      return nullptr;
    // The copy is writable even when this message is read-only, so a receiver can copy a message
    // in order to change it.
    return new ProcessMessageImpl(name_, arguments_->Copy(), false);
  }
  CefString GetName() override { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() override { return arguments_; }

  // Sender side of a send: the receiver's copy; this message goes invalid.
  CefRefPtr<CefProcessMessage> Transfer() {
    if (!valid_)
      return nullptr;
    CefRefPtr<CefListValue> moved = TransferList(arguments_);
    // When the list cannot be moved, the message stays valid, as |valid_| is cleared only after
    // this check.
    if (!moved)
      return nullptr;
    valid_ = false;
    return new ProcessMessageImpl(name_, moved, true);
  }

 private:
  ~ProcessMessageImpl() override = default;

  const std::string name_;
  const CefRefPtr<CefListValue> arguments_;
  const bool read_only_;
  std::atomic<bool> valid_{true};
  IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

}  // namespace

CefRefPtr<CefProcessMessage> TransferProcessMessage(
    CefRefPtr<CefProcessMessage> message) {
  // A null message or another implementation of the interface gives null here, and so a null
  // result.
  auto* impl = dynamic_cast<ProcessMessageImpl*>(message.get());
  return impl ? impl->Transfer() : nullptr;
}

}  // namespace tsq_platform::cef_engine

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new tsq_platform::cef_engine::ProcessMessageImpl(
      name.ToString(), CefListValue::Create(), false);
}
