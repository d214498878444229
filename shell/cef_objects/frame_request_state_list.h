// The frames whose requests the shell serves from local folders.
#ifndef TSQ_SHELL_CEF_OBJECTS_FRAME_REQUEST_STATE_LIST_H_
#define TSQ_SHELL_CEF_OBJECTS_FRAME_REQUEST_STATE_LIST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/synchronization.h"

namespace tsq_shell::cef_objects {

// What the web app set up for one of its frames: where the frame's documents
// come from (|url_base|, ending in "/") and which local folder answers them.
struct FrameRequestState {
  int64_t frame_id = 0;
  std::string name;
  // A folder in platform form ending in "/", or empty.
  std::string local_document_root;
  std::string url_base;
  bool intercept_requests = false;
};

// The frame request states of the CEF client, unique by name and by frame
// id, in the order added. A member of the client. The web app's messages
// change it on the UI thread and the request routing reads it on the IO
// thread; every operation holds the list's lock for its whole run (a leaf
// lock: only the file service's own locks are taken under it).
class FrameRequestStateList {
 public:
  FrameRequestStateList();
  FrameRequestStateList(const FrameRequestStateList&) = delete;
  FrameRequestStateList& operator=(const FrameRequestStateList&) = delete;
  ~FrameRequestStateList();

  // Adds a copy of |state|. False, with an error line, when a state with the
  // same name or frame id exists; false when a non-empty root names no
  // folder (nothing is added then).
  bool Add(const FrameRequestState& state);
  // False when no state has |name| or |root| names no folder.
  bool SetLocalDocumentRoot(const char* name, const char* root);
  // Turning interception on needs a local document root; turning it off
  // always succeeds for a known name.
  bool SetInterceptRequests(const char* name, bool intercept);
  bool RemoveWithName(const char* name);
  // Copy the matching state into |*out|; false when there is none.
  bool GetFromFrameId(int64_t frame_id, FrameRequestState* out);
  bool GetFromName(const char* name, FrameRequestState* out);
  // The index of the state named |name| (byte for byte), or -1.
  int GetIndexFromName(const char* name);
  // Checks |root| and stores it, normalised, in |state|; false (|state|
  // unchanged) when there is no file service or no such folder.
  bool SetLocalDocumentRootInternal(const char* root, FrameRequestState* state);
  void Clear();
  size_t GetSize();
  // The URL bases of the frames whose requests are served now.
  std::vector<std::string> GetInterceptedUrlBases();
  void set_file_io_manager(
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager);

 private:
  core::Mutex mutex_;
  std::vector<FrameRequestState> states_;              // Guarded by mutex_.
  scoped_refptr<file_io::FileIOManagerBase> file_io_;  // Guarded by mutex_.
};

}  // namespace tsq_shell::cef_objects

#endif  // TSQ_SHELL_CEF_OBJECTS_FRAME_REQUEST_STATE_LIST_H_
