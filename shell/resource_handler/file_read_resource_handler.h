// Streams one local file as the body of an answer, with single byte ranges.
#ifndef TSQ_SHELL_RESOURCE_HANDLER_FILE_READ_RESOURCE_HANDLER_H_
#define TSQ_SHELL_RESOURCE_HANDLER_FILE_READ_RESOURCE_HANDLER_H_

#include <cstdint>
#include <string>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_bind.h"
#include "platform/cef/cef_callback.h"
#include "platform/cef/cef_request.h"
#include "platform/cef/cef_response.h"
#include "platform/cef/cef_stream.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/http_utils.h"
#include "shell/core/regular_file.h"
#include "shell/core/synchronization.h"
#include "shell/resource_handler/resource_handler_base.h"

namespace tsq_shell {

// FileReadResourceHandler answers a request with the bytes of one local file
// ("/api/file?method=read", sub-frame documents served from a local folder,
// the capture browsers' pages), honouring one "Range" per request so media
// elements can seek. The file is opened and checked in the engine's
// user-blocking file thread, never on the IO thread that every request of
// the engine waits on, and only a regular file is read (a FIFO, a socket or
// a device answers as an unreadable file does); it is read there too, one
// read per Read of the engine, straight into the engine's buffer.
//
// Ownership: reference counted; the router (or the capture browser) creates
// one per request and the engine holds it; each posted task holds a
// reference until it has run.
//
// Threads: OpenResponseInternal, GetResponseHeadersInternal, Skip, Read and
// Cancel on the engine's IO thread; OpenFile and ReadFile on
// TID_FILE_USER_BLOCKING. The engine asks for the headers only after the
// open's callback and calls Read again only after the previous read
// completed, so the state is handed between the two threads by the posted
// task and the callback; only the cancelled flag is shared and guarded by
// `lock_`.
class FileReadResourceHandler : public ResourceHandlerBase {
 public:
  // `file_io_manager` may be null (the request then answers 500). A null or
  // empty path leaves the path empty. `final_link` says whether the path
  // itself may be a symbolic link.
  FileReadResourceHandler(
      scoped_refptr<file_io::FileIOManagerBase> file_io_manager,
      const char* path,
      core::FinalLink final_link = core::FinalLink::kFollow);
  FileReadResourceHandler(const FileReadResourceHandler&) = delete;
  FileReadResourceHandler& operator=(const FileReadResourceHandler&) = delete;

  // IO thread. Reads the "Range" header and posts OpenFile; the request
  // goes on when the file has been opened. A file thread that refuses the
  // task answers 500 at once.
  bool OpenResponseInternal(CefRefPtr<CefRequest> request,
                            bool& handle_request,
                            CefRefPtr<CefCallback> callback) override;
  // IO thread. The status (200, 206, 404, 416 or 500) and headers.
  void GetResponseHeadersInternal(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirect_url) override;
  // IO thread. Moves the reader forward to the start of the range.
  bool Skip(int64_t bytes_to_skip,
            int64_t& bytes_skipped,
            CefRefPtr<CefResourceSkipCallback> callback) override;
  // IO thread. Starts one asynchronous read into `data_out`, which the
  // engine keeps valid until the callback has run.
  bool Read(void* data_out,
            int bytes_to_read,
            int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override;
  // Any thread. Later reads end the body; a posted read still completes.
  void Cancel() override;

  // The status of the request; hands out the file's size, its modification
  // time (milliseconds since 1970) and its MIME type (empty when unknown).
  // File thread, after the open.
  int ValidateRequest(int64_t* size, uint64_t* modified, std::string* mime);
  bool operation_cancelled();

  // Opens the path for reading; null when it cannot be opened.
  virtual CefRefPtr<CefStreamReader> OpenFileStreamReader();
  // Runs the task on TID_FILE_USER_BLOCKING; false when it was refused.
  virtual bool PostTask(base::OnceClosure task);
  // TID_FILE_USER_BLOCKING. The posted open: opens the file, works out the
  // answer and lets the request go on.
  void OpenFile();
  // TID_FILE_USER_BLOCKING. The posted read.
  void ReadFile();

  const std::string& path() const { return path_; }

 protected:
  ~FileReadResourceHandler() override;

 private:
  // The number of bytes the body may hold: the range's length when a range
  // is served, else the file's size.
  int64_t BodyLimit() const;

  std::string path_;
  const core::FinalLink final_link_;
  // Handed from OpenResponseInternal (IO thread) to OpenFile (file thread).
  CefRefPtr<CefCallback> open_callback_;
  // The answer OpenFile worked out, read by GetResponseHeadersInternal.
  int validated_status_ = 500;
  int64_t validated_size_ = 0;
  uint64_t validated_modified_ = 0;
  std::string mime_type_;
  // Handed from Read (IO thread) to ReadFile (file thread).
  CefRefPtr<CefResourceReadCallback> read_callback_;
  void* read_buffer_ = nullptr;
  int read_size_ = 0;
  bool end_of_data_ = false;
  int64_t bytes_read_ = 0;
  int64_t file_size_ = 0;
  core::Mutex lock_;
  bool cancelled_ = false;  // Guarded by lock_.
  CefRefPtr<CefStreamReader> stream_reader_;
  scoped_refptr<file_io::FileIOManagerBase> file_io_manager_;
  core::HttpByteRanges requested_ranges_;
  int64_t range_length_ = 0;
  bool range_invalid_ = false;
  // The status given with the headers; 0 before them. Only 200 and 206
  // answers have a body.
  int status_ = 0;

  IMPLEMENT_REFCOUNTING(FileReadResourceHandler);
};

}  // namespace tsq_shell

#endif  // TSQ_SHELL_RESOURCE_HANDLER_FILE_READ_RESOURCE_HANDLER_H_
