// Lexical operations on "/"-separated path strings.
//
// These functions are pure string work: they never touch the file system and
// never fail; every input, the empty string included, has a defined result.
// Inputs are string views (not necessarily NUL-terminated). Results are new
// strings, or views into the caller's path that stay valid as long as it does.
// Safe on any thread.
//
// CleanPath() guards the zip extraction's check that every entry stays inside
// its destination folder, so its rules for ".." matter for safety.
#ifndef TSQ_SHELL_CORE_PATH_UTILS_H_
#define TSQ_SHELL_CORE_PATH_UTILS_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tsq_shell::file {

namespace internal {

// Joins the non-empty parts in order, with one "/" between two parts unless
// the text so far ends with "/" or the next part starts with one. With
// honor_absolute, a part that starts with "/" discards everything before it;
// without it, such a part is appended, dropping its first "/" when the text so
// far already ends with "/".
std::string JoinPathImpl(bool honor_absolute,
                         std::initializer_list<std::string_view> parts);

// The base name's stem and extension, split at its last ".". Without a "."
// the stem is the whole base name and the extension is empty (a view at the
// end of the path). ".profile" gives an empty stem and "profile".
std::pair<std::string_view, std::string_view> SplitBasename(
    std::string_view path);

}  // namespace internal

// a and b with exactly one "/" at the joint: only one slash is removed, so
// "a/" and "//b" keep two. An empty side gives the other side.
std::string JoinPath(std::string_view a, std::string_view b);

// The text after the last "/"; the whole path without one.
std::string_view Basename(std::string_view path);

// The text before the last "/"; "/" when the only "/" is the first character;
// empty without a "/". "a/b/" gives "a/b".
std::string_view Dirname(std::string_view path);

// Dirname() and Basename() together.
std::pair<std::string_view, std::string_view> SplitPath(std::string_view path);

// The base name up to its last "."; the whole base name without one.
std::string_view Stem(std::string_view path);

// The base name's text after its last "."; empty without one.
std::string_view Extension(std::string_view path);

// Not empty and starts with "/".
bool IsAbsolutePath(std::string_view path);

// The path with a "/" appended unless it is empty or ends with "/" already.
std::string AddSlash(std::string_view path);

// The lexically simplest equivalent path: runs of "/" count as one, "."
// components are dropped, ".." removes the component before it. In an
// absolute path ".." cannot leave the root and is dropped; in a relative path
// a ".." with nothing left to remove is kept. A trailing "/" is removed unless
// the result is "/", and an empty result becomes ".".
std::string CleanPath(std::string_view path);

// Every run of "/" replaced by a single "/".
std::string CollapseSlashes(std::string_view path);

// Whether a segment of the path is exactly "..": joined to a folder, the
// path could lead out of it.
bool HasParentSegment(std::string_view path);

}  // namespace tsq_shell::file

#endif  // TSQ_SHELL_CORE_PATH_UTILS_H_
