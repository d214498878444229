// Start-up and per-browser settings, and where a browser's view goes. Every
// structure starts zeroed (the engine's defaults); set fields by name and
// reset with `x = {}`, never with memset.
#ifndef TSQ_PLATFORM_CEF_CEF_SETTINGS_H_
#define TSQ_PLATFORM_CEF_CEF_SETTINGS_H_

#include <cstdint>
#include <functional>

#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_string.h"
#include "platform/cef/cef_types.h"

// An ARGB colour, alpha in the high byte.
using cef_color_t = uint32_t;

// Process-wide settings, read by CefInitialize.
struct CefSettings {
  int no_sandbox = 0;
  CefString browser_subprocess_path;
  int multi_threaded_message_loop = 0;
  int external_message_pump = 0;
  int windowless_rendering_enabled = 0;
  int command_line_args_disabled = 0;
  CefString cache_path;
  CefString root_cache_path;
  int persist_session_cookies = 0;
  CefString user_agent;
  CefString user_agent_product;
  CefString locale;
  CefString log_file;
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  CefString javascript_flags;
  CefString resources_dir_path;
  CefString locales_dir_path;
  int pack_loading_disabled = 0;
  // 0 for none; otherwise the port of the engine's remote debugging server.
  int remote_debugging_port = 0;
  // With a remote debugging port: 1 opens the browser's own debugging server
  // on it, which every local user can drive (for a driver from outside);
  // 0 serves it from the engine's endpoint, which admits this user alone.
  int remote_debugging_open_to_all_users = 0;
  // Frames captured for uncaught exceptions; 0 turns the reports off.
  int uncaught_exception_stack_size = 0;
  cef_color_t background_color = 0;
  CefString accept_language_list;
};

// Settings of one browser.
struct CefBrowserSettings {
  int windowless_frame_rate = 0;
  CefString standard_font_family;
  CefString fixed_font_family;
  CefString serif_font_family;
  CefString sans_serif_font_family;
  int default_font_size = 0;
  int default_fixed_font_size = 0;
  int minimum_font_size = 0;
  int minimum_logical_font_size = 0;
  CefString default_encoding;
  cef_state_t remote_fonts = STATE_DEFAULT;
  cef_state_t javascript = STATE_DEFAULT;
  cef_state_t javascript_close_windows = STATE_DEFAULT;
  cef_state_t javascript_access_clipboard = STATE_DEFAULT;
  cef_state_t javascript_dom_paste = STATE_DEFAULT;
  cef_state_t image_loading = STATE_DEFAULT;
  cef_state_t image_shrink_standalone_to_fit = STATE_DEFAULT;
  cef_state_t text_area_resize = STATE_DEFAULT;
  cef_state_t tab_to_links = STATE_DEFAULT;
  cef_state_t local_storage = STATE_DEFAULT;
  cef_state_t databases = STATE_DEFAULT;
  cef_state_t webgl = STATE_DEFAULT;
  cef_color_t background_color = 0;
};

// Where a new browser's view goes: a child of a native view, or nowhere
// (off-screen, painting through the client's render handler).
struct CefWindowInfo {
  CefString window_name;
  CefRect bounds;
  int hidden = 0;
  CefWindowHandle parent_view = nullptr;
  int windowless_rendering_enabled = 0;
  int shared_texture_enabled = 0;
  int external_begin_frame_enabled = 0;
  // Filled by the engine: the browser's own view.
  CefWindowHandle view = nullptr;

  // Where the engine draws the window itself (a headed Chromium), what its
  // owner says about it and hears of it. The smallest size of the window's
  // content; 0 leaves it to the engine.
  int min_width = 0;
  int min_height = 0;
  // TID_UI: the user asks to close the window (its close button, the window
  // manager, a key). True lets it close; false keeps it open, and the owner
  // closes the browser later. Unset: the window closes.
  std::function<bool()> should_close;
  // TID_UI: the window has become the active window.
  std::function<void()> did_become_key;

  void SetAsChild(CefWindowHandle parent, const CefRect& child_bounds) {
    parent_view = parent;
    bounds = child_bounds;
    windowless_rendering_enabled = 0;
  }
  void SetAsWindowless(CefWindowHandle parent) {
    parent_view = parent;
    windowless_rendering_enabled = 1;
  }
};

// Settings of a request context (cache and cookies of some browsers).
struct CefRequestContextSettings {
  CefString cache_path;
  int persist_session_cookies = 0;
  CefString accept_language_list;
};

#endif  // TSQ_PLATFORM_CEF_CEF_SETTINGS_H_
