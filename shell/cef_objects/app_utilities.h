// Free functions that turn the shell's preferences and mode into the settings
// CEF and the main browser start with, and small start-up services: the
// required folders, a sorted file listing, the browser log, and the checks of
// template URLs that arrive from outside. None keeps state; each takes its
// collaborators as arguments (borrowed for the call).
#ifndef TSQ_SHELL_CEF_OBJECTS_APP_UTILITIES_H_
#define TSQ_SHELL_CEF_OBJECTS_APP_UTILITIES_H_

namespace tsq_shell::app_utilities {

// The scheme of template URLs.
inline constexpr char kTemplateUrlScheme[] = "tsq-template://";
// The start-up argument that names a template.
inline constexpr char kTemplateArgumentPrefix[] = "--template=";

// Whether |argument| is "--template=" followed by a valid template URL, which
// may be enclosed in one matching pair of double or single quotes. Null gives
// false. Any thread.
bool TemplateCommandlineIsValid(const char* argument);

// Whether |url| is "tsq-template://" followed by a name of ASCII letters,
// digits, spaces ("%20" counts as one), "-", "_" and "/" that is not all
// spaces. Null gives false. Any thread.
bool TemplateUrlIsValid(const char* url);

}  // namespace tsq_shell::app_utilities

#endif  // TSQ_SHELL_CEF_OBJECTS_APP_UTILITIES_H_
