// Requests the shell makes on its own behalf, outside any page: a request is
// sent over the network, and its client hears of the answer piece by piece.
#ifndef TSQ_PLATFORM_CEF_CEF_URLREQUEST_H_
#define TSQ_PLATFORM_CEF_CEF_URLREQUEST_H_

#include <cstddef>
#include <cstdint>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_types.h"

class CefRequestContext;
class CefURLRequestClient;

// Where a URL request stands.
enum cef_urlrequest_status_t {
  UR_UNKNOWN = 0,
  // The transfer ended normally, whatever HTTP status the server answered.
  UR_SUCCESS,
  UR_IO_PENDING,
  UR_CANCELED,
  UR_FAILED,
};

// The answer to a request for credentials. Any thread; only the first call
// counts.
class CefAuthCallback : public virtual CefBaseRefCounted {
 public:
  // Sends the request again with these credentials.
  virtual void Continue(const CefString& username,
                        const CefString& password) = 0;
  // Gives up: the request ends with the server's refusal as its response.
  virtual void Cancel() = 0;
};

// One request in flight or done.
//
// Only "http" and "https" URLs are fetched, and redirects are followed (at
// most 20) only to those schemes. TLS certificates and host names are always
// verified. The request has no cookies, cache or stored credentials; request
// flags are not applied. Bodies of any size are delivered as they arrive.
//
// The transfer runs on the layer's network thread. The client is called on
// the engine thread that created the request (normally TID_IO), in order:
// OnDownloadData and then OnDownloadProgress as data arrives, then
// OnRequestComplete exactly once; when the server asks for credentials,
// GetAuthCredentials comes first and the refusal's body is held back until
// it is known whether the request is sent again. OnUploadProgress is not
// called (the flag that asks for it is not applied). When the creating
// thread is not an engine thread, the client is called on the network
// thread instead. A task the engine refuses (its thread has stopped) is
// dropped, as the engine drops every task at shutdown.
//
// The request keeps itself and its client alive until the completion has
// been delivered. Methods may be called on any thread.
class CefURLRequest : public virtual CefBaseRefCounted {
 public:
  // Starts |request| (copied: changes made to it afterwards do not count).
  // |client| may not be null; |request_context| is not used, since every
  // request of this layer goes out without cookies or cache. Never returns
  // null: a request that cannot be sent (another scheme, a malformed URL,
  // method or header) completes with UR_FAILED.
  static CefRefPtr<CefURLRequest> Create(
      CefRefPtr<CefRequest> request,
      CefRefPtr<CefURLRequestClient> client,
      const CefRefPtr<CefRequestContext>& request_context);
  // The same without a request context.
  static CefRefPtr<CefURLRequest> Create(CefRefPtr<CefRequest> request,
                                         CefRefPtr<CefURLRequestClient> client,
                                         std::nullptr_t);

  virtual CefRefPtr<CefRequest> GetRequest() = 0;
  virtual CefRefPtr<CefURLRequestClient> GetClient() = 0;
  virtual cef_urlrequest_status_t GetRequestStatus() = 0;
  // ERR_NONE unless the status is UR_FAILED or UR_CANCELED.
  virtual cef_errorcode_t GetRequestError() = 0;
  // The final response's status, headers, MIME type and URL once its headers
  // have arrived; null before. Read-only for the caller.
  virtual CefRefPtr<CefResponse> GetResponse() = 0;
  virtual bool ResponseWasCached() = 0;
  // Stops a request in flight: no more data is delivered, and the request
  // completes with UR_CANCELED and ERR_ABORTED. Does nothing once it has
  // completed.
  virtual void Cancel() = 0;
};

// What a URL request tells its owner.
class CefURLRequestClient : public virtual CefBaseRefCounted {
 public:
  // The request has ended; see GetRequestStatus.
  virtual void OnRequestComplete(CefRefPtr<CefURLRequest> request) = 0;
  // Bytes of the body sent so far, of |total|.
  virtual void OnUploadProgress(CefRefPtr<CefURLRequest> request,
                                int64_t current,
                                int64_t total) = 0;
  // Bytes received so far, of |total| (-1 when the server did not say).
  virtual void OnDownloadProgress(CefRefPtr<CefURLRequest> request,
                                  int64_t current,
                                  int64_t total) = 0;
  // The next |data_length| bytes of the response body. |data| is valid only
  // during the call.
  virtual void OnDownloadData(CefRefPtr<CefURLRequest> request,
                              const void* data,
                              size_t data_length) = 0;
  // The server (or a proxy, when |is_proxy|) asks for credentials. Return
  // true and later call |callback| to answer; false ends the request with
  // the refusal as its response.
  virtual bool GetAuthCredentials(bool is_proxy,
                                  const CefString& host,
                                  int port,
                                  const CefString& realm,
                                  const CefString& scheme,
                                  CefRefPtr<CefAuthCallback> callback) = 0;
};

#endif  // TSQ_PLATFORM_CEF_CEF_URLREQUEST_H_
