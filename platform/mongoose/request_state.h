// Layer-private state behind mg_mgr and mg_connection.
#ifndef TSQ_PLATFORM_MONGOOSE_REQUEST_STATE_H_
#define TSQ_PLATFORM_MONGOOSE_REQUEST_STATE_H_

#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/mongoose/folder_files.h"
#include "platform/mongoose/http_answer.h"
#include "platform/mongoose/mongoose.h"

struct MHD_Connection;
struct MHD_Daemon;

namespace tsq_mongoose {

// One request from its first line to the end of its answer. Created by the
// HTTP library's callbacks on the polling thread, and freed there when the
// library reports the request finished (or the manager is freed).
struct RequestState {
  RequestState() = default;
  RequestState(const RequestState&) = delete;
  RequestState& operator=(const RequestState&) = delete;

  // The request target exactly as it arrived (path and query, not decoded).
  std::string target;
  // Set once the library has presented the request's headers.
  bool headers_seen = false;
  // Set when the body passed the size limit; the body is then dropped.
  bool body_too_large = false;
  std::string body;
  std::vector<mg_http_header> headers;
  // What the event function sees; |connection.request| points back here.
  mg_connection connection{};
  // mg_printf()/mg_send() output, read as one raw answer afterwards.
  std::string raw_output;
  HttpAnswer answer;
};

// One accepted connection, from its start to its close. Created and freed by
// the library's connection callbacks on the polling thread.
struct ConnectionState {
  MHD_Connection* connection = nullptr;
  // Whether a request is still arriving (or the connection waits for the
  // next one), and since when.
  bool awaiting_request = true;
  std::chrono::steady_clock::time_point awaiting_since;
  // Set once the connection has been cut for missing its deadline.
  bool cut = false;
};

// A manager's listener. Owned by the mg_mgr; used by its polling thread.
struct ManagerState {
  ManagerState() = default;
  ManagerState(const ManagerState&) = delete;
  ManagerState& operator=(const ManagerState&) = delete;

  MHD_Daemon* daemon = nullptr;
  mg_connection listener{};
  // How long a connection may take to deliver a whole request, counted from
  // its start or from the end of its previous answer.
  std::chrono::milliseconds request_deadline{10000};
  std::unordered_set<ConnectionState*> connections;
  // The folder directory serving opened last, kept while it stays at its
  // path: opening it afresh would double the system calls of a request.
  std::unique_ptr<FolderFiles> served_folder;
};

}  // namespace tsq_mongoose

#endif  // TSQ_PLATFORM_MONGOOSE_REQUEST_STATE_H_
