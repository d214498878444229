// Enumerations and small value structures of the engine API.
#ifndef TSQ_PLATFORM_CEF_CEF_TYPES_H_
#define TSQ_PLATFORM_CEF_CEF_TYPES_H_

#include <cstdint>

// Network error codes (0 is success, failures are negative).
enum cef_errorcode_t {
  ERR_NONE = 0,
  ERR_IO_PENDING = -1,
  ERR_FAILED = -2,
  ERR_ABORTED = -3,
  ERR_INVALID_ARGUMENT = -4,
  ERR_FILE_NOT_FOUND = -6,
  ERR_TIMED_OUT = -7,
  ERR_ACCESS_DENIED = -10,
  ERR_BLOCKED_BY_CLIENT = -20,
  ERR_CONNECTION_REFUSED = -102,
  ERR_NAME_NOT_RESOLVED = -105,
  ERR_INTERNET_DISCONNECTED = -106,
  ERR_INVALID_URL = -300,
  ERR_DISALLOWED_URL_SCHEME = -301,
  ERR_UNKNOWN_URL_SCHEME = -302,
  ERR_INVALID_RESPONSE = -320,
  ERR_EMPTY_RESPONSE = -324,
};

// How a navigation started: a source value in the low byte, qualifier flags
// above it.
enum cef_transition_type_t : uint32_t {
  TT_LINK = 0,
  TT_EXPLICIT = 1,
  TT_AUTO_SUBFRAME = 3,
  TT_MANUAL_SUBFRAME = 4,
  TT_FORM_SUBMIT = 7,
  TT_RELOAD = 8,
  TT_SOURCE_MASK = 0xFF,
  TT_BLOCKED_FLAG = 0x00800000,
  TT_FORWARD_BACK_FLAG = 0x01000000,
  TT_DIRECT_LOAD_FLAG = 0x02000000,
  TT_CHAIN_START_FLAG = 0x10000000,
  TT_CHAIN_END_FLAG = 0x20000000,
  TT_CLIENT_REDIRECT_FLAG = 0x40000000,
  TT_SERVER_REDIRECT_FLAG = 0x80000000,
  TT_IS_REDIRECT_MASK = 0xC0000000,
  TT_QUALIFIER_MASK = 0xFFFFFF00,
};

// What a request loads.
enum cef_resource_type_t {
  RT_MAIN_FRAME = 0,
  RT_SUB_FRAME,
  RT_STYLESHEET,
  RT_SCRIPT,
  RT_IMAGE,
  RT_FONT_RESOURCE,
  RT_SUB_RESOURCE,
  RT_OBJECT,
  RT_MEDIA,
  RT_WORKER,
  RT_SHARED_WORKER,
  RT_PREFETCH,
  RT_FAVICON,
  RT_XHR,
  RT_PING,
  RT_SERVICE_WORKER,
  RT_CSP_REPORT,
  RT_PLUGIN_RESOURCE,
  RT_NAVIGATION_PRELOAD_MAIN_FRAME = 19,
  RT_NAVIGATION_PRELOAD_SUB_FRAME,
};

enum cef_referrer_policy_t {
  REFERRER_POLICY_CLEAR_REFERRER_ON_TRANSITION_FROM_SECURE_TO_INSECURE = 0,
  REFERRER_POLICY_DEFAULT =
      REFERRER_POLICY_CLEAR_REFERRER_ON_TRANSITION_FROM_SECURE_TO_INSECURE,
  REFERRER_POLICY_REDUCE_REFERRER_GRANULARITY_ON_TRANSITION_CROSS_ORIGIN,
  REFERRER_POLICY_ORIGIN_ONLY_ON_TRANSITION_CROSS_ORIGIN,
  REFERRER_POLICY_NEVER_CLEAR_REFERRER,
  REFERRER_POLICY_ORIGIN,
  REFERRER_POLICY_CLEAR_REFERRER_ON_TRANSITION_CROSS_ORIGIN,
  REFERRER_POLICY_ORIGIN_CLEAR_ON_TRANSITION_FROM_SECURE_TO_INSECURE,
  REFERRER_POLICY_NO_REFERRER,
};

// Flags of CefRequest::GetFlags.
enum cef_urlrequest_flags_t {
  UR_FLAG_NONE = 0,
  UR_FLAG_SKIP_CACHE = 1 << 0,
  UR_FLAG_ONLY_FROM_CACHE = 1 << 1,
  UR_FLAG_DISABLE_CACHE = 1 << 2,
  UR_FLAG_ALLOW_STORED_CREDENTIALS = 1 << 3,
  UR_FLAG_REPORT_UPLOAD_PROGRESS = 1 << 4,
  UR_FLAG_NO_DOWNLOAD_DATA = 1 << 5,
  UR_FLAG_NO_RETRY_ON_5XX = 1 << 6,
  UR_FLAG_STOP_ON_REDIRECT = 1 << 7,
};

enum cef_postdataelement_type_t {
  PDE_TYPE_EMPTY = 0,
  PDE_TYPE_BYTES,
  PDE_TYPE_FILE,
  // Bytes that arrive while the handler reads them (a large upload).
  PDE_TYPE_STREAM,
};

// Why a render side ended.
enum cef_termination_status_t {
  TS_ABNORMAL_TERMINATION = 0,
  TS_PROCESS_WAS_KILLED,
  TS_PROCESS_CRASHED,
  TS_PROCESS_OOM,
};

// Severities of console messages and of the engine's own log.
enum cef_log_severity_t {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE,
  LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
  LOGSEVERITY_INFO,
  LOGSEVERITY_WARNING,
  LOGSEVERITY_ERROR,
  LOGSEVERITY_FATAL,
  LOGSEVERITY_DISABLE = 99,
};

// A browser setting's state: the default, or forced on or off.
enum cef_state_t {
  STATE_DEFAULT = 0,
  STATE_ENABLED,
  STATE_DISABLED,
};

// Where a pop-up wants to open.
enum cef_window_open_disposition_t {
  WOD_UNKNOWN = 0,
  WOD_CURRENT_TAB,
  WOD_SINGLETON_TAB,
  WOD_NEW_FOREGROUND_TAB,
  WOD_NEW_BACKGROUND_TAB,
  WOD_NEW_POPUP,
  WOD_NEW_WINDOW,
  WOD_SAVE_TO_DISK,
  WOD_OFF_THE_RECORD,
  WOD_IGNORE_ACTION,
  WOD_SWITCH_TO_TAB,
  WOD_NEW_PICTURE_IN_PICTURE,
};

// Drag operations a source allows (a bit mask).
enum cef_drag_operations_mask_t : uint32_t {
  DRAG_OPERATION_NONE = 0,
  DRAG_OPERATION_COPY = 1,
  DRAG_OPERATION_LINK = 2,
  DRAG_OPERATION_GENERIC = 4,
  DRAG_OPERATION_PRIVATE = 8,
  DRAG_OPERATION_MOVE = 16,
  DRAG_OPERATION_DELETE = 32,
  DRAG_OPERATION_EVERY = 0xFFFFFFFF,
};

enum cef_mouse_button_type_t {
  MBT_LEFT = 0,
  MBT_MIDDLE,
  MBT_RIGHT,
};

// Modifier and button state of input events (a bit mask).
enum cef_event_flags_t : uint32_t {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_ALT_DOWN = 1 << 3,
  EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
  EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
  EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
  EVENTFLAG_COMMAND_DOWN = 1 << 7,
  EVENTFLAG_NUM_LOCK_ON = 1 << 8,
  EVENTFLAG_IS_KEY_PAD = 1 << 9,
  EVENTFLAG_IS_LEFT = 1 << 10,
  EVENTFLAG_IS_RIGHT = 1 << 11,
  EVENTFLAG_ALTGR_DOWN = 1 << 12,
  EVENTFLAG_IS_REPEAT = 1 << 13,
};

enum cef_key_event_type_t {
  // A key press without its character (the character comes as KEYEVENT_CHAR).
  KEYEVENT_RAWKEYDOWN = 0,
  KEYEVENT_KEYDOWN,
  KEYEVENT_KEYUP,
  KEYEVENT_CHAR,
};

// What an off-screen paint covers.
enum cef_paint_element_type_t {
  PET_VIEW = 0,
  PET_POPUP,
};

enum cef_focus_source_t {
  FOCUS_SOURCE_NAVIGATION = 0,
  FOCUS_SOURCE_SYSTEM,
};

// Kinds of JavaScript dialogs.
enum cef_jsdialog_type_t {
  JSDIALOGTYPE_ALERT = 0,
  JSDIALOGTYPE_CONFIRM,
  JSDIALOGTYPE_PROMPT,
};

// Integer geometry in view coordinates (device-independent pixels).
struct CefRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  CefRect() = default;
  CefRect(int x, int y, int width, int height)
      : x(x), y(y), width(width), height(height) {}
  void Set(int new_x, int new_y, int new_width, int new_height) {
    x = new_x;
    y = new_y;
    width = new_width;
    height = new_height;
  }
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const CefRect& a, const CefRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width &&
           a.height == b.height;
  }
};

struct CefPoint {
  int x = 0;
  int y = 0;

  CefPoint() = default;
  CefPoint(int x, int y) : x(x), y(y) {}
  friend bool operator==(const CefPoint& a, const CefPoint& b) {
    return a.x == b.x && a.y == b.y;
  }
};

struct CefSize {
  int width = 0;
  int height = 0;

  CefSize() = default;
  CefSize(int width, int height) : width(width), height(height) {}
  friend bool operator==(const CefSize& a, const CefSize& b) {
    return a.width == b.width && a.height == b.height;
  }
};

// A mouse event: position in view coordinates and cef_event_flags_t bits.
struct CefMouseEvent {
  int x = 0;
  int y = 0;
  uint32_t modifiers = 0;
};

// A key event. |windows_key_code| is the platform-neutral virtual key code;
// |character| the UTF-16 unit a character event types.
struct CefKeyEvent {
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  uint32_t modifiers = 0;
  int windows_key_code = 0;
  int native_key_code = 0;
  bool is_system_key = false;
  char16_t character = 0;
  char16_t unmodified_character = 0;
  bool focus_on_editable_field = false;
};

// What a page asked of a pop-up window.
struct CefPopupFeatures {
  int x = 0;
  bool xSet = false;
  int y = 0;
  bool ySet = false;
  int width = 0;
  bool widthSet = false;
  int height = 0;
  bool heightSet = false;
  bool isPopup = false;
};

#endif  // TSQ_PLATFORM_CEF_CEF_TYPES_H_
