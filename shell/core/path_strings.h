// Paths handled as plain strings, and opening a file by its path.
//
// The string functions never touch the file system; a null pointer counts as
// the empty string unless a function says otherwise. Safe on any thread.
#ifndef TSQ_SHELL_CORE_PATH_STRINGS_H_
#define TSQ_SHELL_CORE_PATH_STRINGS_H_

#include <cstdio>
#include <string>

namespace tsq_shell::core {

// The text after the last "." of the whole path, pointing into path: a "." in
// a folder name counts, so "/a.b/c" gives "b/c". Null for null or "" or a path
// without ".".
const char* GetExtensionFromPath(const char* path);

// Splits at the last "/": *name is the text after it, *folder the text before
// it (empty for a file directly under the root). False when an argument is
// null, path is "", there is no "/" or "/" is the last character.
bool SeparateFilePath(const char* path, std::string* folder, std::string* name);

// Brings a path into the platform's form. Linux paths already use "/", so this
// leaves the path unchanged.
void FormatPathForPlatform(std::string* path);

// Replaces every backslash with "/". Nothing for a null path.
void FormatPathForHttpResponse(std::string* path);

// fopen; null for a null path or mode. The caller closes the file.
FILE* FileOpen(const char* path, const char* mode);

}  // namespace tsq_shell::core

#endif  // TSQ_SHELL_CORE_PATH_STRINGS_H_
