// The preference API over the real per-user store: what the web app writes
// through "/api/preference" is what the shell and a later run read back.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "platform/cef/cef_request.h"
#include "platform/user_defaults/user_defaults.h"
#include "shell/cef_objects/preference_resource_handler.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/linux/preference_manager.h"
#include "shell/resource_handler/test/resource_handler_driver.h"

namespace tsq_shell {
namespace {

using tsq_platform::user_defaults::UserDefaults;

// Sends requests to the preference handler and checks that values keep their form across a new
// store opened on the same settings file. SetUp() makes a private temporary folder, Send() runs
// one request through a new PreferenceHandler, and Reopen() replaces the store and its manager to
// stand for the next run. The manager works on a plain pointer to the store, so it has to be
// released before the store is replaced or destroyed.
class PreferenceApiLinuxTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    // TMPDIR may be set but empty; both cases fall back to /tmp.
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/tsq_prefapi_XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so the real folder name can be copied
    // only afterwards.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    folder_ = pattern;
    Reopen();
  }

  void TearDown() override {
    prefs_.reset();
    store_.reset();
    // The overload with an error code does not throw, so a failed cleanup cannot disturb the
    // test's result.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A fresh store over the same file, as the next run of the shell has.
  void Reopen() {
    prefs_.reset();
    store_ = std::make_unique<UserDefaults>(folder_ + "/settings.json");
    prefs_ = std::make_unique<preferences::PreferenceManager>(store_.get());
  }

  // No body sends a GET, while an empty one still sends a POST. RefusedWritesLeaveTheStoredValue
  // needs that difference to write an empty value.
  test::HandlerAnswer Send(const std::string& query,
                           const std::optional<std::string>& body = {}) {
    CefRefPtr<CefRequest> request = test::MakeRequest(
        "https://velkor-shell/api/preference?" + query, body ? "POST" : "GET");
    if (body) {
      CefRefPtr<CefPostData> post = CefPostData::Create();
      CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
      element->SetToBytes(body->size(), body->data());
      post->AddElement(element);
      request->SetPostData(post);
    }
    return test::DriveRequest(new PreferenceHandler(files_, prefs_.get()),
                              request);
  }

  std::string folder_;
  scoped_refptr<file_io::FileIOManagerBase> files_ =
      file_io::CreateFileIOManager();
  std::unique_ptr<UserDefaults> store_;
  std::unique_ptr<preferences::PreferenceManager> prefs_;
};

TEST_F(PreferenceApiLinuxTest, ValuesSurviveTheStoreAndARestart) {
  const std::string long_text(50000, 'q');
  struct Value {
    const char* type;
    const char* key;
    std::string written;
    std::string read;
  } values[] = {
      {"int", "count", "-42", "-42"},
      {"int", "big", "2147483647", "2147483647"},
      {"bool", "flag", "TRUE", "true"},
      {"string", "text", "caf\xc3\xa9 \"quoted\" 'single'",
       "caf\xc3\xa9 \"quoted\" 'single'"},
      {"string", "long", long_text, long_text},
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.key);
    const std::string base =
        std::string("type=") + v.type + "&section=Web" + "&key=" + v.key;
    const std::string fallback = std::string(v.type) == "bool" ? "false" : "1";
    // A get for a missing key answers 204 even though a default was given, so the later 200 proves
    // that a value was stored.
    EXPECT_EQ(204, Send("method=get&default=" + fallback + "&" + base).status)
        << "not stored yet";
    EXPECT_EQ(204, Send("method=set&" + base, v.written).status);
  }
  Reopen();
  for (const Value& v : values) {
    SCOPED_TRACE(v.key);
    const std::string fallback = std::string(v.type) == "bool" ? "false" : "0";
    // The values were written under section "Web" but are found under "Other", so the section in
    // the query does not separate keys. The defaults, 0 and false, differ from the stored values
    // and cannot pass for them.
    test::HandlerAnswer answer =
        Send("method=get&default=" + fallback + "&type=" + v.type +
             "&section=Other&key=" + v.key);
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ(v.read, answer.body);
  }
  // The shell's own readers see what the web app wrote.
  bool flag = false;
  // The shell reads from "Settings", whatever section the web app named.
  EXPECT_TRUE(prefs_->GetBoolean("Settings", "flag", &flag, false));
  EXPECT_TRUE(flag);
  int count = 0;
  EXPECT_TRUE(prefs_->GetInteger("Settings", "count", &count, 0));
  EXPECT_EQ(-42, count);
}

TEST_F(PreferenceApiLinuxTest, RefusedWritesLeaveTheStoredValue) {
  ASSERT_EQ(204, Send("method=set&type=int&section=S&key=n", "5").status);
  // 4294967296 is 2 to the 32nd and would become 0 if cut to 32 bits. The others have trailing
  // text, no text at all, and a sign without digits.
  for (const char* bad : {"4294967296", "5x", "", "-"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(400, Send("method=set&type=int&section=S&key=n", bad).status);
  }
  // Reading through a new store checks the file, not just what the old store held in memory.
  Reopen();
  test::HandlerAnswer answer =
      Send("method=get&type=int&section=S&key=n&default=0");
  EXPECT_EQ(200, answer.status);
  EXPECT_EQ("5", answer.body);
}

}  // namespace
}  // namespace tsq_shell
