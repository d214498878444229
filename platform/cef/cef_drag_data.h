// What is being dragged over a browser: a link, a text fragment or files.
#ifndef TSQ_PLATFORM_CEF_CEF_DRAG_DATA_H_
#define TSQ_PLATFORM_CEF_CEF_DRAG_DATA_H_

#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"

// Not thread-safe; the engine hands a read-only object to the drag handler.
class CefDragData : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefDragData> Create();

  virtual CefRefPtr<CefDragData> Clone() = 0;
  virtual bool IsReadOnly() = 0;
  virtual bool IsLink() = 0;
  virtual bool IsFragment() = 0;
  virtual bool IsFile() = 0;
  virtual CefString GetLinkURL() = 0;
  virtual CefString GetFragmentText() = 0;
  virtual CefString GetFileName() = 0;
  // False when no files are dragged.
  virtual bool GetFileNames(std::vector<CefString>& names) = 0;
  // The full paths of the dragged files; false when there are none.
  virtual bool GetFilePaths(std::vector<CefString>& paths) = 0;
  virtual void SetLinkURL(const CefString& url) = 0;
  virtual void SetFragmentText(const CefString& text) = 0;
  virtual void AddFile(const CefString& path,
                       const CefString& display_name) = 0;
  virtual void ResetFileContents() = 0;
};

#endif  // TSQ_PLATFORM_CEF_CEF_DRAG_DATA_H_
