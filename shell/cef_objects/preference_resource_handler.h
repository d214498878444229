// The "/api/preference" service: the web app reads and writes settings of
// its own choosing.
#ifndef TSQ_SHELL_CEF_OBJECTS_PREFERENCE_RESOURCE_HANDLER_H_
#define TSQ_SHELL_CEF_OBJECTS_PREFERENCE_RESOURCE_HANDLER_H_

#include <cstdint>
#include <string>

#include "platform/cef/cef_base.h"
#include "shell/resource_handler/api_route_table.h"
#include "shell/resource_handler/threaded_resource_handler_base.h"

namespace tsq_shell {

namespace cef_objects {
class ShellServices;
}  // namespace cef_objects

namespace file_io {
class FileIOManagerBase;
}  // namespace file_io

namespace preferences {
class PreferenceManagerBase;
}  // namespace preferences

// Answers "get" (200 with the stored value, 204 with the default when the
// key is not stored) and "set" (204, or 500 when the store refuses) of a
// "bool", "int" or "string" setting. The whole query is percent-decoded
// before it is split; the value of a "set" is the request body. Bad
// requests get 400 and missing collaborators 500, at once on the IO thread;
// the store is used on the request's worker. Bodies are "text/plain".
//
// Ownership: reference counted, like every handler. Holds a reference on the
// file I/O manager; borrows the preference manager, which the CEF client
// owns and which must outlive the request.
//
// Threads: Open, GetResponseHeaders and Read on the engine's IO thread,
// DoWorkOnThread on the worker. No lock: the store is thread-safe.
class PreferenceHandler : public ThreadedResourceHandlerBase {
 public:
  enum KeyType { kNoType = 0, kBool = 1, kInt = 2, kString = 3 };

  // Either collaborator may be null; every request then answers 500.
  PreferenceHandler(scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
                    preferences::PreferenceManagerBase* preference_manager);
  PreferenceHandler(const PreferenceHandler&) = delete;
  PreferenceHandler& operator=(const PreferenceHandler&) = delete;

  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  void DoWorkOnThread() override;
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;

  // Whether `value` is a valid text of `type`: any text for "string", "true"
  // or "false" in any case for "bool", and for "int" an optional "-" and
  // digits whose value fits in 32 bits.
  static bool ValueIsCorrectType(KeyType type, const std::string& value);

 private:
  enum Method { kNoMethod = 0, kGet = 1, kSet = 2 };

  ~PreferenceHandler() override;

  // Reads and checks the query of `url` into the fields, logging the first
  // fault it finds.
  bool ParseRequestParameters(const std::string& url);
  // The store operation. Worker thread.
  void PerformOperation();

  const scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;
  preferences::PreferenceManagerBase* const preference_manager_;

  // Set on the IO thread before the worker starts; read by the worker.
  Method method_ = kNoMethod;
  KeyType type_ = kNoType;
  std::string section_;
  std::string key_;
  std::string default_;
  std::string value_;

  // Set by the worker before Continue; read on the IO thread after it.

  IMPLEMENT_REFCOUNTING(PreferenceHandler);
};

// Adds "/api/preference" to `routes`: each request gets a new handler over
// the services' preference manager. `services` is
// borrowed and must outlive `routes`. Start-up calls it before the browser
// is made; nothing for null arguments.
void RegisterPreferenceRoutes(ApiRouteTable* routes,
                              cef_objects::ShellServices* services);

}  // namespace tsq_shell

#endif  // TSQ_SHELL_CEF_OBJECTS_PREFERENCE_RESOURCE_HANDLER_H_
