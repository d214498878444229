// The remote shell configuration's download through this machine's file
// service, with the network answer played by the test.
#include <string>

#include "gtest/gtest.h"
#include "shell/cef_objects/shell_configuration.h"
#include "shell/core/test/fake_platform_utils.h"
#include "shell/core/test/fake_preference_manager.h"
#include "shell/linux/file_io_manager.h"

namespace tsq_shell::shell_configuration {
namespace {

// Two tests drive DownloadConfigFile with a file service that runs the completion before
// ReadDataFromURL returns, so results can be checked straight after each call. The Client pointer
// travels as the context to OnConfigFileRead, which hands the answer to ProcessConfigFile and
// keeps the URL it returns. One Client serves both downloads of the first test, so its preferences
// carry state from the successful read to the failed one.
constexpr char kDocument[] =
    "<VelkorConfig><UrlSpec><Url>https://app.example/</Url>"
    "<Version>release</Version><OldestShellVersion>1.0.0.0"
    "</OldestShellVersion></UrlSpec></VelkorConfig>";

// Answers every URL read at once with |answer|, as the engine's IO thread
// would later.
class AnsweringFileIOManager : public file_io::FileIOManager {
 public:
  bool ReadDataFromURL(const char* url,
                       file_io::URLReadCompletion completion,
                       void* context) override {
    urls.push_back(url);
    // The bytes stay owned by answer, so the completion has to use or copy them before it returns.
    completion(succeed, answer.data(), static_cast<uint32_t>(answer.size()),
               context);
    // True even when succeed is false: a failed read is reported through the completion alone,
    // which is why the second download below still expects true.
    return true;
  }

  std::vector<std::string> urls;
  bool succeed = true;
  std::string answer;

 private:
  ~AnsweringFileIOManager() override = default;
};

// What a client keeps between starting the download and its completion.
struct Client {
  preferences::test::FakePreferenceManager preferences;
  core::test::FakePlatformUtils platform;
  std::string loaded_url;
  int completions = 0;
};

void OnConfigFileRead(bool success,
                      const char* data,
                      uint32_t size,
                      void* context) {
  Client* client = static_cast<Client*>(context);
  ++client->completions;
  client->loaded_url =
      ProcessConfigFile(success, data, size, &client->preferences,
                        &client->platform, kReleaseChannel);
}

TEST(DownloadConfigFileTest, ReadsThePublishedDocumentThroughTheFileService) {
  scoped_refptr<AnsweringFileIOManager> file_io(new AnsweringFileIOManager());
  file_io->answer = kDocument;
  Client client;
  client.platform.version = "2.0.0.0";
  EXPECT_TRUE(DownloadConfigFile(file_io, &client.preferences,
                                 &OnConfigFileRead, &client));
  // Fatal on a mismatch, because the next line indexes the list.
  ASSERT_EQ(1u, file_io->urls.size());
  EXPECT_EQ(GetConfigFileUrl(nullptr), file_io->urls[0]);
  EXPECT_EQ(1, client.completions);
  EXPECT_EQ("https://app.example/", client.loaded_url);

  // The next start-up cannot reach the host and uses the cached document.
  file_io->succeed = false;
  file_io->answer.clear();
  // Set between the downloads, so the second request's URL has to come from the preferences as
  // they are now.
  client.preferences.SetString("Settings", "config_url_override", "qa.xml");
  EXPECT_TRUE(DownloadConfigFile(file_io, &client.preferences,
                                 &OnConfigFileRead, &client));
  ASSERT_EQ(2u, file_io->urls.size());
  EXPECT_EQ(GetConfigFileUrl(&client.preferences), file_io->urls[1]);
  EXPECT_EQ(2, client.completions);
  EXPECT_EQ("https://app.example/", client.loaded_url);
}

TEST(DownloadConfigFileTest, NeedsAFileServiceAndACompletion) {
  scoped_refptr<AnsweringFileIOManager> file_io(new AnsweringFileIOManager());
  Client client;
  EXPECT_FALSE(DownloadConfigFile(nullptr, &client.preferences,
                                  &OnConfigFileRead, &client));
  EXPECT_FALSE(
      DownloadConfigFile(file_io, &client.preferences, nullptr, &client));
  // A missing completion has to be refused before any read starts, since the fake would call the
  // null pointer at once.
  EXPECT_TRUE(file_io->urls.empty());
  EXPECT_EQ(0, client.completions);
}

}  // namespace
}  // namespace tsq_shell::shell_configuration
