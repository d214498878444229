/*
 * Keeps a menu as an ordered list of command id and label pairs, where an entry's position is its
 * index and id -1 marks a separator. Lookup by id scans from the front, and removal builds on that
 * scan. NewDefaultMenu fills such a model with editing or navigation commands.
 */
#include "platform/cef/engine/engine_menu_model.h"

namespace tsq_platform::cef_engine {

EngineMenuModel::EngineMenuModel() = default;

EngineMenuModel::~EngineMenuModel() = default;

bool EngineMenuModel::Clear() {
  items_.clear();
  return true;
}

bool EngineMenuModel::AddSeparator() {
  items_.push_back({-1, ""});
  return true;
}

bool EngineMenuModel::AddItem(int command_id, const CefString& label) {
  items_.push_back({command_id, label.ToString()});
  return true;
}

// Takes out the first match only, so an id added twice stays once. Later entries move down by one,
// which makes indexes obtained earlier stale.
bool EngineMenuModel::Remove(int command_id) {
  const int index = GetIndexOf(command_id);
  if (index < 0)
    return false;
  items_.erase(items_.begin() + index);
  return true;
}

int EngineMenuModel::GetCommandIdAt(size_t index) {
  return index < items_.size() ? items_[index].first : -1;
}

CefString EngineMenuModel::GetLabelAt(size_t index) {
  return index < items_.size() ? CefString(items_[index].second) : CefString();
}

int EngineMenuModel::GetIndexOf(int command_id) {
  for (size_t i = 0; i < items_.size(); ++i) {
    // Excluding -1 keeps separators from matching: in the editable default menu GetIndexOf(-1)
    // returns -1, not 2.
    if (items_[i].first == command_id && command_id != -1)
      return static_cast<int>(i);
  }
  return -1;
}

CefRefPtr<CefMenuModel> NewDefaultMenu(bool editable) {
  CefRefPtr<CefMenuModel> model(new EngineMenuModel);
  if (editable) {
    model->AddItem(MENU_ID_UNDO, "Undo");
    model->AddItem(MENU_ID_REDO, "Redo");
    model->AddSeparator();
    model->AddItem(MENU_ID_CUT, "Cut");
    model->AddItem(MENU_ID_COPY, "Copy");
    model->AddItem(MENU_ID_PASTE, "Paste");
    model->AddItem(MENU_ID_SELECT_ALL, "Select All");
  } else {
    model->AddItem(MENU_ID_BACK, "Back");
    model->AddItem(MENU_ID_FORWARD, "Forward");
    model->AddItem(MENU_ID_RELOAD, "Reload");
  }
  return model;
}

}  // namespace tsq_platform::cef_engine

CefRefPtr<CefMenuModel> CefMenuModel::Create() {
  return new tsq_platform::cef_engine::EngineMenuModel();
}
