/*
 * Drives the registered media route end to end, from the route table through a new handler to the
 * HTTP answer. Since each request gets its own handler, a mix id that works in a later request
 * shows that the registries belong to the table. The tests also cover a source that yields no file
 * manager and a null table.
 */
#include "shell/audio_video/media_routes.h"

#include <string>

#include "gtest/gtest.h"
#include "shell/core/test/fake_file_io_manager.h"
#include "shell/resource_handler/test/resource_handler_driver.h"
#include "testing/file_contents.h"
#include "testing/temporary_folder.h"

namespace tsq_shell::audio_video {
namespace {

using tsq_shell::test::DriveRequest;
using tsq_shell::test::HandlerAnswer;
using tsq_shell::test::MakeRequest;

// Sends a GET, or a POST when there is a body. A default answer comes back when the table yields
// no handler.
HandlerAnswer Send(const ApiRouteTable& routes,
                   const std::string& query,
                   const std::string& body = "") {
  CefRefPtr<CefResourceHandler> handler =
      routes.Route({"/api/avsupport", query});
  if (!handler)
    return HandlerAnswer();
  CefRefPtr<CefRequest> request = MakeRequest(
      "https://velkor-shell/api/avsupport?" + query, body.empty() ? "GET" : "POST");
  if (!body.empty())
    tsq_shell::test::SetPostBody(request, body);
  return DriveRequest(handler, request);
}

TEST(MediaRoutesTest, RequestsShareTheRegistriesOfTheirTable) {
  tsq_testing::TemporaryFolder folder("tsq-media-routes");
  const std::string output = folder.Path("mix.m4a");
  scoped_refptr<file_io::FileIOManagerBase> file_io =
      new file_io::test::StatOnlyFileIOManager();
  ApiRouteTable routes;
  RegisterMediaRoutes(&routes, [file_io] { return file_io; }, nullptr);
  ASSERT_TRUE(routes.HasRoute("/api/avsupport"));

  // A mix made by one request is found by the next ones.
  const std::string mix =
      "{\"outputFile\":\"" + output +
      "\",\"volumeMultiplier\":1,"
      "\"mixStartTime\":{\"numerator\":0,\"denominator\":1},"
      "\"mixEndTime\":{\"numerator\":1,\"denominator\":1},\"clips\":[]}";
  HandlerAnswer made = Send(routes, "method=initialize-audio-mix", mix);
  ASSERT_EQ(200, made.status);
  EXPECT_EQ("{\"mixerId\":400000}", made.body);
  EXPECT_EQ(200, Send(routes, "method=remove-audio-mix&mixer-id=400000").status);
  // The first removal erased the mix, so the same request now answers 204 instead of 200.
  EXPECT_EQ(204, Send(routes, "method=remove-audio-mix&mixer-id=400000").status);

  // Another table has registries of its own.
  ApiRouteTable other;
  // Shares the file manager with the first table, yet its first mix is 400000 again because the id
  // counter is its own.
  RegisterMediaRoutes(&other, [file_io] { return file_io; }, nullptr);
  EXPECT_EQ("{\"mixerId\":400000}",
            Send(other, "method=initialize-audio-mix", mix).body);
}

TEST(MediaRoutesTest, WithoutAFileManagerEveryRequestFails) {
  ApiRouteTable routes;
  RegisterMediaRoutes(&routes, [] { return scoped_refptr<file_io::FileIOManagerBase>(); }, nullptr);
  EXPECT_EQ(500, Send(routes, "method=remove-audio-mix&mixer-id=1").status);
  // Registering on a null table returns at once; the test only needs this call to come back.
  RegisterMediaRoutes(nullptr, [] { return scoped_refptr<file_io::FileIOManagerBase>(); }, nullptr);
}

}  // namespace
}  // namespace tsq_shell::audio_video
