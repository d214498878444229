// Test support: a client whose synchronous messages are answered by the test
// instead of a web app, and the answers a web app gives.
#ifndef TSQ_SHELL_AUTOMATION_TEST_ANSWERING_CLIENT_H_
#define TSQ_SHELL_AUTOMATION_TEST_ANSWERING_CLIENT_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/cef_process_message.h"
#include "platform/cef/cef_values.h"
#include "shell/cef_objects/synchronous_ipc_message.h"
#include "shell/cef_objects/test/serviced_client.h"

namespace tsq_shell::automation::test {

// A client whose synchronous messages the test answers: `answer` gets each
// request (name and arguments, without the id) and returns the answer, or
// null to let the message time out. The answer is given at once, on the
// sending thread. Requests are also counted by name.
class AnsweringClient : public cef_objects::test::ServicedClient {
 public:
  using Answer =
      std::function<CefRefPtr<CefProcessMessage>(const std::string& name,
                                                 CefRefPtr<CefListValue> args)>;

  using ServicedClient::ServicedClient;

  void SendSynchronousIPCMessage(
      cef_objects::SynchronousIPCMessage* message) override {
    const std::string name = message->request->GetName().ToString();
    CefRefPtr<CefListValue> args = message->request->GetArgumentList();
    Answer handler;
    {
      std::lock_guard<std::mutex> lock(lock_);
      requests_.push_back(name);
      handler = answer;
    }
    CefRefPtr<CefProcessMessage> response =
        handler ? handler(name, args) : nullptr;
    if (response)
      message->OnResponseReceived(response);
    else if (!answer_wait_forever)
      message->timeout_ms = 1;
  }

  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
  }

  // Set before use.
  Answer answer;
  // Unanswered messages wait their full time-out instead of 1 ms.
  bool answer_wait_forever = false;

 private:
  std::mutex lock_;
  std::vector<std::string> requests_;
};

// An answer message with the given arguments after an empty first one (the
// place of the id or the looked-up name).
inline CefRefPtr<CefProcessMessage> LookupAnswer(const std::string& name,
                                                 const std::string& id,
                                                 std::vector<double> numbers,
                                                 bool as_ints = true) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetString(0, id);
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (as_ints)
      args->SetInt(i + 1, static_cast<int>(numbers[i]));
    else
      args->SetDouble(i + 1, numbers[i]);
  }
  return message;
}

}  // namespace tsq_shell::automation::test

#endif  // TSQ_SHELL_AUTOMATION_TEST_ANSWERING_CLIENT_H_
