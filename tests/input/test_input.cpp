// Keyboard and mouse input through the real executable: events sent to its
// window through the X server with xdotool, and what the scripts see of them
// (UI_Key calls and the key queries) read from a stage that prints it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "harness.h"

using harness::contains;
using harness::GameDir;
using harness::lines;

namespace {

const char* kWrap = "function generic_wrap(f, ...) if f then return f(...) end end\n";

// Prints every UI_Key call (the character as its code), and, whenever they
// change, the names among a list that are down in the frame and the mouse
// position; the names pressed in a frame are printed for that frame.
const char* kStage = R"(
function UI_Key(name, c, kind)
  print("key", tostring(name), c and string.byte(c) or "nil", kind)
end
local names = {"space", "s", "f2", "f", "shift", "shift_left", "shift_right", "ctrl",
               "mouse_left", "mouse_wheel_up", "mouse_wheel_down"}
local frames, last_down, last_mouse = 0, nil, nil
function UI_Loop()
  frames = frames + 1
  if frames == 3 then print("ready") end
  local down, pressed = {}, {}
  for _, n in ipairs(names) do
    if IsKeyDownFrame(n) then down[#down + 1] = n end
    if WasKeyPressed_Frame(n) then pressed[#pressed + 1] = n end
  end
  down = table.concat(down, " ")
  if down ~= last_down then print("down", down) last_down = down end
  if #pressed > 0 then print("pressed", table.concat(pressed, " ")) end
  local mouse = GetMouseX() .. " " .. GetMouseY()
  if mouse ~= last_mouse then print("mouse", mouse) last_mouse = mouse end
end
)";

const char* kSentinel = "key\tz\t122\trelease";

// The game with the printing stage, running, its window focused.
class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    g_.write("vrell/wrap.lua", kWrap);
    g_.write("data/stage.lua", kStage);
    p_ = std::make_unique<harness::Process>(g_.command({}), g_.path());
    ASSERT_TRUE(p_->waitFor("ready")) << p_->out();
    win_ = harness::findWindow("Plinkwell", p_->pid());
    ASSERT_FALSE(win_.empty());
    ASSERT_TRUE(harness::focusWindow(win_, *p_, "z", kSentinel)) << p_->out();
  }
  void TearDown() override {
    if (!win_.empty()) harness::closeWindow(win_);
    if (p_) {
      EXPECT_EQ(p_->wait(30), 0) << p_->out();
    }
  }

  // Sends the events, then taps z and waits until the game has seen that, so
  // everything sent before has arrived.
  void send(const std::vector<std::string>& xdotool_args) {
    harness::xdo(xdotool_args);
    int before = count(kSentinel);
    harness::xdo({"key", "z"});
    for (int i = 0; i < 400 && count(kSentinel) == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_GT(count(kSentinel), before) << p_->out();
  }
  int count(const std::string& line) {
    int n = 0;
    for (const auto& l : lines(p_->out())) n += l == line;
    return n;
  }
  // The lines that start with prefix + tab, without it, sentinel taps left out.
  std::vector<std::string> seen(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : lines(p_->out()))
      if (l.rfind(prefix + "\t", 0) == 0 && l.rfind("key\tz\t", 0) != 0) {
        out.push_back(l.substr(prefix.size() + 1));
      }
    return out;
  }
  static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  GameDir g_;
  std::unique_ptr<harness::Process> p_;
  std::string win_;
};

typedef std::vector<std::string> Lines;

}  // namespace

TEST_F(Input, KeyboardKeysReachUIKey) {
  // Shift held around the A key explicitly: "key shift+a" may let shift go first.
  harness::xdo({"key", "a"});
  harness::xdo({"keydown", "Shift_L"});
  harness::xdo({"key", "a"});
  harness::xdo({"keyup", "Shift_L"});
  send({"key", "--delay", "40", "space", "Shift_L", "F2", "Delete", "Return", "Escape", "Tab", "5",
        "grave", "minus", "Home", "Control_L"});
  Lines want{
      "a\t97\tpress",       "a\t97\trelease",    // a
      "a\t65\tpress",       "a\t65\trelease",    // shift+a: shift itself gives no call
      "nil\t32\tpress",     "nil\t32\trelease",  // space: a character, no name
      "f2\tnil\tpress",     "f2\tnil\trelease",  // shift alone: nothing
      "delete\tnil\tpress", "delete\tnil\trelease", "enter\t13\tpress",
      "enter\t13\trelease", "escape\t27\tpress",    "escape\t27\trelease",
      "nil\t9\tpress",      "nil\t9\trelease",  // tab: a character, no name
      "5\t53\tpress",       "5\t53\trelease",       "`\t96\tpress",
      "`\t96\trelease",     "nil\t45\tpress",       "nil\t45\trelease",  // home and ctrl: nothing
  };
  EXPECT_EQ(seen("key"), want) << p_->out();
}

TEST_F(Input, AHeldArrowRepeats) {
  harness::xdo({"keydown", "Left"});
  pause(1500);
  send({"keyup", "Left"});
  Lines keys = seen("key");
  ASSERT_GE(keys.size(), 3u) << p_->out();
  EXPECT_EQ(keys.front(), "arrow_left\tnil\tpress");
  EXPECT_EQ(keys.back(), "arrow_left\tnil\trelease");
  for (size_t i = 1; i + 1 < keys.size(); ++i) EXPECT_EQ(keys[i], "arrow_left\tnil\tpress_repeat");
}

TEST_F(Input, MouseButtonsWheelAndPosition) {
  harness::xdo({"mousemove", "--window", win_, "100", "50"});
  send({"click", "--repeat", "2", "--delay", "80", "1"});
  pause(700);  // longer than a double click, so the next left click is single
  send({"click", "3"});
  send({"click", "2"});
  send({"click", "4"});
  send({"click", "5"});
  send({"click", "1"});
  Lines want{
      "mouse_left\tnil\tpress",        "mouse_left\tnil\trelease",
      "mouse_left\tnil\tpress_double", "mouse_left\tnil\trelease",
      "mouse_right\tnil\tpress",       "mouse_right\tnil\trelease",
      "mouse_middle\tnil\tpress",      "mouse_middle\tnil\trelease",
      "mouse_wheel_up\tnil\tpress",    "mouse_wheel_up\tnil\trelease",
      "mouse_wheel_down\tnil\tpress",  "mouse_wheel_down\tnil\trelease",
      "mouse_left\tnil\tpress",        "mouse_left\tnil\trelease",
  };
  EXPECT_EQ(seen("key"), want) << p_->out();
  Lines mouse = seen("mouse");
  ASSERT_FALSE(mouse.empty());
  EXPECT_EQ(mouse.back(), "100 50") << p_->out();
  // A wheel turn is a press and a release in one tick: down and pressed in it.
  for (const char* w : {"mouse_wheel_up", "mouse_wheel_down"}) {
    EXPECT_EQ(count(std::string("down\t") + w), 1) << w << "\n" << p_->out();
    EXPECT_EQ(count(std::string("pressed\t") + w), 1) << w << "\n" << p_->out();
  }
}

TEST_F(Input, QueriesByName) {
  // Each tap is down in at least one frame; the names are the list's that
  // answer true. "space" and "f2" test their first letters, "shift" is the
  // left shift.
  send({"key", "--delay", "60", "s", "space", "f", "F2", "Shift_L", "Control_L"});
  Lines want{"", "space s", "", "f2 f", "", "shift shift_left", "", "ctrl", ""};
  EXPECT_EQ(seen("down"), want) << p_->out();
  Lines pressed{"space s", "f2 f", "shift shift_left", "ctrl"};
  EXPECT_EQ(seen("pressed"), pressed) << p_->out();
}

TEST(InputFailures, EmptyNamesAndFailingHandlersEndTheProgram) {
  struct Case {
    const char* name;
    const char* stage;
    bool press_a;                   // send the A key once the game runs
    std::vector<const char*> tail;  // consecutive lines, regular expressions
  } cases[] = {
      {"IsKeyDownFrame",
       "function UI_Loop() IsKeyDownFrame('') end",
       false,
       {"Error at vrell/core\\.cpp:[0-9]+ - id\\.size\\(\\) > 0"}},
      {"WasKeyPressed_Frame",
       "function UI_Loop() WasKeyPressed_Frame('') end",
       false,
       {"Error at vrell/core\\.cpp:[0-9]+ - id\\.size\\(\\) > 0"}},
      {"UI_Key raises",
       "local n = 0\nfunction UI_Loop() n = n + 1 if n == 3 then print('ready') end end\n"
       "function fuckshit() print('meltdown ran') end\n"
       "function UI_Key(name) error('key broke: ' .. name) end",
       true,
       {"data/stage\\.lua:4: key broke: a", "meltdown ran",
        "Error at vrell/core\\.cpp:[0-9]+ - 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameDir g;
    g.write("vrell/wrap.lua", kWrap);
    g.write("data/stage.lua", c.stage);
    harness::Process p(g.command({}), g.path());
    if (c.press_a) {
      ASSERT_TRUE(p.waitFor("ready")) << p.out();
      std::string win = harness::findWindow("Plinkwell", p.pid());
      // Tap until the handler's failure ends the game.
      harness::pressUntil(win, "a", [&p] { return !p.running(); });
    }
    EXPECT_EQ(p.wait(30), 255) << p.out();
    Lines ls = lines(p.out());
    int at = -1;
    for (int i = 0; i < static_cast<int>(ls.size()) && at < 0; ++i)
      if (std::regex_match(ls[i], std::regex(c.tail[0]))) at = i;
    ASSERT_GE(at, 0) << p.out();
    for (size_t k = 1; k < c.tail.size(); ++k) {
      ASSERT_LT(at + k, ls.size()) << p.out();
      EXPECT_TRUE(std::regex_match(ls[at + k], std::regex(c.tail[k]))) << ls[at + k];
    }
  }
}

// Shift pressed, A, shift released, all while the game is busy in one frame:
// the events wait in the queue and are read in the same tick, after shift is
// already up. The character follows the modifiers each event was made with.
TEST(InputTiming, TheCharacterFollowsTheModifiersOfItsEvent) {
  GameDir g;
  g.write("vrell/wrap.lua", kWrap);
  g.write("data/stage.lua", R"(
local focused, busy = false, 0
function UI_Key(name, c, kind)
  if name == "z" then focused = true return end
  print("key", tostring(name), c and string.byte(c) or "nil", kind)
end
function UI_Loop()
  if not focused then return end
  busy = busy + 1
  if busy == 2 then
    print("busy")
    local until_ = os.clock() + 1.5
    while os.clock() < until_ do end
  elseif busy == 4 then
    TriggerExit()
  end
end
)");
  harness::Process p(g.command({}), g.path());
  std::string win = harness::findWindow("Plinkwell", p.pid());
  ASSERT_FALSE(win.empty()) << p.out();
  harness::pressUntil(win, "z", [&p] { return contains(p.out(), "busy") || !p.running(); });
  harness::xdo({"keydown", "--delay", "0", "Shift_L", "key", "--delay", "0", "a", "keyup",
                "--delay", "0", "Shift_L"});
  EXPECT_EQ(p.wait(30), 0) << p.out();
  std::vector<std::string> keys;
  for (const auto& l : lines(p.out()))
    if (l.rfind("key\t", 0) == 0) keys.push_back(l);
  EXPECT_EQ(keys, (std::vector<std::string>{"key\ta\t65\tpress", "key\ta\t65\trelease"}))
      << p.out();
}
