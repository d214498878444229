/*
 * Holds what a drag carries in memory: a link URL, a text fragment and a list of files. Create()
 * hands out an empty object, the setters fill it, and the kind queries are derived from which
 * fields are non-empty, so one object can be link, fragment and file at once. No lock guards the
 * fields.
 */
#include "platform/cef/cef_drag_data.h"

#include <string>
#include <utility>
#include <vector>

namespace {

class DragDataImpl final : public CefDragData {
 public:
  DragDataImpl() = default;
  DragDataImpl(const DragDataImpl&) = delete;
  DragDataImpl& operator=(const DragDataImpl&) = delete;

  CefRefPtr<CefDragData> Clone() override {
    CefRefPtr<DragDataImpl> copy(new DragDataImpl);
    // Each field is copied by hand, so a new field has to be added here or clones will lack it.
    copy->link_url_ = link_url_;
    copy->fragment_text_ = fragment_text_;
    copy->paths_ = paths_;
    copy->names_ = names_;
    return copy.get();
  }
  bool IsReadOnly() override { return false; }
  bool IsLink() override { return !link_url_.empty(); }
  bool IsFragment() override { return !fragment_text_.empty(); }
  bool IsFile() override { return !paths_.empty(); }
  CefString GetLinkURL() override { return link_url_; }
  CefString GetFragmentText() override { return fragment_text_; }
  CefString GetFileName() override {
    return names_.empty() ? CefString() : CefString(names_.front());
  }
  // Appends to |names| without clearing it, so a reused vector keeps its earlier entries.
  bool GetFileNames(std::vector<CefString>& names) override {
    if (names_.empty())
      return false;
    for (const std::string& name : names_)
      names.push_back(name);
    return true;
  }
  bool GetFilePaths(std::vector<CefString>& paths) override {
    if (paths_.empty())
      return false;
    for (const std::string& path : paths_)
      paths.push_back(path);
    return true;
  }
  void SetLinkURL(const CefString& url) override { link_url_ = url; }
  void SetFragmentText(const CefString& text) override {
    fragment_text_ = text;
  }
  void AddFile(const CefString& path, const CefString& display_name) override {
    paths_.push_back(path);
    names_.push_back(display_name);
  }
  void ResetFileContents() override {
    paths_.clear();
    names_.clear();
  }

 private:
  ~DragDataImpl() override = default;

  std::string link_url_;
  std::string fragment_text_;
  // Parallel to |names_|: AddFile() and ResetFileContents() change both together, so one index
  // means one file.
  std::vector<std::string> paths_;
  std::vector<std::string> names_;
  IMPLEMENT_REFCOUNTING(DragDataImpl);
};

}  // namespace

CefRefPtr<CefDragData> CefDragData::Create() {
  return new DragDataImpl();
}
