/*
 * Builds menus through the CefMenuModel interface and reads them back. The first test checks the
 * two default menus, the second how items are found, removed and cleared when a separator and a
 * repeated command id are among them. Ids turns a menu into its command ids in order, so one
 * comparison covers count, order and separators, which show up as -1.
 */
#include "platform/cef/engine/engine_menu_model.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tsq_platform::cef_engine {
namespace {

std::vector<int> Ids(CefRefPtr<CefMenuModel> model) {
  std::vector<int> ids;
  for (size_t i = 0; i < model->GetCount(); ++i)
    ids.push_back(model->GetCommandIdAt(i));
  return ids;
}

TEST(EngineMenuModelTest, DefaultMenusFitWhatWasClicked) {
  EXPECT_EQ(
      Ids(NewDefaultMenu(/*editable=*/true)),
      (std::vector<int>{MENU_ID_UNDO, MENU_ID_REDO, -1, MENU_ID_CUT,
                        MENU_ID_COPY, MENU_ID_PASTE, MENU_ID_SELECT_ALL}));
  CefRefPtr<CefMenuModel> page = NewDefaultMenu(/*editable=*/false);
  EXPECT_EQ(Ids(page),
            (std::vector<int>{MENU_ID_BACK, MENU_ID_FORWARD, MENU_ID_RELOAD}));
  EXPECT_EQ(page->GetLabelAt(2).ToString(), "Reload");
}

TEST(EngineMenuModelTest, ItemsAreFoundAndRemovedByCommandOnly) {
  CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
  model->AddItem(10, "Ten");
  model->AddSeparator();
  model->AddItem(20, "Twenty");
  model->AddItem(10, "Ten again");

  EXPECT_EQ(model->GetIndexOf(10), 0) << "the first of equal ids";
  EXPECT_EQ(model->GetIndexOf(20), 2);
  EXPECT_EQ(model->GetIndexOf(-1), -1) << "separators are not items";
  EXPECT_FALSE(model->Remove(-1));
  EXPECT_FALSE(model->Remove(30));
  // Only the first 10 goes: {10, -1, 20, 10} becomes {-1, 20, 10}, which puts the second one's
  // label at index 2.
  EXPECT_TRUE(model->Remove(10));
  EXPECT_EQ(Ids(model), (std::vector<int>{-1, 20, 10}));
  EXPECT_EQ(model->GetLabelAt(2).ToString(), "Ten again");

  // Past the end there is nothing.
  EXPECT_EQ(model->GetCommandIdAt(3), -1);
  EXPECT_EQ(model->GetLabelAt(3).ToString(), "");
  EXPECT_TRUE(model->Clear());
  EXPECT_EQ(model->GetCount(), 0u);
}

}  // namespace
}  // namespace tsq_platform::cef_engine
