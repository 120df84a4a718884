// Pads through the platform's input, driven by SDL's virtual joystick: the
// pad is plugged in and out while the input runs, its buttons and d-pad
// arrive as key events with their names and as key states, and its left
// stick as the stick query.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/system.h"

namespace {

// Every key event, as "name kind".
class Recorder : public KeyListener {
 public:
  void OnKeyEvent(const KeyEvent& e) override {
    events.push_back((e.GetName().empty() ? "(none)" : e.GetName()) + " " + e.GetKindName());
  }
  std::vector<std::string> events;
};

class Pad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { system()->Init(); }
  void SetUp() override { recorder_.events.clear(); }
  void TearDown() override {
    if (device_ >= 0) unplug();
  }

  // One frame of input, as System::Think has it: the state is renewed and
  // the queued events are read.
  void frame() {
    input()->BeginFrame();
    SDL_Event e;
    while (SDL_PollEvent(&e)) input()->HandleSdlEvent(&e);
  }
  void plugIn() {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "test pad";
    device_ = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(device_, 0) << SDL_GetError();
    joystick_ = SDL_JoystickOpen(device_);
    ASSERT_NE(joystick_, nullptr) << SDL_GetError();
    frame();
  }
  void unplug() {
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    SDL_JoystickDetachVirtual(device_);
    device_ = -1;
    frame();
  }
  void button(SDL_GameControllerButton b, bool down) {
    ASSERT_EQ(SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0), 0) << SDL_GetError();
  }
  void axis(SDL_GameControllerAxis a, int value) {
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(joystick_, a, static_cast<Sint16>(value)), 0)
        << SDL_GetError();
  }
  static bool down(const char* name) { return input()->IsKeyDownFrame(KeyNamed(name)); }
  static bool pressed(const char* name) { return input()->WasKeyPressed(KeyNamed(name), false); }
  static std::pair<float, float> stick() {
    float x, y;
    input()->GetPadStick(&x, &y);
    return {x, y};
  }

  Recorder recorder_;
  int device_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

}  // namespace

// The pads' names are whole entries of the name table: a query finds them
// before it falls back to the first character.
TEST(PadNames, TellApartFromTheOneCharacterLookup) {
  struct Case {
    const char* name;
    KeshKey key;
  } cases[] = {
      {"pad_a", KeshKey(kesh_keys::kPadA, -1)},
      {"pad_b", KeshKey(kesh_keys::kPadB, -1)},
      {"pad_start", KeshKey(kesh_keys::kPadStart, -1)},
      {"pad_up", KeshKey(kesh_keys::kPadUp, -1)},
      {"pad_right", KeshKey(kesh_keys::kPadRight, -1)},
      {"pad_rightshoulder", KeshKey(kesh_keys::kPadFirst + 10, -1)},
      {"p", KeshKey('p', -1)},
      {"pad", KeshKey('p', -1)},
      {"pad_z", KeshKey('p', -1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyNamed(c.name), c.key) << c.name;
    if (c.key.index >= kesh_keys::kPadFirst) {
      EXPECT_EQ(KeyEventName(c.key), c.name);
    }
  }
  EXPECT_FALSE(KeshKey(kesh_keys::kPadA, -1).IsKeyboardKey());
  EXPECT_NE(input()->GetKeyState(KeshKey(kesh_keys::kKeyCount - 1, -1)), nullptr);
}

TEST_F(Pad, PluggedInItsButtonsAreKeysAndPulledOutItLetsGo) {
  ASSERT_EQ(input()->GetPadCount(), 0);
  plugIn();
  ASSERT_EQ(input()->GetPadCount(), 1);

  struct Case {
    SDL_GameControllerButton button;
    const char* name;
  } cases[] = {
      {SDL_CONTROLLER_BUTTON_A, "pad_a"},
      {SDL_CONTROLLER_BUTTON_B, "pad_b"},
      {SDL_CONTROLLER_BUTTON_START, "pad_start"},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, "pad_up"},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, "pad_left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.events.clear();
    button(c.button, true);
    frame();
    EXPECT_TRUE(down(c.name));
    EXPECT_TRUE(pressed(c.name));
    EXPECT_FALSE(down("p"));
    frame();
    EXPECT_TRUE(down(c.name));  // held
    EXPECT_FALSE(pressed(c.name));
    button(c.button, false);
    frame();
    EXPECT_FALSE(down(c.name));
    EXPECT_EQ(recorder_.events, (std::vector<std::string>{std::string(c.name) + " press",
                                                          std::string(c.name) + " release"}));
  }

  // A tap inside one frame counts in it.
  recorder_.events.clear();
  button(SDL_CONTROLLER_BUTTON_A, true);
  SDL_JoystickUpdate();
  button(SDL_CONTROLLER_BUTTON_A, false);
  frame();
  EXPECT_TRUE(down("pad_a"));
  EXPECT_TRUE(pressed("pad_a"));

  // Pulled out with B held: B is let go.
  button(SDL_CONTROLLER_BUTTON_B, true);
  frame();
  recorder_.events.clear();
  unplug();
  EXPECT_EQ(input()->GetPadCount(), 0);
  EXPECT_EQ(recorder_.events, std::vector<std::string>{"pad_b release"});
  frame();
  EXPECT_FALSE(down("pad_b"));

  // And plugged in again, it is seen again.
  plugIn();
  EXPECT_EQ(input()->GetPadCount(), 1);
  recorder_.events.clear();
  button(SDL_CONTROLLER_BUTTON_X, true);
  frame();
  EXPECT_EQ(recorder_.events, std::vector<std::string>{"pad_x press"});
}

TEST_F(Pad, TheLeftStickWithItsDeadZone) {
  plugIn();
  struct Case {
    int x, y;
    float want_x, want_y;
  } cases[] = {
      {0, 0, 0, 0},
      {32767, 0, 1, 0},
      {-32768, 0, -1, 0},
      {0, 16384, 0, 0.5f},
      {4000, -4000, 0, 0},  // inside the dead zone: a stick at rest
      {-16384, -16384, -0.5f, -0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    axis(SDL_CONTROLLER_AXIS_LEFTX, c.x);
    axis(SDL_CONTROLLER_AXIS_LEFTY, c.y);
    frame();
    auto [x, y] = stick();
    EXPECT_NEAR(x, c.want_x, 0.001);
    EXPECT_NEAR(y, c.want_y, 0.001);
  }
  // The right stick is not the stick.
  axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
  axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
  axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
  frame();
  EXPECT_EQ(stick(), (std::pair<float, float>{0, 0}));
  // Pulled out, no stick is pushed.
  axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  frame();
  EXPECT_NEAR(stick().first, 1, 0.001);
  unplug();
  EXPECT_EQ(stick(), (std::pair<float, float>{0, 0}));
}
