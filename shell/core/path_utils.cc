/*
 * Joins, splits and normalises paths as plain text, without asking the file system whether
 * anything exists. The splitting functions return views into the argument, so its characters must
 * outlive the result, while functions that build a new path return their own string.
 */
#include "shell/core/path_utils.h"

#include <vector>

namespace tsq_shell::file {

namespace {

std::string_view BasenameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace internal {

std::string JoinPathImpl(bool honor_absolute,
                         std::initializer_list<std::string_view> parts) {
  // One extra byte per part covers a separator, so the result never has to grow while it is built.
  size_t capacity = 0;
  for (std::string_view part : parts)
    capacity += part.size() + 1;
  std::string result;
  result.reserve(capacity);

  for (std::string_view part : parts) {
    if (part.empty())
      continue;
    if (part.front() == '/') {
      // An absolute part either discards what came before or is joined like the rest: "a", "/b",
      // "c" gives "/b/c" when honored and "a/b/c" when not.
      if (honor_absolute) {
        result.assign(part);
        continue;
      }
      if (!result.empty() && result.back() == '/')
        part.remove_prefix(1);
    } else if (!result.empty() && result.back() != '/') {
      result += '/';
    }
    result += part;
  }
  return result;
}

std::pair<std::string_view, std::string_view> SplitBasename(
    std::string_view path) {
  const std::string_view base = BasenameOf(path);
  const size_t point = base.rfind('.');
  // Without a point the extension is an empty view at the end of path. A leading point counts as
  // one, so ".profile" has an empty stem.
  if (point == std::string_view::npos)
    return {base, path.substr(path.size())};
  return {base.substr(0, point), base.substr(point + 1)};
}

}  // namespace internal

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty())
    return std::string(b);
  if (b.empty())
    return std::string(a);
  const bool a_slash = a.back() == '/';
  const bool b_slash = b.front() == '/';
  std::string result(a);
  if (a_slash && b_slash)
    b.remove_prefix(1);
  else if (!a_slash && !b_slash)
    result += '/';
  result += b;
  return result;
}

std::string_view Basename(std::string_view path) {
  return BasenameOf(path);
}

std::string_view Dirname(std::string_view path) {
  return SplitPath(path).first;
}

std::pair<std::string_view, std::string_view> SplitPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return {path.substr(0, 0), path};
  // The root keeps its slash, so "/c" gives "/" and "c"; an empty folder would look like a
  // relative path.
  if (slash == 0)
    return {path.substr(0, 1), path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string_view Stem(std::string_view path) {
  return internal::SplitBasename(path).first;
}

std::string_view Extension(std::string_view path) {
  return internal::SplitBasename(path).second;
}

bool IsAbsolutePath(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::string AddSlash(std::string_view path) {
  std::string result(path);
  if (!result.empty() && result.back() != '/')
    result += '/';
  return result;
}

// Resolves "." and ".." by text alone, so symbolic links aren't considered. "a/./b/../c" becomes
// "a/c", and a relative path with nothing left becomes ".".
std::string CleanPath(std::string_view path) {
  const bool absolute = IsAbsolutePath(path);
  std::vector<std::string_view> components;
  // How many leading components are ".." that could not be removed; only a
  // relative path has them.
  size_t kept_parents = 0;

  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size()
                                                       : slash + 1);
    if (component.empty() || component == ".")
      continue;
    if (component == "..") {
      // Only a real name may be removed, not a kept "..": in "../../a/../b" the "a" goes and
      // "../../b" remains.
      if (components.size() > kept_parents) {
        components.pop_back();
      } else if (!absolute) {
        components.push_back(component);
        ++kept_parents;
      }
      // At the root of an absolute path ".." goes nowhere.
      continue;
    }
    components.push_back(component);
  }

  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0)
      result += '/';
    result += components[i];
  }
  return result.empty() ? "." : result;
}

bool HasParentSegment(std::string_view path) {
  size_t start = 0;
  // Matches whole segments, so "a..b" doesn't count. When start equals the size, the empty segment
  // after a final slash is looked at and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    if (path.substr(start, end - start) == "..")
      return true;
    start = end + 1;
  }
  return false;
}

std::string CollapseSlashes(std::string_view path) {
  std::string result;
  result.reserve(path.size());
  for (char c : path) {
    // Keeps the first slash of a run, also at either end: "//a///b/" becomes "/a/b/".
    if (c == '/' && !result.empty() && result.back() == '/')
      continue;
    result += c;
  }
  return result;
}

}  // namespace tsq_shell::file
