#include "shell/cef_objects/app_utilities.h"

#include <string>

#include "shell/core/string_utils.h"

namespace tsq_shell::app_utilities {

namespace {

bool IsTemplateNameCharacter(char c) {
  return core::IsAlpha(c) || core::IsDigit(c) || c == ' ' || c == '-' ||
         c == '_' || c == '/';
}

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

// Removes every occurrence of |pattern| from |text|.
void EraseAll(std::string* text, const std::string& pattern) {
  for (size_t at = text->find(pattern); at != std::string::npos;
       at = text->find(pattern, at)) {
    text->erase(at, pattern.size());
  }
}

}  // namespace

bool TemplateCommandlineIsValid(const char* argument) {
  if (core::StringIsEmpty(argument) ||
      !core::StringBeginsWith(argument, kTemplateArgumentPrefix, false)) {
    return false;
  }
  const std::string whole(argument);
  std::string value = whole.substr(sizeof(kTemplateArgumentPrefix) - 1);
  const char first = value.empty() ? '\0' : value.front();
  const char last = whole.back();
  if (IsQuote(first) || IsQuote(last)) {
    if (first != last || value.size() < 2)
      return false;
    value = value.substr(1, value.size() - 2);
  }
  return TemplateUrlIsValid(value.c_str());
}

bool TemplateUrlIsValid(const char* url) {
  if (core::StringIsEmpty(url))
    return false;
  std::string text(url);
  for (size_t at = text.find("%20"); at != std::string::npos;
       at = text.find("%20", at + 1)) {
    text.replace(at, 3, " ");
  }
  if (!core::StringBeginsWith(text.c_str(), kTemplateUrlScheme, false))
    return false;
  EraseAll(&text, kTemplateUrlScheme);
  if (text.empty())
    return false;
  for (char c : text) {
    if (!IsTemplateNameCharacter(c))
      return false;
  }
  EraseAll(&text, " ");
  return !text.empty();
}

}  // namespace tsq_shell::app_utilities
