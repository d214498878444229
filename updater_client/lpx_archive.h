// Unpacking the updater's .zip archive into a folder, in this process.
#ifndef TSQ_UPDATER_CLIENT_LPX_ARCHIVE_H_
#define TSQ_UPDATER_CLIENT_LPX_ARCHIVE_H_

#include <string>

// Unpacks every entry of the archive into the existing `folder`. The archive
// is outside input: an entry named with an absolute path or a ".." part, a
// link, a device or pipe, or an entry that would replace an earlier one
// fails the whole unpack, and nothing is ever written outside `folder`
// (folders are walked by descriptor without following links). Files keep
// their owner's execute bit from a Unix archive; nothing else of the stored
// mode (set-id bits, write access for others) is kept. False with a one-line
// reason in `message` on any failure; what was unpacked by then stays.
// Blocks on the disk; any thread.
bool LPXUnpackArchive(const std::string& archive_path,
                      const std::string& folder,
                      std::string* message);

// Whether an entry's name is a relative path that stays below the folder it
// is unpacked into: not empty, not absolute, no ".." part, with "/" and "\"
// both taken as separators.
bool LPXIsSafeEntryName(const std::string& name);

#endif  // TSQ_UPDATER_CLIENT_LPX_ARCHIVE_H_
