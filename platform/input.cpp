#include "platform/input.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/log.h"
#include "platform/window.h"

namespace {

// The platform key index of an SDL key, or -1 for keys the platform ignores.
int keyIndex(SDL_Keycode k) {
  using namespace kesh_keys;
  if (k >= 'a' && k <= 'z') return static_cast<int>(k);
  if (k >= 32 && k < 127) return static_cast<int>(k);  // digits, space, punctuation
  if (k >= SDLK_F1 && k <= SDLK_F12) return kF1 + static_cast<int>(k - SDLK_F1);
  switch (k) {
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return kEnter;
    case SDLK_ESCAPE: return kEscape;
    case SDLK_RIGHT: return kRight;
    case SDLK_LEFT: return kLeft;
    case SDLK_UP: return kUp;
    case SDLK_DOWN: return kDown;
    case SDLK_LSHIFT: return kShiftLeft;
    case SDLK_RSHIFT: return kShiftRight;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return kCtrl;
    case SDLK_LALT:
    case SDLK_RALT: return kAlt;
    case SDLK_INSERT: return 189;
    case SDLK_DELETE: return kDelete;
    case SDLK_HOME: return 191;
    case SDLK_END: return 192;
    case SDLK_PAGEUP: return 193;
    case SDLK_PAGEDOWN: return 194;
    default: return -1;
  }
}

int buttonIndex(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return kesh_keys::kMouseLeft;
    case SDL_BUTTON_RIGHT: return kesh_keys::kMouseRight;
    case SDL_BUTTON_MIDDLE: return kesh_keys::kMouseMiddle;
    default: return -1;
  }
}

// What shift makes of the non-letter keys of a US layout.
char shifted(char c) {
  static const char from[] = "`1234567890-=[]\\;',./";
  static const char to[] = "~!@#$%^&*()_+{}|:\"<>?";
  for (int i = 0; from[i]; ++i)
    if (from[i] == c) return to[i];
  return c;
}

// Where a name serves: naming events, in queries, or both.
enum NameUse { kEvents = 1, kQueries = 2, kBoth = 3 };

// The named keys other than letters, digits and the backquote. Each name is
// here once, so the order does not matter.
const struct {
  const char* name;
  int index;
  NameUse use;
} kKeyNames[] = {
    {"mouse_left", kesh_keys::kMouseLeft, kBoth},
    {"mouse_right", kesh_keys::kMouseRight, kBoth},
    {"mouse_middle", kesh_keys::kMouseMiddle, kBoth},
    {"mouse_wheel_up", kesh_keys::kWheelUp, kBoth},
    {"mouse_wheel_down", kesh_keys::kWheelDown, kBoth},
    {"arrow_left", kesh_keys::kLeft, kBoth},
    {"arrow_right", kesh_keys::kRight, kBoth},
    {"arrow_up", kesh_keys::kUp, kBoth},
    {"arrow_down", kesh_keys::kDown, kBoth},
    {"enter", kesh_keys::kEnter, kBoth},
    {"escape", kesh_keys::kEscape, kBoth},
    // A query takes these by their first character, the keys "f" and "d".
    {"f2", kesh_keys::kF2, kEvents},
    {"delete", kesh_keys::kDelete, kEvents},
    // Modifiers have no event name: pressing one alone reaches no script.
    {"shift", kesh_keys::kShiftLeft, kQueries},
    {"shift_left", kesh_keys::kShiftLeft, kQueries},
    {"shift_right", kesh_keys::kShiftRight, kQueries},
    {"ctrl", kesh_keys::kCtrl, kQueries},
    // The pads' buttons. A query finds these whole names before it falls
    // back to the first character, so none of them is read as the key P.
    {"pad_a", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_A, kBoth},
    {"pad_b", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_B, kBoth},
    {"pad_x", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_X, kBoth},
    {"pad_y", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_Y, kBoth},
    {"pad_back", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_BACK, kBoth},
    {"pad_guide", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_GUIDE, kBoth},
    {"pad_start", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_START, kBoth},
    {"pad_leftstick", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_LEFTSTICK, kBoth},
    {"pad_rightstick", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_RIGHTSTICK, kBoth},
    {"pad_leftshoulder", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kBoth},
    {"pad_rightshoulder", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kBoth},
    {"pad_up", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_DPAD_UP, kBoth},
    {"pad_down", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_DPAD_DOWN, kBoth},
    {"pad_left", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_DPAD_LEFT, kBoth},
    {"pad_right", kesh_keys::kPadFirst + SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kBoth},
};

static_assert(SDL_CONTROLLER_BUTTON_MAX == kesh_keys::kPadButtons,
              "one key index for every pad button");

// How far out a stick must be pushed before it counts: sticks at rest seldom
// read exactly zero.
constexpr float kStickDeadZone = 0.2f;

float axisValue(Sint16 v) { return std::max(-1.0f, static_cast<float>(v) / 32767.0f); }

}  // namespace

std::string KeyEventName(const KeshKey& key) {
  for (const auto& k : kKeyNames)
    if ((k.use & kEvents) && key == KeshKey(k.index, -1)) return k.name;
  if (key.IsNamedByCharacter()) return std::string(1, static_cast<char>(key.index));
  return std::string();
}

KeshKey KeyNamed(const std::string& name) {
  for (const auto& k : kKeyNames)
    if ((k.use & kQueries) && name == k.name) return KeshKey(k.index, -1);
  return KeshKey(static_cast<signed char>(name[0]), -1);
}

char KeyCharacter(const KeshKey& key, unsigned modifiers) {
  if (!key.IsKeyboardKey()) return 0;
  int i = key.index;
  bool shift = (modifiers & KMOD_SHIFT) != 0;
  if (i >= 'a' && i <= 'z') {
    bool upper = shift != ((modifiers & KMOD_CAPS) != 0);
    return static_cast<char>(upper ? std::toupper(i) : i);
  }
  if (i >= 32 && i < 127) return shift ? shifted(static_cast<char>(i)) : static_cast<char>(i);
  if (i == 8 || i == 9 || i == 13 || i == 27) return static_cast<char>(i);
  return 0;
}

const char* KeyEvent::GetKindName() const {
  return IsDoublePress()      ? "press_double"
         : IsRepeatPress()    ? "press_repeat"
         : IsNonRepeatPress() ? "press"
         : IsRelease()        ? "release"
         : IsNothing()        ? "nothing"
                              : "";
}

Input* input() {
  static Input the_input;
  return &the_input;
}

std::vector<KeyListener*>& keyListeners() {
  static std::vector<KeyListener*> listeners;
  return listeners;
}

void KeyListener::BeginKeyListening() {
  auto& ls = keyListeners();
  if (std::find(ls.begin(), ls.end(), this) == ls.end()) ls.push_back(this);
}

void KeyListener::StopKeyListening() {
  auto& ls = keyListeners();
  ls.erase(std::remove(ls.begin(), ls.end(), this), ls.end());
}

const KeyState* Input::GetKeyState(const KeshKey& key) const {
  if (key.device != -1 || key.index < 0 || key.index >= kesh_keys::kKeyCount) return nullptr;
  return &states_[key.index];
}

bool Input::IsKeyDownFrame(const KeshKey& key) const {
  const KeyState* s = GetKeyState(key);
  return s && s->IsDownFrame();
}

bool Input::WasKeyPressed(const KeshKey& key, bool include_repeats) const {
  const KeyState* s = GetKeyState(key);
  return s && s->WasPressed(include_repeats);
}

char Input::GetAsciiValue(const KeshKey& key) const { return KeyCharacter(key, SDL_GetModState()); }

void Input::ShowMouseCursor(bool show) { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

void Input::BeginFrame() {
  for (KeyState& s : states_) {
    s.down_frame_ = s.down_;
    s.pressed_ = false;
    s.repeated_ = false;
  }
}

void Input::dispatch(const KeyEvent& event) {
  // A listener may stop listening while it handles the event.
  std::vector<KeyListener*> ls = keyListeners();
  for (KeyListener* l : ls) l->OnKeyEvent(event);
}

void Input::keyDown(KeshKey key, bool repeat, bool dbl, char character) {
  InputHappening h;
  h.type = dbl      ? InputHappening::kDouble
           : repeat ? InputHappening::kRepeat
                    : InputHappening::kPress;
  h.key = key.index;
  h.character = character;
  Tap(h);
  KeyState& s = states_[key.index];
  s.down_ = true;
  s.down_frame_ = true;
  if (repeat)
    s.repeated_ = true;
  else
    s.pressed_ = true;
  int kind = dbl ? KeyEvent::DOUBLE_PRESS : repeat ? KeyEvent::REPEAT_PRESS : KeyEvent::PRESS;
  dispatch(KeyEvent({key}, kind, character));
}

void Input::keyUp(KeshKey key, char character) {
  InputHappening h;
  h.type = InputHappening::kRelease;
  h.key = key.index;
  h.character = character;
  Tap(h);
  KeyState& s = states_[key.index];
  s.down_ = false;
  // A key released in this frame still counts as down in it only if it was
  // also pressed in it: a tap shorter than a frame counts once, and a key
  // held into this frame and let go is up.
  s.down_frame_ = s.pressed_;
  dispatch(KeyEvent({key}, KeyEvent::RELEASE, character));
}

void Input::mouseAt(int x, int y) {
  InputHappening h;
  h.type = InputHappening::kMouse;
  h.x = x;
  h.y = y;
  Tap(h);
  mouse_x_ = x;
  mouse_y_ = y;
}

void Input::Apply(const InputHappening& h) {
  if (h.key < 0 || h.key >= kesh_keys::kKeyCount) return;
  KeshKey key(h.key, -1);
  switch (h.type) {
    case InputHappening::kPress:
    case InputHappening::kRepeat:
    case InputHappening::kDouble:
      keyDown(key, h.type == InputHappening::kRepeat, h.type == InputHappening::kDouble,
              h.character);
      return;
    case InputHappening::kRelease: keyUp(key, h.character); return;
    case InputHappening::kReleaseOnly:
      Tap(h);
      dispatch(KeyEvent({key}, KeyEvent::RELEASE, h.character));
      return;
    case InputHappening::kMouse: mouseAt(h.x, h.y); return;
    case InputHappening::kQuit:
      Tap(h);
      window()->Destroy();
      return;
  }
}

void Input::HandleSdlEvent(const void* raw) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      int i = keyIndex(e.key.keysym.sym);
      if (i < 0) return;
      // The character follows the modifiers the event was made with: by the
      // time the queue is read, a shift let go in the same tick is up.
      KeshKey key(i, -1);
      char character = KeyCharacter(key, e.key.keysym.mod);
      if (e.type == SDL_KEYDOWN)
        keyDown(key, e.key.repeat != 0, false, character);
      else
        keyUp(key, character);
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      int x, y;
      window()->WindowToFrame(e.button.x, e.button.y, &x, &y);
      if (x != mouse_x_ || y != mouse_y_) mouseAt(x, y);
      int i = buttonIndex(e.button.button);
      if (i < 0) return;
      if (e.type == SDL_MOUSEBUTTONDOWN)
        keyDown(KeshKey(i, -1), false, e.button.clicks == 2, 0);
      else
        keyUp(KeshKey(i, -1), 0);
      return;
    }
    case SDL_MOUSEMOTION: {
      int x, y;
      window()->WindowToFrame(e.motion.x, e.motion.y, &x, &y);
      if (x != mouse_x_ || y != mouse_y_) mouseAt(x, y);
      return;
    }
    case SDL_MOUSEWHEEL: {
      int y = e.wheel.y;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
      if (y == 0) return;
      KeshKey key(y > 0 ? kesh_keys::kWheelUp : kesh_keys::kWheelDown, -1);
      keyDown(key, false, false, 0);
      keyUp(key, 0);
      return;
    }
    case SDL_CONTROLLERDEVICEADDED: padAdded(e.cdevice.which); return;
    case SDL_CONTROLLERDEVICEREMOVED: padRemoved(e.cdevice.which); return;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      padButton(e.cbutton.which, e.cbutton.button, e.type == SDL_CONTROLLERBUTTONDOWN);
      return;
    default: return;
  }
}

// SDL announces every pad present when its game-controller part starts and
// every one plugged in later; a pad already open is not opened twice.
void Input::padAdded(int device_index) {
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
  for (const Pad& p : pads_)
    if (p.instance_id == id) return;
  SDL_GameController* c = SDL_GameControllerOpen(device_index);
  if (!c) {
    Logf("Cannot open the pad %d: %s", device_index, SDL_GetError());
    return;
  }
  id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
  pads_.push_back(Pad{c, id, 0});
  const char* name = SDL_GameControllerName(c);
  Logf("Pad plugged in: %s", name ? name : "(no name)");
}

// A pad pulled out lets go of every button it held.
void Input::padRemoved(int instance_id) {
  for (size_t i = 0; i < pads_.size(); ++i) {
    if (pads_[i].instance_id != instance_id) continue;
    for (int b = 0; b < kesh_keys::kPadButtons; ++b)
      if (pads_[i].held & (1u << b)) padButton(instance_id, b, false);
    SDL_GameControllerClose(static_cast<SDL_GameController*>(pads_[i].controller));
    pads_.erase(pads_.begin() + static_cast<long>(i));
    Logf("Pad pulled out");
    return;
  }
}

// Every pad presses the same keys: a button is up again when no pad holds it.
void Input::padButton(int instance_id, int button, bool down) {
  if (button < 0 || button >= kesh_keys::kPadButtons) return;
  uint32_t bit = 1u << button;
  uint32_t others = 0;
  Pad* pad = nullptr;
  for (Pad& p : pads_) {
    if (p.instance_id == instance_id)
      pad = &p;
    else
      others |= p.held;
  }
  if (!pad) return;
  if (down == ((pad->held & bit) != 0)) return;
  KeshKey key(kesh_keys::kPadFirst + button, -1);
  if (down) {
    pad->held |= bit;
    keyDown(key, false, false, 0);
  } else {
    pad->held &= ~bit;
    if (others & bit) {
      InputHappening h;
      h.type = InputHappening::kReleaseOnly;
      h.key = key.index;
      Tap(h);
      dispatch(KeyEvent({key}, KeyEvent::RELEASE, 0));
    } else
      keyUp(key, 0);
  }
}

void Input::GetPadStick(float* x, float* y) const {
  *x = 0;
  *y = 0;
  float best = kStickDeadZone;
  for (const Pad& p : pads_) {
    auto* c = static_cast<SDL_GameController*>(p.controller);
    float px = axisValue(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
    float py = axisValue(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    float reach = std::sqrt(px * px + py * py);
    if (reach >= best) {
      best = reach;
      *x = px;
      *y = py;
    }
  }
}
