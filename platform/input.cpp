#include "platform/input.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>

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
    case SDLK_RETURN: case SDLK_KP_ENTER: return kEnter;
    case SDLK_ESCAPE: return kEscape;
    case SDLK_RIGHT: return kRight;
    case SDLK_LEFT: return kLeft;
    case SDLK_UP: return kUp;
    case SDLK_DOWN: return kDown;
    case SDLK_LSHIFT: return kShiftLeft;
    case SDLK_RSHIFT: return kShiftRight;
    case SDLK_LCTRL: case SDLK_RCTRL: return kCtrl;
    case SDLK_LALT: case SDLK_RALT: return kAlt;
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

}  // namespace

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
  if (key.device != -1 || key.index < 0 || key.index >= 310) return nullptr;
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

char Input::GetAsciiValue(const KeshKey& key) const {
  if (!key.IsKeyboardKey()) return 0;
  int i = key.index;
  SDL_Keymod mod = SDL_GetModState();
  bool shift = (mod & KMOD_SHIFT) != 0;
  if (i >= 'a' && i <= 'z') {
    bool upper = shift != ((mod & KMOD_CAPS) != 0);
    return static_cast<char>(upper ? std::toupper(i) : i);
  }
  if (i >= 32 && i < 127) return shift ? shifted(static_cast<char>(i)) : static_cast<char>(i);
  if (i == 8 || i == 9 || i == 13 || i == 27) return static_cast<char>(i);
  return 0;
}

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

void Input::keyDown(KeshKey key, bool repeat, bool dbl) {
  KeyState& s = states_[key.index];
  s.down_ = true;
  s.down_frame_ = true;
  if (repeat)
    s.repeated_ = true;
  else
    s.pressed_ = true;
  int kind = dbl ? KeyEvent::DOUBLE_PRESS : repeat ? KeyEvent::REPEAT_PRESS : KeyEvent::PRESS;
  dispatch(KeyEvent({key}, kind));
}

void Input::keyUp(KeshKey key) {
  KeyState& s = states_[key.index];
  s.down_ = false;
  // A key released in this frame still counts as down in it only if it was
  // also pressed in it: a tap shorter than a frame counts once, and a key
  // held into this frame and let go is up.
  s.down_frame_ = s.pressed_;
  dispatch(KeyEvent({key}, KeyEvent::RELEASE));
}

void Input::HandleSdlEvent(const void* raw) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      int i = keyIndex(e.key.keysym.sym);
      if (i < 0) return;
      if (e.type == SDL_KEYDOWN)
        keyDown(KeshKey(i, -1), e.key.repeat != 0, false);
      else
        keyUp(KeshKey(i, -1));
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      mouse_x_ = e.button.x;
      mouse_y_ = e.button.y;
      int i = buttonIndex(e.button.button);
      if (i < 0) return;
      if (e.type == SDL_MOUSEBUTTONDOWN)
        keyDown(KeshKey(i, -1), false, e.button.clicks == 2);
      else
        keyUp(KeshKey(i, -1));
      return;
    }
    case SDL_MOUSEMOTION:
      mouse_x_ = e.motion.x;
      mouse_y_ = e.motion.y;
      return;
    case SDL_MOUSEWHEEL: {
      int y = e.wheel.y;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
      if (y == 0) return;
      KeshKey key(y > 0 ? kesh_keys::kWheelUp : kesh_keys::kWheelDown, -1);
      keyDown(key, false, false);
      keyUp(key);
      return;
    }
    default:
      return;
  }
}
