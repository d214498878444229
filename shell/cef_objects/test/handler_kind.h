// Test support: which of the shell's handler classes a route or the client's
// routing answered with, so that tests compare whole tables of requests.
#ifndef TSQ_SHELL_CEF_OBJECTS_TEST_HANDLER_KIND_H_
#define TSQ_SHELL_CEF_OBJECTS_TEST_HANDLER_KIND_H_

#include <typeinfo>

#include <gtest/gtest.h>

#include "platform/cef/cef_resource_handler.h"
#include "shell/cef_objects/dialog_resource_handler.h"
#include "shell/cef_objects/directory_resource_handler.h"
#include "shell/cef_objects/disk_monitoring_resource_handler.h"
#include "shell/cef_objects/eyedropper_resource_handler.h"
#include "shell/cef_objects/file_resource_handler.h"
#include "shell/cef_objects/image_compression_resource_handler.h"
#include "shell/cef_objects/oauth_resource_handler.h"
#include "shell/cef_objects/preference_resource_handler.h"
#include "shell/cef_objects/preview_resource_handler.h"
#include "shell/cef_objects/vstatic_resource_handler.h"
#include "shell/resource_handler/file_read_resource_handler.h"
#include "shell/resource_handler/forbidden_resource_handler.h"

namespace tsq_shell::cef_objects::test {

// Plain values that gtest can compare, standing for handler classes that have no common way to
// name themselves here.
enum class Handler {
  // Returned for a null handler and also, after a recorded failure, for a class that KindOf does
  // not recognise.
  kNone,
  kDirectory,
  kFile,
  kFileRead,
  kDialog,
  kImageCompression,
  kPreference,
  kDiskMonitoring,
  kEyedropper,
  kOAuth,
  kPreview,
  kVstatic,
  kForbidden,
};

// The kind of `handler`; kNone for null. Any other class fails the test.
inline Handler KindOf(CefRefPtr<CefResourceHandler> handler) {
  // The by-value parameter holds a reference until the function returns, so this raw pointer stays
  // valid throughout.
  CefResourceHandler* h = handler.get();
  if (h == nullptr)
    return Handler::kNone;
  // A dynamic_cast also matches subclasses, so the first match in this chain wins. If one listed
  // class ever derives from another, the derived one must be tested first or it is reported as its
  // base.
  if (dynamic_cast<DirectoryResourceHandler*>(h))
    return Handler::kDirectory;
  if (dynamic_cast<FileResourceHandler*>(h))
    return Handler::kFile;
  if (dynamic_cast<FileReadResourceHandler*>(h))
    return Handler::kFileRead;
  if (dynamic_cast<DialogResourceHandler*>(h))
    return Handler::kDialog;
  if (dynamic_cast<ImageCompressionResourceHandler*>(h))
    return Handler::kImageCompression;
  if (dynamic_cast<PreferenceHandler*>(h))
    return Handler::kPreference;
  if (dynamic_cast<DiskMonitoringResourceHandler*>(h))
    return Handler::kDiskMonitoring;
  if (dynamic_cast<EyedropperResourceHandler*>(h))
    return Handler::kEyedropper;
  if (dynamic_cast<OAuthResourceHandler*>(h))
    return Handler::kOAuth;
  if (dynamic_cast<PreviewHandler*>(h))
    return Handler::kPreview;
  if (dynamic_cast<VstaticResourceHandler*>(h))
    return Handler::kVstatic;
  if (dynamic_cast<ForbiddenResourceHandler*>(h))
    return Handler::kForbidden;
  // The null case has already returned, so dereferencing is valid, and typeid reports the dynamic
  // class. ADD_FAILURE does not stop the test: it marks it failed and execution goes on to the
  // return, so a caller that expected kNone still ends up with a failed test.
  ADD_FAILURE() << "unexpected handler " << typeid(*h).name();
  return Handler::kNone;
}

}  // namespace tsq_shell::cef_objects::test

#endif  // TSQ_SHELL_CEF_OBJECTS_TEST_HANDLER_KIND_H_
