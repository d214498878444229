/*
 * Converts PNG files to JPEG, or empties the picture cache, on request of a URL query. Opening a
 * request parses the query into the handler's fields and either sets an error status at once or
 * starts the worker. The worker reads those fields, calls the manager and sets the status before
 * it lets the request continue, and the headers are then built from that status. The fields must
 * therefore be complete before the worker starts.
 */
#include "shell/cef_objects/image_compression_resource_handler.h"

#include <utility>

#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "shell/cef_objects/shell_services.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/image_compression_manager.h"
#include "shell/core/logging.h"
#include "shell/core/path_strings.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"

namespace tsq_shell {

namespace {

constexpr char kHandlerName[] = "ImageCompressionResourceHandler";
constexpr char kMethodParam[] = "method";
constexpr char kQualityParam[] = "quality";
constexpr char kSourcePathParam[] = "source-path";
constexpr char kDestinationPathParam[] = "dest-path";
constexpr char kOverwriteCacheParam[] = "overwrite-cache";

// A path parameter as the file service takes it.
std::string FormatPath(const std::string& value) {
  // Decoding comes before formatting, so a separator sent as "%2F" is already a slash when the
  // path is put into platform form.
  std::string path = core::DecodeString(value);
  core::FormatPathForPlatform(&path);
  return path;
}

}  // namespace

ImageCompressionResourceHandler::ImageCompressionResourceHandler(
    scoped_refptr<ImageCompressionManager> manager,
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager)
    : manager_(std::move(manager)),
      file_io_manager_(std::move(file_io_manager)) {}

ImageCompressionResourceHandler::~ImageCompressionResourceHandler() = default;

// static
ImageCompressionResourceHandler::Method
ImageCompressionResourceHandler::ParseMethodString(const std::string& text) {
  // The whole text must match apart from letter case: "Clear-Cache" is accepted, "clear-cache "
  // with a trailing space is not.
  if (core::CompareStringsNoCase(text.c_str(), "convert-png-to-jpeg") == 0)
    return kConvertPngToJpeg;
  if (core::CompareStringsNoCase(text.c_str(), "clear-cache") == 0)
    return kClearCache;
  return kNoMethod;
}

bool ImageCompressionResourceHandler::ValidateRequestParameters(
    const std::string& url) {
  core::QueryParams params;
  core::ParseURLQueryString(core::GetUrlQueryParameters(url.c_str()).c_str(),
                            &params);
  // A query without any name and value pair ends here too: "method" alone, with no "=", counts as
  // malformed and not as a missing method.
  if (params.empty()) {
    TSQ_LOG(ERROR) << "Image compression request url malformed";
    return false;
  }
  auto method = params.find(kMethodParam);
  if (method == params.end()) {
    TSQ_LOG(ERROR) << "Missing method in image compression request";
    return false;
  }
  method_ = ParseMethodString(method->second);
  if (method_ == kNoMethod) {
    TSQ_LOG(ERROR) << "Invalid image compression request method";
    return false;
  }
  // Clearing the cache takes no other parameters, so the remaining fields keep their defaults.
  if (method_ != kConvertPngToJpeg)
    return true;
  // Points into the map entry, so it is valid only while that entry stays unchanged.
  const char* name = method->second.c_str();
  std::string source;
  std::string destination;
  // The checks stop at the first failure, in the order quality, source, destination, overwrite.
  // The quality is checked as a number but not for its range: 150 passes here and makes the
  // conversion fail later, which answers 500 and not 400.
  if (!core::ValidateIntQueryParam(kQualityParam, kHandlerName, name, params,
                                   &quality_) ||
      !core::ValidateStringQueryParam(kSourcePathParam, kHandlerName, name,
                                      params, &source) ||
      !core::ValidateStringQueryParam(kDestinationPathParam, kHandlerName, name,
                                      params, &destination) ||
      !core::ValidateBooleanQueryParam(kOverwriteCacheParam, kHandlerName, name,
                                       params, &overwrite_cache_)) {
    return false;
  }
  // The paths are stored only once all four parameters have passed.
  source_path_ = FormatPath(source);
  destination_path_ = FormatPath(destination);
  return true;
}

bool ImageCompressionResourceHandler::OpenResponseInternal(
    CefRefPtr<CefRequest> request,
    bool& handle_request,
    CefRefPtr<CefCallback> callback) {
  // Tells CEF that the answer is ready at once, which is what the early returns below need, since
  // they never use the callback.
  handle_request = true;
  if (!ValidateRequestParameters(request->GetURL().ToString())) {
    set_status(400);
    return true;
  }
  // Comes after the parameter check, so a bad request gets 400 even when a collaborator is null.
  if (!manager_ || !file_io_manager_) {
    TSQ_LOG(ERROR) << "Compression resource handler contains null properties.";
    set_status(500);
    return true;
  }
  StartWorker(handle_request, callback);
  return true;
}

void ImageCompressionResourceHandler::DoWorkOnThread() {
  if (method_ == kConvertPngToJpeg) {
    // Asked before the manager is called, so a missing source touches neither the cached picture
    // nor an existing destination, even with overwrite-cache set.
    if (!file_io_manager_->FileExists(source_path_.c_str())) {
      set_status(404);
    } else {
      set_status(manager_->ConvertPngToJpeg(source_path_.c_str(),
                                            destination_path_.c_str(), quality_,
                                            overwrite_cache_)
                     ? 200
                     : 500);
    }
  } else {
    // Only the clear-cache method gets here, because an unknown method was refused before the
    // worker started.
    manager_->CleanStoredRgbaImage();
    set_status(200);
  }
  // Must come last on every path: the headers are built from the status once the request
  // continues.
  ContinueRequest();
}

void ImageCompressionResourceHandler::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& /*redirect_url*/) {
  // These answers never carry a body.
  SetBodyResponse(response, response_length, status(), /*mime_type=*/nullptr,
                  /*body_length=*/0);
}

void RegisterImageCompressionRoutes(ApiRouteTable* routes,
                                    cef_objects::ShellServices* services) {
  if (!routes || !services)
    return;
  // The lambda asks the services at each request and not at registration, so a handler gets the
  // manager that is current when its request arrives.
  routes->Register("/api/imagecompression", [services](const ApiRequest&) {
    return CefRefPtr<CefResourceHandler>(new ImageCompressionResourceHandler(
        services->GetOrCreateImageCompressionManager(),
        services->file_io_manager()));
  });
}

}  // namespace tsq_shell
