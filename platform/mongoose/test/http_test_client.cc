/*
 * Performs one blocking HTTP request per Fetch() on a libcurl easy handle and gathers the answer
 * into an HttpResult. During curl_easy_perform() libcurl calls CollectHeader and CollectBody,
 * which write straight into the result being built; status and connection reuse are read from the
 * handle once the transfer has succeeded.
 */
#include "platform/mongoose/test/http_test_client.h"

#include <curl/curl.h>
#include <strings.h>

namespace tsq_mongoose::test {

namespace {

constexpr long kTimeoutMs = 10000;

// May run several times for one answer, so it appends. Returning anything but the full byte count
// would make libcurl abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  auto* result = static_cast<HttpResult*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a redirect or 100-continue) replaces the headers.
    result->headers.clear();
    return size * count;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    size_t value_start = line.find_first_not_of(" \t", colon + 1);
    result->headers.emplace_back(
        line.substr(0, colon),
        value_start == std::string::npos ? "" : line.substr(value_start));
  }
  return size * count;
}

}  // namespace

std::string HttpResult::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0)
      return value;
  }
  return "";
}

bool HttpResult::HasHeader(const std::string& name) const {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
      return true;
  }
  return false;
}

HttpTestClient::HttpTestClient() : curl_(curl_easy_init()) {}

HttpTestClient::~HttpTestClient() {
  curl_easy_cleanup(curl_);
}

HttpResult HttpTestClient::Fetch(const HttpRequest& request) {
  HttpResult result;
  if (!curl_)
    return result;
  CURL* curl = curl_;
  // Without the reset, a HEAD would leave CURLOPT_NOBODY set for the next GET. Live connections
  // survive it, which keep-alive depends on.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // Keeps proxy settings in the environment from diverting the request.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  if (!request.target.empty())
    curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, request.target.c_str());
  if (request.method == "HEAD") {
    // Naming HEAD through CURLOPT_CUSTOMREQUEST instead would leave libcurl waiting for a body
    // that never comes.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (!request.method.empty() && request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty()) {
    // libcurl keeps only the pointer, so the request must outlive the transfer. The explicit size
    // lets a body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE,
                     static_cast<long>(request.body.size()));
  }
  curl_slist* headers = nullptr;
  for (const std::string& line : request.headers)
    headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
  CURLcode code = curl_easy_perform(curl);
  // The list is not copied by libcurl, so it can be freed only after the transfer.
  curl_slist_free_all(headers);
  // Drops whatever part of an answer arrived before the failure.
  if (code != CURLE_OK)
    return HttpResult();
  result.answered = true;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  long new_connections = 0;
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &new_connections);
  result.reused_connection = new_connections == 0;
  return result;
}

HttpResult Fetch(const HttpRequest& request) {
  HttpTestClient client;
  return client.Fetch(request);
}

}  // namespace tsq_mongoose::test
