/*
 * Serves reads and writes of single settings. OpenResponseInternal checks the collaborators, the
 * query and, for a write, the body, and answers a refusal at once; only a request that passed
 * these checks starts the worker. The fields are filled before that start, and PerformOperation
 * relies on them being valid, so its conversions do no checking of their own. It sets the status
 * and the body, after which ContinueRequest lets the engine go on to the headers.
 */
#include "shell/cef_objects/preference_resource_handler.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "shell/cef_objects/shell_services.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/preference_manager_base.h"
#include "shell/core/string_utils.h"
#include "shell/core/url_utils.h"
#include "shell/resource_handler/cef_utilities.h"

namespace tsq_shell {

namespace {

constexpr char kMethodParam[] = "method";
constexpr char kTypeParam[] = "type";
constexpr char kSectionParam[] = "section";
constexpr char kKeyParam[] = "key";
constexpr char kDefaultParam[] = "default";

// The value of `name`, or "" when the query lacks it.
std::string ParamValue(const core::QueryParams& params, const char* name) {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

// Anything but "true" counts as false, so the text must have passed ValueIsCorrectType first.
bool IsTrue(const std::string& value) {
  return core::CompareStringsNoCase(value.c_str(), "true") == 0;
}

}  // namespace

PreferenceHandler::PreferenceHandler(
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
    preferences::PreferenceManagerBase* preference_manager)
    : file_io_manager_(std::move(file_io_manager)),
      preference_manager_(preference_manager) {}

PreferenceHandler::~PreferenceHandler() = default;

// static
bool PreferenceHandler::ValueIsCorrectType(KeyType type,
                                           const std::string& value) {
  switch (type) {
    case kString:
      return true;
    case kBool: {
      bool unused = false;
      return core::ParseBooleanString(value.c_str(), &unused);
    }
    case kInt: {
      // On its own, strtoll would accept leading spaces and a "+", and would read "12a" as 12.
      if (!core::StringIsInteger(value.c_str()))
        return false;
      // The store keeps 32-bit integers: a wider number would be stored as
      // some other value, so it is refused instead.
      errno = 0;
      long long number = strtoll(value.c_str(), nullptr, 10);
      // Overflow of long long is reported through errno. 2147483648 does fit in long long and is
      // refused by the comparison with INT_MAX.
      return errno == 0 && number >= INT_MIN && number <= INT_MAX;
    }
    case kNoType:
      break;
  }
  return false;
}

// Fields are filled as the checks proceed, so after a false return they may be partly set; the
// caller then answers 400 and starts no worker. Type and method names must match in exact case,
// unlike bool values.
bool PreferenceHandler::ParseRequestParameters(const std::string& url) {
  // The whole query is decoded before it is split, so an encoded "&" or "="
  // in a value splits it there.
  const std::string query =
      core::DecodeString(core::GetUrlQueryParameters(url.c_str()));
  core::QueryParams params;
  core::ParseURLQueryString(query.c_str(), &params);
  if (!params.count(kMethodParam) || !params.count(kTypeParam) ||
      !params.count(kSectionParam) || !params.count(kKeyParam)) {
    TSQ_LOG(ERROR) << "Preference Handler - Missing one or more required "
                   << "parameters";
    return false;
  }
  const std::string type = ParamValue(params, kTypeParam);
  if (type == "bool") {
    type_ = kBool;
  } else if (type == "int") {
    type_ = kInt;
  } else if (type == "string") {
    type_ = kString;
  } else {
    TSQ_LOG(ERROR) << "Preference Handler - Invalid key type specified "
                   << type;
    return false;
  }
  const std::string method = ParamValue(params, kMethodParam);
  if (method == "get") {
    method_ = kGet;
  } else if (method == "set") {
    method_ = kSet;
  } else {
    TSQ_LOG(ERROR) << "Preference Handler - Invalid method specified: "
                   << method;
    return false;
  }
  section_ = ParamValue(params, kSectionParam);
  key_ = ParamValue(params, kKeyParam);
  if (section_.empty() || key_.empty()) {
    TSQ_LOG(ERROR) << "Preference Handler - Empty section or key name";
    return false;
  }
  // A write takes its value from the request body and needs no default.
  if (method_ != kGet)
    return true;
  if (!params.count(kDefaultParam)) {
    TSQ_LOG(ERROR) << "Preference Handler - Missing the default parameter";
    return false;
  }
  default_ = ParamValue(params, kDefaultParam);
  if (default_.empty()) {
    TSQ_LOG(ERROR) << "Preference Handler - Empty default parameter";
    return false;
  }
  if (type_ == kString) {
    // Strips all quotes from both ends and keeps inner ones: in '''a'b'' the first other character
    // is at 3 and the last at 5, so 3 characters, a'b, remain. A default of quotes alone becomes
    // empty here, after the emptiness check, and is accepted.
    size_t first = default_.find_first_not_of('\'');
    default_ = first == std::string::npos
                   ? std::string()
                   : default_.substr(
                         first, default_.find_last_not_of('\'') - first + 1);
  }
  // The default is checked like a written value, so that PerformOperation can convert it.
  return ValueIsCorrectType(type_, default_);
}

bool PreferenceHandler::OpenResponseInternal(CefRefPtr<CefRequest> request,
                                             bool& handle_request,
                                             CefRefPtr<CefCallback> callback) {
  handle_request = true;
  // This is the status for the missing-collaborator returns. On every refusal handle_request stays
  // true, which tells the engine that the answer is ready.
  set_status(500);
  if (!preference_manager_) {
    TSQ_LOG(ERROR) << "Preference manager not set in PreferenceHandler";
    return true;
  }
  if (!file_io_manager_) {
    TSQ_LOG(ERROR) << "File manager not set in PreferenceHandler";
    return true;
  }
  const std::string url = request->GetURL().ToString();
  if (!ParseRequestParameters(url)) {
    TSQ_LOG(ERROR) << "Preference Handler - Invalid request URL: " << url;
    set_status(400);
    return true;
  }
  if (method_ == kSet) {
    std::string body;
    // An empty body for a bool or int is reported as a missing value; an empty one for a string
    // goes on to the next check and is refused there.
    if (!cef_utilities::ReadRequestPostData(request, &body, file_io_manager_) ||
        (body.empty() && type_ != kString)) {
      TSQ_LOG(ERROR) << "Preference Handler - No value specified";
      set_status(400);
      return true;
    }
    if (body.empty() || !ValueIsCorrectType(type_, body)) {
      TSQ_LOG(ERROR) << "Preference Handler - Value is malformed: " << body;
      set_status(400);
      return true;
    }
    value_ = std::move(body);
  }
  // The worker may run from here on, so no field it reads may be changed after this call.
  StartWorker(handle_request, callback);
  return true;
}

void PreferenceHandler::DoWorkOnThread() {
  // The status and body must be complete before the request continues, because the answer's
  // headers are made from them.
  PerformOperation();
  ContinueRequest();
}

void PreferenceHandler::PerformOperation() {
  set_status(500);
  const char* section = section_.c_str();
  const char* key = key_.c_str();
  if (method_ == kSet) {
    bool stored = false;
    switch (type_) {
      case kBool:
        stored = preference_manager_->SetBoolean(section, key, IsTrue(value_));
        break;
      case kInt:
        stored = preference_manager_->SetInteger(
            section, key, core::StringToInt(value_.c_str()));
        break;
      case kString:
        stored = preference_manager_->SetString(section, key, value_.c_str());
        break;
      case kNoType:
        break;
    }
    if (stored)
      set_status(204);
    return;
  }
  // The default is handed to the store, and the body is filled even when the key is not found, so
  // a 204 carries the default.
  bool found = false;
  switch (type_) {
    case kBool: {
      bool value = false;
      found = preference_manager_->GetBoolean(section, key, &value,
                                              IsTrue(default_));
      body().PrintData("%s", value ? "true" : "false");
      break;
    }
    case kInt: {
      int value = 0;
      found = preference_manager_->GetInteger(
          section, key, &value, core::StringToInt(default_.c_str()));
      body().PrintData("%d", value);
      break;
    }
    case kString: {
      char* value = nullptr;
      // The store hands over a new[] array, which is freed below once the body has its copy.
      found = preference_manager_->GetString(section, key, &value,
                                             default_.c_str());
      // Stored texts may be longer than a formatted answer can be, so they
      // are copied whole rather than printed.
      body().SetStringData(value);
      delete[] value;
      break;
    }
    case kNoType:
      // Leaves the 500 set at the start.
      return;
  }
  set_status(found ? 200 : 204);
}

void PreferenceHandler::GetResponseHeadersInternal(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& /*redirect_url*/) {
  SetBufferedResponse(response, response_length, "text/plain");
}

void RegisterPreferenceRoutes(ApiRouteTable* routes,
                              cef_objects::ShellServices* services) {
  if (!routes || !services)
    return;
  // The managers are asked for when a request arrives, not when the route is added.
  routes->Register("/api/preference", [services](const ApiRequest&) {
    return CefRefPtr<CefResourceHandler>(new PreferenceHandler(
        services->file_io_manager(), services->preference_manager()));
  });
}

}  // namespace tsq_shell
