/*
 * Runs the list against an in-memory file service that knows three folders. The tests build states
 * with one helper, add them to the fixture's list and read copies back by name or frame id, so
 * they check what the list stored and not what was passed in. A refused call is followed by a look
 * at the list, to show that it changed nothing.
 */
#include "shell/cef_objects/frame_request_state_list.h"

#include <string>

#include <gtest/gtest.h>

#include "shell/core/test/fake_file_service.h"
#include "shell/core/test/log_capture.h"

namespace tsq_shell::cef_objects {
namespace {

// The root is empty unless given, and interception stays off, so a state made here can be added
// without any folder existing.
FrameRequestState State(int64_t id,
                        const std::string& name,
                        const std::string& root = "") {
  FrameRequestState state;
  state.frame_id = id;
  state.name = name;
  state.local_document_root = root;
  state.url_base = "https://docs.example/" + name + "/";
  return state;
}

class FrameRequestStateListTest : public ::testing::Test {
 protected:
  FrameRequestStateListTest()
      : files_(new tsq_shell::test::MemoryFileIOManager) {
    // Folders are listed both with and without the ending slash, because roots are passed in both
    // spellings below.
    files_->folders = {"/docs/a", "/docs/b/", "/docs/c"};
    list_.set_file_io_manager(files_);
  }

  // Declared first, so it exists before the list is built and is destroyed after it.
  core::test::LogCapture log_;
  scoped_refptr<tsq_shell::test::MemoryFileIOManager> files_;
  FrameRequestStateList list_;
};

TEST_F(FrameRequestStateListTest, NamesAndFrameIdsAreUnique) {
  ASSERT_TRUE(list_.Add(State(1, "one")));
  // An empty name counts as a name: it is accepted once and then refused for frame 4 below.
  ASSERT_TRUE(list_.Add(State(2, "")));
  // One clash is enough for a refusal: id 1 and id 2 are taken under new names, "one" and "" are
  // taken under new ids.
  struct Case {
    int64_t id;
    const char* name;
  } refused[] = {{1, "other"}, {3, "one"}, {4, ""}, {2, "two"}};
  for (const Case& c : refused)
    EXPECT_FALSE(list_.Add(State(c.id, c.name))) << c.id << " " << c.name;
  EXPECT_EQ(list_.GetSize(), 2u);
  EXPECT_NE(log_.Text().find("Attempted to setup frame request handling for a "
                             "frame that has an id and name matching an "
                             "existing frame."),
            std::string::npos);
  // Names compare byte for byte.
  EXPECT_TRUE(list_.Add(State(5, "One")));
}

TEST_F(FrameRequestStateListTest, RootsMustBeFoldersAndEndInASlash) {
  struct Case {
    const char* root;
    bool accepted;
    const char* stored;
  } cases[] = {
      {"/docs/a", true, "/docs/a/"},
      {"/docs/b/", true, "/docs/b/"},
      {"/docs/missing", false, ""},
      {"", true, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Names run from "frame0" to "frame3" and ids from 10 to 13, all different, so a refusal can
    // only come from the root.
    const std::string name = "frame" + std::to_string(i);
    EXPECT_EQ(list_.Add(State(static_cast<int64_t>(i) + 10, name, c.root)),
              c.accepted)
        << i;
    FrameRequestState stored;
    EXPECT_EQ(list_.GetFromName(name.c_str(), &stored), c.accepted) << i;
    if (c.accepted) {
      EXPECT_EQ(stored.local_document_root, c.stored) << i;
    }
  }
  // Three of the four cases were stored; "frame2", whose folder is missing, left nothing behind.
  EXPECT_EQ(list_.GetSize(), 3u);

  // Changing a root checks it the same way and keeps the old one on refusal.
  EXPECT_TRUE(list_.SetLocalDocumentRoot("frame3", "/docs/c"));
  // The refused root must leave "/docs/c/", set just before, in place.
  EXPECT_FALSE(list_.SetLocalDocumentRoot("frame3", "/nowhere"));
  EXPECT_FALSE(list_.SetLocalDocumentRoot("nobody", "/docs/c"));
  FrameRequestState stored;
  ASSERT_TRUE(list_.GetFromName("frame3", &stored));
  EXPECT_EQ(stored.local_document_root, "/docs/c/");

  // Without a file service no root is accepted.
  FrameRequestStateList bare;
  // The next line adds the same id and name without a root, which works only because this refusal
  // stored nothing.
  EXPECT_FALSE(bare.Add(State(1, "x", "/docs/a")));
  EXPECT_TRUE(bare.Add(State(1, "x")));
  EXPECT_FALSE(bare.SetLocalDocumentRoot("x", "/docs/a"));
}

TEST_F(FrameRequestStateListTest, InterceptionNeedsARoot) {
  ASSERT_TRUE(list_.Add(State(1, "rootless")));
  ASSERT_TRUE(list_.Add(State(2, "rooted", "/docs/a")));
  EXPECT_FALSE(list_.SetInterceptRequests("rootless", true));
  // Turning interception off asks for no root, only for a known name.
  EXPECT_TRUE(list_.SetInterceptRequests("rootless", false));
  EXPECT_TRUE(list_.SetInterceptRequests("rooted", true));
  EXPECT_FALSE(list_.SetInterceptRequests("unknown", false));
  FrameRequestState state;
  ASSERT_TRUE(list_.GetFromFrameId(2, &state));
  EXPECT_TRUE(state.intercept_requests);
  ASSERT_TRUE(list_.GetFromFrameId(1, &state));
  EXPECT_FALSE(state.intercept_requests);
  EXPECT_FALSE(list_.GetFromFrameId(3, &state));
}

TEST_F(FrameRequestStateListTest, RemoveKeepsTheOrderOfTheRest) {
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(list_.Add(State(i, "f" + std::to_string(i))));
  EXPECT_TRUE(list_.RemoveWithName("f1"));
  EXPECT_FALSE(list_.RemoveWithName("f1"));
  EXPECT_EQ(list_.GetIndexFromName("f0"), 0);
  // Removing "f1" moves "f2" from index 2 to 1 and "f3" from 3 to 2, so an index is good only
  // until the next removal.
  EXPECT_EQ(list_.GetIndexFromName("f2"), 1);
  EXPECT_EQ(list_.GetIndexFromName("f3"), 2);
  EXPECT_EQ(list_.GetIndexFromName("f1"), -1);
  // A null name is answered like an unknown one.
  EXPECT_EQ(list_.GetIndexFromName(nullptr), -1);
  // A removed frame's name and id are free again.
  EXPECT_TRUE(list_.Add(State(1, "f1")));
  list_.Clear();
  EXPECT_EQ(list_.GetSize(), 0u);
}

}  // namespace
}  // namespace tsq_shell::cef_objects
