// Test support: a CEF client whose contacts with the system are recorded
// instead of made, its collaborators as fakes, and an in-process engine to
// create its browser in.
#ifndef TSQ_SHELL_CEF_OBJECTS_TEST_CLIENT_TEST_SUPPORT_H_
#define TSQ_SHELL_CEF_OBJECTS_TEST_CLIENT_TEST_SUPPORT_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cef/cef_process_message.h"
#include "platform/cef/engine/test/in_process_engine.h"
#include "shell/cef_objects/shell_services.h"
#include "shell/cef_objects/test/serviced_client.h"
#include "shell/cef_objects/velkor_cef_client.h"
#include "shell/cef_objects/web_app_origin.h"
#include "shell/core/synchronization.h"
#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/fake_preference_manager.h"
#include "shell/core/test/fake_preview_manager.h"
#include "shell/core/time_utils.h"

namespace tsq_shell::cef_objects::test {

// A cache eraser that only waits to be stopped and counts its ends.
class IdleStoppableThread : public core::StoppableThread {
 public:
  explicit IdleStoppableThread(std::atomic<int>* ended) : ended_(ended) {}
  ~IdleStoppableThread() override { Stop(); }
  void Run() override {
    while (!stop_requested())
      core::Sleep(1);
  }
  void PostRun() override { ++*ended_; }

 private:
  std::atomic<int>* const ended_;
};

// An in-memory file service whose configuration downloads fail at once and
// whose cache eraser is an idle thread, counted.
class ClientFileService : public tsq_shell::test::MemoryFileIOManager {
 public:
  bool ReadDataFromURL(const char* url,
                       file_io::URLReadCompletion completion,
                       void* context) override {
    {
      std::lock_guard<std::mutex> lock(urls_lock_);
      read_urls_.push_back(url ? url : "");
    }
    if (fail_reads)
      return false;
    completion(false, nullptr, 0, context);
    return true;
  }
  std::unique_ptr<core::StoppableThread> CleanUnusedCacheFoldersAsync(
      core::PlatformUtilsBase*) override {
    ++cleanup_threads_started;
    auto thread = std::make_unique<IdleStoppableThread>(&cleanup_threads_ended);
    thread->Start();
    return thread;
  }
  std::vector<std::string> read_urls() {
    std::lock_guard<std::mutex> lock(urls_lock_);
    return read_urls_;
  }

  bool fail_reads = false;
  std::atomic<int> cleanup_threads_started{0};
  std::atomic<int> cleanup_threads_ended{0};

 private:
  std::mutex urls_lock_;
  std::vector<std::string> read_urls_;
};

// Platform services that remember the paths they were asked to resolve.
class RecordingPlatformUtils : public core::test::FakePlatformUtils {
 public:
  bool ResolvePath(std::string* path) override {
    const bool resolved = FakePlatformUtils::ResolvePath(path);
    if (resolved) {
      std::lock_guard<std::mutex> lock(paths_lock_);
      resolved_paths_.push_back(*path);
    }
    return resolved;
  }
  std::vector<std::string> TakeResolvedPaths() {
    std::lock_guard<std::mutex> lock(paths_lock_);
    return std::move(resolved_paths_);
  }

 private:
  std::mutex paths_lock_;
  std::vector<std::string> resolved_paths_;
};

// The client with its system contacts recorded, over services of its own.
class RecordingClient : public ServicedClient {
 public:
  using ServicedClient::ServicedClient;

  double OSAccessGetSystemDPI() override { return dpi; }
  void QuitMessageLoop() override { ++quits; }
  void RestartShell(bool delete_cache) override {
    VelkorCefClient::RestartShell(delete_cache);
    restarts.push_back(delete_cache);
  }
  void OSAccessBringMainWindowToFront() override { ++brought_to_front; }
  bool WhitelistUrl(const char* url) override {
    whitelisted.push_back(url ? url : "");
    return true;
  }

  double dpi = 96;
  int quits = 0;
  int brought_to_front = 0;
  std::vector<bool> restarts;
  std::vector<std::string> whitelisted;
};

// Builds a client over fakes; the test keeps plain pointers to the fakes the
// client's services own.
struct ClientParts {
  explicit ClientParts(ApplicationMode mode,
                       int dev_tools_port = 9222,
                       bool with_preview_manager = true) {
    file_service = new ClientFileService();
    platform = new RecordingPlatformUtils();
    preferences = new preferences::test::FakePreferenceManager();
    if (with_preview_manager)
      preview = new tsq_shell::test::FakePreviewManager();
    client = new RecordingClient(nullptr, file_service, preview, platform,
                                 preferences, dev_tools_port, mode);
  }

  scoped_refptr<ClientFileService> file_service;
  RecordingPlatformUtils* platform = nullptr;
  tsq_shell::test::FakePreviewManager* preview = nullptr;
  preferences::test::FakePreferenceManager* preferences = nullptr;
  CefRefPtr<RecordingClient> client;
};

// The messages the shell sent to the render side of |page|, by name.
inline std::vector<tsq_platform::cef_engine::RecordedMessage> SentMessages(
    tsq_platform::cef_engine::TestPage& page,
    const std::string& name) {
  std::vector<tsq_platform::cef_engine::RecordedMessage> out;
  for (auto& message : page.messages(PID_RENDERER)) {
    if (message.name == name)
      out.push_back(message);
  }
  return out;
}

// A message from the render side with string, bool, int or double
// arguments given as JSON values.
inline CefRefPtr<CefProcessMessage> MakeMessage(
    const std::string& name,
    const std::vector<nlohmann::ordered_json>& args = {}) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
  CefRefPtr<CefListValue> list = message->GetArgumentList();
  for (size_t i = 0; i < args.size(); ++i) {
    const nlohmann::ordered_json& value = args[i];
    if (value.is_boolean())
      list->SetBool(i, value.get<bool>());
    else if (value.is_number_integer())
      list->SetInt(i, value.get<int>());
    else if (value.is_number())
      list->SetDouble(i, value.get<double>());
    else if (value.is_string())
      list->SetString(i, value.get<std::string>());
    else
      list->SetNull(i);
  }
  return message;
}

// Makes `url` the web app's start page for the life of the object, as the
// shell does when it creates the main browser, so that the page's requests
// reach the shell's host.
class ScopedStartPage {
 public:
  explicit ScopedStartPage(const std::string& url) {
    WebAppOrigin::Get().SetStartPage(url);
  }
  ScopedStartPage(const ScopedStartPage&) = delete;
  ScopedStartPage& operator=(const ScopedStartPage&) = delete;
  ~ScopedStartPage() { WebAppOrigin::Get().SetStartPage(std::string()); }
};

}  // namespace tsq_shell::cef_objects::test

#endif  // TSQ_SHELL_CEF_OBJECTS_TEST_CLIENT_TEST_SUPPORT_H_
