/*
 * Decides which command-line switches the browser process and its renderer children start with,
 * and gathers facts about the machine for the rest of the shell. InitializeForPlatform and
 * SetProxySettings fill members; the proxy settings are read when the engine calls
 * OnBeforeCommandLineProcessing, so they must be set before that to have an effect. The
 * application mode, fixed at construction, selects extra switches and is passed on to renderers by
 * a switch of their own. The same object serves as both the browser-process and the render-process
 * handler.
 */
#include "shell/cef_objects/velkor_cef_app.h"

#include "shell/cef_objects/app_utilities.h"
#include "shell/core/logging.h"
#include "shell/core/preference_manager_base.h"

namespace tsq_shell::cef_objects {

namespace {

// The child-process type whose processes run pages.
constexpr char kRendererProcessType[] = "renderer";
constexpr char kProcessTypeSwitch[] = "type";
constexpr char kAppModeSwitch[] = "--tsq-app-mode";
constexpr char kDevModeValue[] = "dev";
constexpr char kAutomationModeValue[] = "automation";

constexpr char kDisableGpuRenderingKey[] = "disable-gpu-rendering";

constexpr const char* kGpuSwitches[] = {
    "disable-gpu",
    "disable-gpu-compositing",
    "disable-gpu-rasterization",
};

// Automation drives the shell against test hosts and compares pixels, so it
// wants deterministic software drawing and accepts test certificates.
constexpr char kIgnoreCertificateErrorsSwitch[] = "ignore-certificate-errors";
constexpr const char* kAutomationSwitches[] = {
    kIgnoreCertificateErrorsSwitch,       "disable-partial-raster",
    "disable-skia-runtime-opts",          "deterministic-mode",
    "override-use-software-gl-for-tests", "disable-checker-imaging",
};

using FolderGetter = bool (core::PlatformUtilsBase::*)(char*, unsigned);

// Copies a folder getter's answer into |out| when the getter succeeds.
void StoreFolder(core::PlatformUtilsBase* platform,
                 FolderGetter getter,
                 std::string* out) {
  // Zero-filled, so the buffer is a valid empty string before the getter writes to it.
  char buffer[core::PlatformUtilsBase::kPathBufferSize] = {};
  // On failure the target keeps its earlier value, even if the getter wrote part of a path into
  // the buffer.
  if ((platform->*getter)(buffer, sizeof(buffer)))
    *out = buffer;
}

}  // namespace

// The preference manager is kept as a plain pointer and not owned, so it must outlive the
// command-line callback that reads it. Null is allowed.
VelkorCefApp::VelkorCefApp(
    preferences::PreferenceManagerBase* preference_manager,
    ApplicationMode mode)
    : mode_(mode), preference_manager_(preference_manager) {}

VelkorCefApp::~VelkorCefApp() = default;

void VelkorCefApp::InitializeForPlatform(core::PlatformUtilsBase* platform) {
  if (!platform)
    return;
  // The version and both folders are fetched before the mode check below, so automation runs have
  // them too.
  platform->GetVersionString(&shell_version_);
  StoreFolder(platform, &core::PlatformUtilsBase::GetUserDocumentFolder,
              &user_document_folder_);
  StoreFolder(platform, &core::PlatformUtilsBase::GetWebAppDataFolder,
              &app_data_folder_);
  // Automation compares runs across machines, so it shows no system facts.
  if (mode_ == kAutomationMode)
    return;
  // A failed lookup may have written part of its answer; none of it is kept.
  std::string os_name;
  int os_major_version = -1;
  int os_minor_version = -1;
  core::ArchitectureType os_architecture = core::kArchitectureUnknown;
  if (platform->GetOSInfo(&os_name, &os_major_version, &os_minor_version,
                          &os_architecture)) {
    os_name_ = os_name;
    os_major_version_ = os_major_version;
    os_minor_version_ = os_minor_version;
    os_architecture_ = os_architecture;
  } else {
    TSQ_LOG(WARNING) << "Unable to determine operating system";
  }
  // Does not depend on the lookup above, so it is set even when the operating system could not be
  // determined. Automation has returned by now and keeps the member's initial value.
  tsq_architecture_ = platform->GetTSQArchitecture();
}

// Replaces all settings at once; fields from an earlier call are not merged in.
void VelkorCefApp::SetProxySettings(const ProxySettings& proxy_settings) {
  proxy_settings_ = proxy_settings;
}

void VelkorCefApp::OnBeforeCommandLineProcessing(
    const CefString& process_type,
    CefRefPtr<CefCommandLine> command_line) {
  // The engine passes an empty process type for the browser process; other command lines are left
  // untouched here.
  if (!process_type.empty() || !command_line)
    return;

  // Turning the proxy off wins over every other proxy field. Otherwise the fields are independent,
  // so a server and a bypass list, for example, add two switches.
  if (proxy_settings_.no_proxy_server) {
    command_line->AppendSwitch("no-proxy-server");
  } else {
    if (!proxy_settings_.proxy_server.empty()) {
      command_line->AppendSwitchWithValue("proxy-server",
                                          proxy_settings_.proxy_server);
    }
    if (!proxy_settings_.proxy_bypass_list.empty()) {
      command_line->AppendSwitchWithValue("proxy-bypass-list",
                                          proxy_settings_.proxy_bypass_list);
    }
    if (proxy_settings_.proxy_auto_detect)
      command_line->AppendSwitch("proxy-auto-detect");
    if (!proxy_settings_.proxy_pac_url.empty()) {
      command_line->AppendSwitchWithValue("proxy-pac-url",
                                          proxy_settings_.proxy_pac_url);
    }
  }

  command_line->AppendSwitch("disable-spell-checking");

  if (preference_manager_) {
    // Starts out equal to the default passed below, so the GPU stays enabled if the lookup writes
    // nothing.
    bool disable_gpu = false;
    preference_manager_->GetBoolean(app_utilities::kSettingsSection,
                                    kDisableGpuRenderingKey, &disable_gpu,
                                    false);
    // Either condition is enough: automation gets software drawing whatever the stored preference
    // says.
    if (disable_gpu || mode_ == kAutomationMode) {
      for (const char* gpu_switch : kGpuSwitches)
        command_line->AppendSwitch(gpu_switch);
    }
  }

  if (mode_ == kAutomationMode) {
    for (const char* automation_switch : kAutomationSwitches)
      command_line->AppendSwitch(automation_switch);
    TSQ_LOG(WARNING) << "Automation mode: TLS certificate errors are ignored ("
                     << kIgnoreCertificateErrorsSwitch << ")";
  }
}

CefRefPtr<CefBrowserProcessHandler> VelkorCefApp::GetBrowserProcessHandler() {
  // The returned reference counts on this same object, so it stays alive while the engine holds
  // the handler.
  return this;
}

CefRefPtr<CefRenderProcessHandler> VelkorCefApp::GetRenderProcessHandler() {
  return this;
}

void VelkorCefApp::OnBeforeChildProcessLaunch(
    CefRefPtr<CefCommandLine> command_line) {
  if (!command_line)
    return;
  const std::string type =
      command_line->GetSwitchValue(kProcessTypeSwitch).ToString();
  // Other child types, such as the GPU process, are launched without the mode switch.
  if (type != kRendererProcessType)
    return;
  // Any mode other than these two adds nothing, so a renderer without the switch is running in
  // neither of them.
  if (mode_ == kDevMode)
    command_line->AppendSwitchWithValue(kAppModeSwitch, kDevModeValue);
  else if (mode_ == kAutomationMode)
    command_line->AppendSwitchWithValue(kAppModeSwitch, kAutomationModeValue);
}

}  // namespace tsq_shell::cef_objects
