// The activity ticket: a file named by the product's id in the update
// agent's folder of tickets, whose presence tells the agent that the product
// is in use.
#ifndef TSQ_UPDATER_CLIENT_LPX_ACTIVE_TICKET_H_
#define TSQ_UPDATER_CLIENT_LPX_ACTIVE_TICKET_H_

#include <string>

// Whether `app_id` can name a ticket: one plain file name, not empty, not
// "." or "..", without "/".
bool LPXIsTicketName(const std::string& app_id);

// Writes the ticket `app_id` with `content` into `actives_folder`, making the
// folder and its parents as needed. The ticket is written beside its place
// and renamed over it, so the agent never reads a ticket half written and a
// link planted at its name is replaced, never followed. False with the errno
// value in `error` (EINVAL for an id that is no ticket name, ENOENT for an
// empty folder). Blocks on the disk; any thread.
bool LPXWriteActiveTicket(const std::string& actives_folder,
                          const std::string& app_id,
                          const std::string& content,
                          int* error);

// Writes all of `data` to `fd`, going on after a short write; false on a
// failure.
bool LPXWriteAll(int fd, const char* data, size_t size);

#endif  // TSQ_UPDATER_CLIENT_LPX_ACTIVE_TICKET_H_
