// Drags entering a browser from outside.
#ifndef TSQ_PLATFORM_CEF_CEF_DRAG_HANDLER_H_
#define TSQ_PLATFORM_CEF_CEF_DRAG_HANDLER_H_

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_drag_data.h"
#include "platform/cef/cef_types.h"

// Called on TID_UI.
class CefDragHandler : public virtual CefBaseRefCounted {
 public:
  // Return true to refuse the drag; false lets it go on into the page.
  virtual bool OnDragEnter(CefRefPtr<CefBrowser> /*browser*/,
                           CefRefPtr<CefDragData> /*drag_data*/,
                           cef_drag_operations_mask_t /*mask*/) {
    return false;
  }
};

#endif  // TSQ_PLATFORM_CEF_CEF_DRAG_HANDLER_H_
