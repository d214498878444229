// The engine's context-menu model: the items a menu shows, in order, which
// the client's context-menu handler may change before the menu opens.
#ifndef TSQ_PLATFORM_CEF_ENGINE_ENGINE_MENU_MODEL_H_
#define TSQ_PLATFORM_CEF_ENGINE_ENGINE_MENU_MODEL_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/cef/cef_context_menu_handler.h"

namespace tsq_platform::cef_engine {

// Shared by the engine and the handler that fills it; one thread at a time.
class EngineMenuModel final : public CefMenuModel {
 public:
  EngineMenuModel();
  EngineMenuModel(const EngineMenuModel&) = delete;
  EngineMenuModel& operator=(const EngineMenuModel&) = delete;

  bool Clear() override;
  size_t GetCount() override { return items_.size(); }
  // Separators have the command id -1, which no lookup finds.
  bool AddSeparator() override;
  bool AddItem(int command_id, const CefString& label) override;
  bool Remove(int command_id) override;
  int GetCommandIdAt(size_t index) override;
  CefString GetLabelAt(size_t index) override;
  int GetIndexOf(int command_id) override;

 private:
  ~EngineMenuModel() override;

  std::vector<std::pair<int, std::string>> items_;
  IMPLEMENT_REFCOUNTING(EngineMenuModel);
};

// The engine's own items before the client changes them: editing commands
// over an editable field, navigation elsewhere.
CefRefPtr<CefMenuModel> NewDefaultMenu(bool editable);

}  // namespace tsq_platform::cef_engine

#endif  // TSQ_PLATFORM_CEF_ENGINE_ENGINE_MENU_MODEL_H_
