// Helpers between the engine's request objects and the shell's own types.
#ifndef TSQ_SHELL_RESOURCE_HANDLER_CEF_UTILITIES_H_
#define TSQ_SHELL_RESOURCE_HANDLER_CEF_UTILITIES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cef/cef_base.h"

class CefRequest;
class CefStreamReader;

namespace tsq_shell {

namespace file_io {
class FileIOManagerBase;
}  // namespace file_io

namespace cef_utilities {

// Gathers the body of a POST request, element by element, into `*body`.
// Byte elements are copied; file elements are read whole through
// `file_io_manager` (null: file elements fail). True when the whole body was
// read (an empty body included); false, with `*body` unchanged, when there is
// no request, no body pointer or no post data, or when an element fails.
// Runs on the calling thread (the IO thread, before a handler's worker
// starts) and may block on the disk for file elements.
bool ReadRequestPostData(
    CefRefPtr<CefRequest> request,
    std::string* body,
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager);

// The stream of a body that arrives while it is read (an upload too large
// to pass whole), when the request's body is that one element; else null.
CefRefPtr<CefStreamReader> RequestBodyStream(CefRefPtr<CefRequest> request);

// Reads up to `max` bytes of such a stream into `buffer`: the count, 0 at
// the end, -1 when the body was cut short. Blocks until bytes come; never on
// the IO thread.
int64_t ReadBodyStream(CefStreamReader* stream, char* buffer, size_t max);

}  // namespace cef_utilities
}  // namespace tsq_shell

#endif  // TSQ_SHELL_RESOURCE_HANDLER_CEF_UTILITIES_H_
