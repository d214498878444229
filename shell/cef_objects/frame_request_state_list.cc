/*
 * Keeps the request-handling settings of browser frames in one list, found by frame name or frame
 * id. Lookups hand out copies, so callers keep no pointer into the list and change an entry only
 * through the setters. One mutex covers the list and the file manager, and public methods hold it
 * while they call the helpers, which lock it again; this relies on a mutex that its owner may
 * re-enter. A file manager has to be set before any document root can be accepted.
 */
#include "shell/cef_objects/frame_request_state_list.h"

#include <utility>

#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/string_utils.h"

namespace tsq_shell::cef_objects {

namespace {

const char* NonNull(const char* s) {
  return s ? s : "";
}

}  // namespace

FrameRequestStateList::FrameRequestStateList() = default;
FrameRequestStateList::~FrameRequestStateList() = default;

bool FrameRequestStateList::Add(const FrameRequestState& state) {
  core::MutexLock lock(&mutex_);
  // Either match alone is enough to refuse, which keeps both names and ids unique, so the lookups
  // can stop at the first hit.
  for (const FrameRequestState& existing : states_) {
    if (existing.name == state.name || existing.frame_id == state.frame_id) {
      TSQ_LOG(ERROR) << "Attempted to setup frame request handling for a "
                        "frame that has an id and name matching an existing "
                        "frame.";
      return false;
    }
  }
  // The root is checked and normalised on a copy, so a refused root leaves the list unchanged.
  FrameRequestState copy = state;
  if (!copy.local_document_root.empty() &&
      !SetLocalDocumentRootInternal(state.local_document_root.c_str(), &copy)) {
    return false;
  }
  states_.push_back(std::move(copy));
  return true;
}

bool FrameRequestStateList::SetLocalDocumentRoot(const char* name,
                                                 const char* root) {
  core::MutexLock lock(&mutex_);
  const int index = GetIndexFromName(name);
  if (index < 0)
    return false;
  return SetLocalDocumentRootInternal(root, &states_[index]);
}

bool FrameRequestStateList::SetInterceptRequests(const char* name,
                                                 bool intercept) {
  core::MutexLock lock(&mutex_);
  const int index = GetIndexFromName(name);
  if (index < 0)
    return false;
  FrameRequestState& state = states_[index];
  // Interception needs a document root to be set first; switching it off needs none.
  if (intercept && state.local_document_root.empty())
    return false;
  state.intercept_requests = intercept;
  return true;
}

bool FrameRequestStateList::RemoveWithName(const char* name) {
  core::MutexLock lock(&mutex_);
  const int index = GetIndexFromName(name);
  if (index < 0)
    return false;
  states_.erase(states_.begin() + index);
  return true;
}

bool FrameRequestStateList::GetFromFrameId(int64_t frame_id,
                                           FrameRequestState* out) {
  core::MutexLock lock(&mutex_);
  for (const FrameRequestState& state : states_) {
    // A null `out` turns the call into a plain test for presence; `out` is left untouched when
    // nothing matches.
    if (state.frame_id == frame_id) {
      if (out)
        *out = state;
      return true;
    }
  }
  return false;
}

bool FrameRequestStateList::GetFromName(const char* name,
                                        FrameRequestState* out) {
  core::MutexLock lock(&mutex_);
  const int index = GetIndexFromName(name);
  if (index < 0)
    return false;
  if (out)
    *out = states_[index];
  return true;
}

// The index holds only while the caller keeps the mutex, since a removal shifts the later entries.
// A null name is treated as an empty one.
int FrameRequestStateList::GetIndexFromName(const char* name) {
  core::MutexLock lock(&mutex_);
  for (size_t i = 0; i < states_.size(); ++i) {
    if (core::CompareStrings(states_[i].name.c_str(), NonNull(name)) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

bool FrameRequestStateList::SetLocalDocumentRootInternal(
    const char* root,
    FrameRequestState* state) {
  core::MutexLock lock(&mutex_);
  // An empty root is refused, so a root can be replaced but not cleared through the setter.
  if (state == nullptr || core::StringIsEmpty(root) || !file_io_ ||
      !file_io_->DirectoryExists(root)) {
    return false;
  }
  std::string normalised = root;
  core::FormatPathForPlatform(&normalised);
  // The trailing slash lets a relative path be appended directly: "/srv/app" is stored as
  // "/srv/app/".
  if (normalised.empty() || normalised.back() != '/')
    normalised += '/';
  state->local_document_root = std::move(normalised);
  return true;
}

void FrameRequestStateList::Clear() {
  core::MutexLock lock(&mutex_);
  states_.clear();
}

std::vector<std::string> FrameRequestStateList::GetInterceptedUrlBases() {
  core::MutexLock lock(&mutex_);
  std::vector<std::string> bases;
  for (const FrameRequestState& state : states_) {
    if (state.intercept_requests && !state.url_base.empty())
      bases.push_back(state.url_base);
  }
  return bases;
}

size_t FrameRequestStateList::GetSize() {
  core::MutexLock lock(&mutex_);
  return states_.size();
}

// Affects later root changes only; roots already stored are not checked again.
void FrameRequestStateList::set_file_io_manager(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager) {
  core::MutexLock lock(&mutex_);
  file_io_ = std::move(file_io_manager);
}

}  // namespace tsq_shell::cef_objects
