// The "/api/imagecompression" service: PNG files to JPEG files of a chosen
// quality.
#ifndef TSQ_SHELL_CEF_OBJECTS_IMAGE_COMPRESSION_RESOURCE_HANDLER_H_
#define TSQ_SHELL_CEF_OBJECTS_IMAGE_COMPRESSION_RESOURCE_HANDLER_H_

#include <cstdint>
#include <string>

#include "platform/cef/cef_base.h"
#include "shell/resource_handler/api_route_table.h"
#include "shell/resource_handler/threaded_resource_handler_base.h"

namespace tsq_shell {

namespace cef_objects {
class ShellServices;
}  // namespace cef_objects

class ImageCompressionManager;

namespace file_io {
class FileIOManagerBase;
}  // namespace file_io

// Answers "convert-png-to-jpeg" (200 done, 404 when the source does not
// exist, 500 when the conversion fails) and "clear-cache" (200). Bad
// requests get 400 and missing collaborators 500, at once on the IO thread;
// the conversion runs on the request's worker. Answers have no body.
//
// Ownership: reference counted, like every handler. Holds references on
// the manager and on the file I/O manager, so that the client may drop its
// own (at a page load) while the conversion runs.
//
// Threads: Open, GetResponseHeaders and Read on the engine's IO thread,
// DoWorkOnThread on the worker.
class ImageCompressionResourceHandler : public ThreadedResourceHandlerBase {
 public:
  enum Method { kNoMethod = 0, kClearCache = 1, kConvertPngToJpeg = 2 };

  // Either collaborator may be null; every good request then answers 500.
  ImageCompressionResourceHandler(
      scoped_refptr<ImageCompressionManager> manager,
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager);
  ImageCompressionResourceHandler(const ImageCompressionResourceHandler&) =
      delete;
  ImageCompressionResourceHandler& operator=(
      const ImageCompressionResourceHandler&) = delete;

  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  void DoWorkOnThread() override;
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;

  // The method of `text`, in any letter case; kNoMethod when unknown.
  static Method ParseMethodString(const std::string& text);

 private:
  ~ImageCompressionResourceHandler() override;

  // Reads and checks the query of `url` into the fields, logging the first
  // fault it finds.
  bool ValidateRequestParameters(const std::string& url);

  const scoped_refptr<ImageCompressionManager> manager_;
  const scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;

  // Set on the IO thread before the worker starts; read by the worker.
  Method method_ = kNoMethod;
  std::string source_path_;
  std::string destination_path_;
  int quality_ = 0;
  bool overwrite_cache_ = false;

  // Set by the worker before Continue; read on the IO thread after it.

  IMPLEMENT_REFCOUNTING(ImageCompressionResourceHandler);
};

// Adds "/api/imagecompression" to `routes`: the services make the
// compression manager on the first request and share it with every handler
// until the next page. `services` is
// borrowed and must outlive `routes`. Start-up calls it before the browser
// is made; nothing for null arguments.
void RegisterImageCompressionRoutes(ApiRouteTable* routes,
                                    cef_objects::ShellServices* services);

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_IMAGE_COMPRESSION_RESOURCE_HANDLER_H_
