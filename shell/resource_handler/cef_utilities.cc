/*
 * Turns a request's post data into bytes, either gathered whole or taken as a stream.
 * ReadRequestPostData walks the elements in order and lets AppendElement add each one to a local
 * string, which reaches the caller only when every element succeeded. RequestBodyStream instead
 * hands out the stream of a single-element body, to be read piece by piece with ReadBodyStream,
 * which the gathering path uses for stream elements too.
 */
#include "shell/resource_handler/cef_utilities.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/cef/cef_request.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"

namespace tsq_shell::cef_utilities {

namespace {

// Appends one element of a body to `out`; false when it cannot be read.
bool AppendElement(CefPostDataElement* element,
                   file_io::FileIOManagerBase* file_io_manager,
                   std::vector<char>* scratch,
                   std::string* out) {
  switch (element->GetType()) {
    case PDE_TYPE_BYTES: {
      size_t count = element->GetBytesCount();
      if (count == 0)
        return true;
      // The scratch buffer only grows, so later elements reuse it and a stream element finds at
      // least the initial 4096 bytes.
      if (scratch->size() < count)
        scratch->resize(count);
      // Appends the count really copied, which keeps old scratch contents out of the body if fewer
      // bytes come than announced.
      size_t copied = element->GetBytes(count, scratch->data());
      out->append(scratch->data(), copied);
      return true;
    }
    case PDE_TYPE_FILE: {
      if (file_io_manager == nullptr)
        return false;
      std::string path = element->GetFile().ToString();
      if (path.empty())
        return false;
      char* data = nullptr;
      uint32_t length = 0;
      if (!file_io_manager->ReadFile(path.c_str(), &data, &length)) {
        TSQ_LOG(ERROR) << "Unable to read post data from file " << path;
        return false;
      }
      // The array from ReadFile is owned from here on, so it is freed on each way out. A null
      // array after a successful read adds nothing.
      std::unique_ptr<char[]> owned(data);
      if (owned)
        out->append(owned.get(), length);
      return true;
    }
    case PDE_TYPE_STREAM: {
      CefRefPtr<CefStreamReader> stream = element->GetStream();
      if (!stream)
        return false;
      int64_t n;
      while ((n = ReadBodyStream(stream.get(), scratch->data(),
                                 scratch->size())) > 0) {
        out->append(scratch->data(), static_cast<size_t>(n));
      }
      // The loop ends on 0 or -1, and only 0 means the stream was complete. Bytes appended before
      // a -1 are dropped with the caller's local string.
      return n == 0;
    }
    default:
      // An element with no content type set ends up here and fails the whole body.
      return false;
  }
}

}  // namespace

bool ReadRequestPostData(
    CefRefPtr<CefRequest> request,
    std::string* body,
    scoped_refptr<file_io::FileIOManagerBase> file_io_manager) {
  if (body == nullptr || !request)
    return false;
  CefRefPtr<CefPostData> post_data = request->GetPostData();
  if (!post_data)
    return false;
  CefPostData::ElementVector elements;
  post_data->GetElements(elements);
  std::vector<char> scratch(4096);
  // Gathered apart from `*body`, so a failure at a later element leaves the caller's string as it
  // was.
  std::string gathered;
  for (const CefRefPtr<CefPostDataElement>& element : elements) {
    if (!element || !AppendElement(element.get(), file_io_manager.get(),
                                   &scratch, &gathered)) {
      TSQ_LOG(ERROR) << "Failed to read XHR post data.";
      return false;
    }
  }
  *body = std::move(gathered);
  return true;
}

CefRefPtr<CefStreamReader> RequestBodyStream(CefRefPtr<CefRequest> request) {
  CefRefPtr<CefPostData> post_data = request ? request->GetPostData() : nullptr;
  // A body of several elements is refused even if one is a stream, since handing out that stream
  // alone would lose the others.
  if (!post_data || post_data->GetElementCount() != 1)
    return nullptr;
  CefPostData::ElementVector elements;
  post_data->GetElements(elements);
  if (elements.size() != 1 || !elements[0] ||
      elements[0]->GetType() != PDE_TYPE_STREAM) {
    return nullptr;
  }
  return elements[0]->GetStream();
}

int64_t ReadBodyStream(CefStreamReader* stream, char* buffer, size_t max) {
  const size_t n = stream->Read(buffer, 1, max);
  if (n > 0)
    return static_cast<int64_t>(n);
  // A read of no bytes is either the end or a break, and only Eof tells them apart. For 100 bytes
  // followed by a break, the first call gives 100 and the next gives -1.
  return stream->Eof() ? 0 : -1;
}

}  // namespace tsq_shell::cef_utilities
