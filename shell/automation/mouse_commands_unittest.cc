/*
 * Runs the mouse commands through tables of parameter texts. Each row holds a text, the actions it
 * must build written as one string, or null where it must be refused, and in some rows the message
 * to be logged. In those strings x2 is a click count, #b(3,4) an offset on control b, and (-2,-2)
 * the place where the mouse already is. The last test reads the action objects directly, for the
 * retry settings the strings leave out.
 */
#include "shell/automation/mouse_commands.h"

#include <gtest/gtest.h>

#include "shell/automation/test/command_cases.h"

namespace tsq_shell::automation {
namespace {

using test::CheckCommandCases;
using test::CommandCase;

// The fixed part of the message; rows that spell out more have the refused point straight after
// the full stop, as in "script.-1, -1".
constexpr char kBadPoint[] = "Automation: Invalid mouse coordinates in script.";

TEST(MouseCommandsTest, ButtonAndPoint) {
  // Shift gives 0x2, control 0x4 and alt 0x8, and rows with a modifier also carry 0x400, so
  // shift|control reads 0x406. +1 is read as 1.
  const CommandCase kMouseClick[] = {
      {"left, 100, 200",
       "down left (100,200) x1 0x0; up left (100,200) x1 0x0"},
      {"LEFT, 100, 200, shift",
       "down left (100,200) x1 0x402; up left (100,200) x1 0x402"},
      {"Right,0,0", "down right (0,0) x1 0x0; up right (0,0) x1 0x0"},
      {"middle, +1, 2, shift|control",
       "down middle (1,2) x1 0x406; up middle (1,2) x1 0x406"},
      {" left, 1, 2", nullptr},
      {"left, 1, 2 ", nullptr},
      {"left , 1, 2", nullptr},
      {"left, 1", nullptr},
      {"left, 1, 2, shift, 5", nullptr},
      // An empty modifier list is no modifier.
      {"left, 1, 2,", "down left (1,2) x1 0x0; up left (1,2) x1 0x0"},
      {"centre, 1, 2", nullptr},
      {"left, x, 2", nullptr},
      {"left, 1, 2, ctrl", nullptr},
      {"", nullptr},
      {"left, -1, -1", nullptr,
       "Automation: Invalid mouse coordinates in "
       "script.-1, -1"},
      {"left, 5, -3", nullptr, kBadPoint},
  };
  CheckCommandCases<MouseClick>(kMouseClick);

  // One press and one release, both with a count of 2, not two pairs.
  const CommandCase kMouseDoubleClick[] = {
      {"left, 3, 4", "down left (3,4) x2 0x0; up left (3,4) x2 0x0"},
      {"left, -1, -1", nullptr, kBadPoint},
  };
  CheckCommandCases<MouseDoubleClick>(kMouseDoubleClick);

  // A press needs its point: the button alone, which MouseUp takes, is refused here.
  const CommandCase kMouseDown[] = {
      {"right, 7, 8, alt", "down right (7,8) x1 0x408"},
      {"right, -1, -1", nullptr, kBadPoint},
      {"right", nullptr},
  };
  CheckCommandCases<MouseDown>(kMouseDown);

  // Only the pair -1, -1 means the mouse's own place, so -1, 5 is refused, and a script cannot
  // write -2, -2 itself.
  const CommandCase kMouseUp[] = {
      {"left, 7, 8", "up left (7,8) x1 0x0"},
      {"left, -1, -1", "up left (-2,-2) x1 0x0"},
      {"left, -1, -1, shift", "up left (-2,-2) x1 0x402"},
      {"right", "up right (-2,-2) x1 0x0"},
      {"MIDDLE", "up middle (-2,-2) x1 0x0"},
      {" right", nullptr},
      {"left, -1, 5", nullptr,
       "Automation: Invalid mouse coordinates in "
       "script.-1, 5"},
      {"left, -2, -2", nullptr, kBadPoint},
      {"left, 5", nullptr},
      {"", nullptr},
  };
  CheckCommandCases<MouseUp>(kMouseUp);
}

TEST(MouseCommandsTest, DragMoveAndWheel) {
  // A drag is just its two ends, with no move between them and the modifiers on both. Negative
  // coordinates pass here, unlike in a click.
  const CommandCase kMouseDrag[] = {
      {"left, 0, 0, 50, 50", "down left (0,0) x1 0x0; up left (50,50) x1 0x0"},
      {"right, -5, 10, 20, -30, shift",
       "down right (-5,10) x1 0x402; up right (20,-30) x1 0x402"},
      {"left, 0, 0, 50", nullptr},
      {"left, 0, 0, 50, 50, shift, 1", nullptr},
      {", 0, 0, 50, 50", nullptr},
  };
  CheckCommandCases<MouseDrag>(kMouseDrag);

  // Here -1, -1 is a plain point. The mode is matched whatever its blanks and case, but an empty
  // mode is refused, where an empty modifier list is not.
  const CommandCase kMouseMove[] = {
      {"10, 20", "move (10,20) 0x0"},
      {"-10, 0, relative", "move relative (-10,0) 0x0"},
      {"1, 2, R E L A T I V E , shift", "move relative (1,2) 0x402"},
      {"1, 2, absolute, alt", "move (1,2) 0x408"},
      {"-1, -1", "move (-1,-1) 0x0"},
      {"1, 2, sideways", nullptr},
      {"1", nullptr},
      {"1, 2, relative, shift, 3", nullptr},
      {"1, 2, , shift", nullptr},
  };
  CheckCommandCases<MouseMove>(kMouseMove);

  // Blanks are dropped from an id, so "my button" becomes mybutton and an id of blanks alone is
  // refused. Offsets such as -7 and 400 pass.
  const CommandCase kMouseMoveToControl[] = {
      {"my_button", "move #my_button(-1,-1) 0x0"},
      {"my button, 3", "move #mybutton(3,-1) 0x0"},
      {"b, 3, 4, control", "move #b(3,4) 0x404"},
      {"b, -7, 400", "move #b(-7,400) 0x0"},
      {"  ", nullptr},
      {"b, x", nullptr},
      {"b, 1, 2, shift, 3", nullptr},
  };
  CheckCommandCases<MouseMoveToControl>(kMouseMoveToControl);

  // As with MouseUp, -1 in just one coordinate is refused; the deltas may have either sign.
  const CommandCase kMouseWheel[] = {
      {"-1, -1, 0, 120", "wheel (-2,-2) by (0,120) 0x0"},
      {"10, 20, -5, 0, shift", "wheel (10,20) by (-5,0) 0x402"},
      {"10, 10, 0", nullptr},
      {"10, -1, 0, 1", nullptr,
       "Automation: Invalid mouse coordinates in "
       "script.10, -1"},
      {"10, 10, 0, 1, shift, 2", nullptr},
  };
  CheckCommandCases<MouseWheel>(kMouseWheel);
}

TEST(MouseCommandsTest, ControlClicks) {
  // The offset goes to the press alone, while the modifiers go to both actions.
  const CommandCase kMouseClickControl[] = {
      {"left, save_button",
       "down left #save_button(-1,-1) x1 0x0; up left (-2,-2) x1 0x0"},
      {"right, save button, 3, 4, shift",
       "down right #savebutton(3,4) x1 0x402; up right (-2,-2) x1 0x402"},
      {"left, b, 5", "down left #b(5,-1) x1 0x0; up left (-2,-2) x1 0x0"},
      {"left, b, -9, 100",
       "down left #b(-9,100) x1 0x0; up left (-2,-2) x1 0x0"},
      {"left", nullptr},
      {"left,  ", nullptr},
      {"up, b", nullptr},
      {"left, b, 1, 2, shift, 1", nullptr},
      {"left, b, 1 , 2", nullptr},
  };
  CheckCommandCases<MouseClickControl>(kMouseClickControl);

  const CommandCase kMouseDoubleClickControl[] = {
      {"left, b", "down left #b(-1,-1) x2 0x0; up left (-2,-2) x2 0x0"},
  };
  CheckCommandCases<MouseDoubleClickControl>(kMouseDoubleClickControl);

  const CommandCase kMouseTripleClickControl[] = {
      {"left, text_box",
       "down left #text_box(-1,-1) x3 0x0; up left (-2,-2) x3 0x0"},
  };
  CheckCommandCases<MouseTripleClickControl>(kMouseTripleClickControl);

  const CommandCase kMouseDownOnControl[] = {
      {"middle, b, 1, 2, alt", "down middle #b(1,2) x1 0x408"},
      {"middle", nullptr},
  };
  CheckCommandCases<MouseDownOnControl>(kMouseDownOnControl);

  // Unlike the release that ends a control click, this one names the control and keeps the offset.
  const CommandCase kMouseUpOnControl[] = {
      {"left, b", "up left #b(-1,-1) x1 0x0"},
      {"left, b, 2, 3, shift", "up left #b(2,3) x1 0x402"},
      {"b", nullptr},
  };
  CheckCommandCases<MouseUpOnControl>(kMouseUpOnControl);
}

// Control actions look their control up a few times before they give up.
TEST(MouseCommandsTest, ControlActionsRetryTheirLookup) {
  MouseClickControl click;
  ASSERT_TRUE(click.ParseParameters("left, b"));
  // The cast gives null for an action of another type, so the assertion below must come before the
  // pointer is used.
  const auto* press =
      dynamic_cast<const MouseClickAction*>(click.browser_actions()[0].get());
  ASSERT_NE(press, nullptr);
  EXPECT_EQ(press->retries(), 5);
  EXPECT_EQ(press->retry_wait_ms(), 1000);
  EXPECT_EQ(press->lookup_timeout_ms(), -1);
  EXPECT_TRUE(press->send_mouse_moves());
  const auto* release =
      dynamic_cast<const MouseClickAction*>(click.browser_actions()[1].get());
  ASSERT_NE(release, nullptr);
  // The release has no control to look up, hence no retries and no id.
  EXPECT_EQ(release->retries(), 0);
  EXPECT_TRUE(release->automation_id().empty());

  MouseMoveToControl move;
  ASSERT_TRUE(move.ParseParameters("b"));
  const auto* move_action =
      dynamic_cast<const MouseMoveAction*>(move.browser_actions()[0].get());
  ASSERT_NE(move_action, nullptr);
  EXPECT_EQ(move_action->retries(), 5);
  // The command takes no mode parameter, so the move must come out absolute.
  EXPECT_EQ(move_action->move_type(), kMouseMoveAbsolute);
  EXPECT_FALSE(move_action->device_coordinates());
}

}  // namespace
}  // namespace tsq_shell::automation
