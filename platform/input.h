// Keys, key events, key listeners and the per-frame input state.
//
// Key indices on the keyboard-and-mouse device -1: printable keys are their
// character codes (letters as lower case 97-122, digits 48-57, space 32,
// backquote 96 and the other punctuation keys of a US layout); backspace 8,
// tab 9, enter 13, escape 27; F1-F12 129-140; arrow right 166, left 167,
// up 168, down 169; shift left 155, right 156; ctrl 157 (either side);
// alt 158; insert 189, delete 190, home 191, end 192, page up 193, page
// down 194; mouse wheel up 304, down 305; mouse buttons left 306, right 307,
// middle 308; the buttons of the pads 320 to 340, in the order of SDL's game
// controller buttons (A 320, B 321, X 322, Y 323, back 324, guide 325,
// start 326, left stick 327, right stick 328, left shoulder 329, right
// shoulder 330, d-pad up 331, down 332, left 333, right 334, then misc,
// four paddles and the touchpad, which have no names). Every pad presses
// the same keys. (-2, -1) is no key.
//
// Event kinds: a press, an auto-repeated press (the system's key repeat), a
// release, and a double press. Only the mouse buttons give double presses
// (the second click of a double click); a keyboard key never does. The wheel
// gives a press and a release in the same tick.
//
// Key names: one vocabulary for the events the scripts receive and the keys
// they ask about. An event names the mouse buttons and the wheel
// ("mouse_left", "mouse_right", "mouse_middle", "mouse_wheel_up",
// "mouse_wheel_down"), the arrows ("arrow_left" ...), "enter", "escape",
// "f2", "delete", and the letters, digits and backquote by their character;
// other keys have no name. A query accepts the same names (but "f2" and
// "delete", see KeyNamed), "shift", "shift_left", "shift_right" and "ctrl",
// and takes any other name by its first character. The pads' buttons are
// named "pad_a", "pad_b", "pad_x", "pad_y", "pad_back", "pad_guide",
// "pad_start", "pad_leftstick", "pad_rightstick", "pad_leftshoulder",
// "pad_rightshoulder", "pad_up", "pad_down", "pad_left" and "pad_right",
// in events and queries: a query matches the whole name before it falls
// back to the first character, so "pad_a" is the pad's A and "p" the key P.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct KeshKey {
  int16_t index = -2;
  int16_t device = -1;
  KeshKey() = default;
  KeshKey(int index_, int device_)
      : index(static_cast<int16_t>(index_)), device(static_cast<int16_t>(device_)) {}
  bool operator==(const KeshKey& o) const { return index == o.index && device == o.device; }
  bool operator!=(const KeshKey& o) const { return !(*this == o); }
  bool operator<(const KeshKey& o) const {
    return device != o.device ? device < o.device : index < o.index;
  }
  // A key of the keyboard (not a mouse button or the wheel, not no key).
  bool IsKeyboardKey() const { return device == -1 && index >= 0 && index < 300; }
  // A keyboard key whose index is the character it is named by: a letter
  // (lower case), a digit or the backquote.
  bool IsNamedByCharacter() const {
    return device == -1 &&
           ((index >= 'a' && index <= 'z') || (index >= '0' && index <= '9') || index == '`');
  }
};

namespace kesh_keys {
constexpr int kEnter = 13, kEscape = 27, kF1 = 129, kF2 = 130, kF12 = 140;
constexpr int kRight = 166, kLeft = 167, kUp = 168, kDown = 169;
constexpr int kShiftLeft = 155, kShiftRight = 156, kCtrl = 157, kAlt = 158;
constexpr int kDelete = 190;
constexpr int kWheelUp = 304, kWheelDown = 305;
constexpr int kMouseLeft = 306, kMouseRight = 307, kMouseMiddle = 308;
// The first pad button and the number of them (SDL_CONTROLLER_BUTTON_MAX).
constexpr int kPadFirst = 320, kPadButtons = 21;
constexpr int kPadA = kPadFirst, kPadB = kPadFirst + 1, kPadStart = kPadFirst + 6;
constexpr int kPadUp = kPadFirst + 11, kPadDown = kPadFirst + 12;
constexpr int kPadLeft = kPadFirst + 13, kPadRight = kPadFirst + 14;
// One past the highest key index.
constexpr int kKeyCount = kPadFirst + kPadButtons;
}  // namespace kesh_keys

// The name an event of key carries, or empty for a key that has none.
std::string KeyEventName(const KeshKey& key);
// The key a query names: an exact match of the query names, else the key
// whose index is the first character taken as a signed byte. name must not
// be empty.
KeshKey KeyNamed(const std::string& name);
// The character key types with the given SDL modifier state (a US layout),
// or 0: letters follow shift and caps lock, other printable keys shift.
char KeyCharacter(const KeshKey& key, unsigned modifiers);

// A key event as it happened: its keys, its kind, and the name and character
// of its main key, fixed when the event is made, with the modifiers of that
// moment.
class KeyEvent {
 public:
  enum Kind { NOTHING = 0, RELEASE = 1, PRESS = 2, REPEAT_PRESS = 3, DOUBLE_PRESS = 4 };
  // character is what the main key typed (0 for none).
  KeyEvent(const std::vector<KeshKey>& keys, int kind, char character = 0)
      : keys_(keys), kind_(kind), name_(KeyEventName(GetMainKey())), character_(character) {}
  KeshKey GetMainKey() const { return keys_.empty() ? KeshKey() : keys_.front(); }
  // The main key's name (KeyEventName), or empty.
  const std::string& GetName() const { return name_; }
  // The character the main key typed, or 0.
  char GetCharacter() const { return character_; }
  // The kind as the scripts see it: "press_double", "press_repeat", "press",
  // "release", "nothing", or "" for an unknown kind.
  const char* GetKindName() const;
  bool IsDoublePress() const { return kind_ == DOUBLE_PRESS; }
  bool IsRepeatPress() const { return kind_ == REPEAT_PRESS; }
  // A press that is not an auto-repeat (double presses included).
  bool IsNonRepeatPress() const { return kind_ == PRESS || kind_ == DOUBLE_PRESS; }
  bool IsRelease() const { return kind_ == RELEASE; }
  bool IsNothing() const { return kind_ == NOTHING; }

 private:
  std::vector<KeshKey> keys_;
  int kind_;
  std::string name_;
  char character_;
};

// Receives every key event while listening, from inside System::Think.
class KeyListener {
 public:
  explicit KeyListener(bool listen = true) {
    if (listen) BeginKeyListening();
  }
  virtual ~KeyListener() { StopKeyListening(); }
  virtual void OnKeyEvent(const KeyEvent& event) = 0;
  void BeginKeyListening();
  void StopKeyListening();
};

// One key's state in the current frame (the frame is one System::Think).
class KeyState {
 public:
  // Down in this frame: held when the frame's events were read, or pressed
  // during them (a tap shorter than a frame counts).
  bool IsDownFrame() const { return down_frame_; }
  // Pressed during this frame; with include_repeats, auto-repeats count too.
  bool WasPressed(bool include_repeats) const { return pressed_ || (include_repeats && repeated_); }

 private:
  friend class Input;
  bool down_ = false, down_frame_ = false, pressed_ = false, repeated_ = false;
};

// One input happening as the platform made it out of the live events: what
// changes the key states, the mouse and the listeners' calls. A recorder can
// keep them and give them again in their order (Input::Apply), with the live
// events switched off, to get the same states and the same calls.
struct InputHappening {
  enum Type : uint8_t {
    kPress,
    kRepeat,
    kDouble,
    kRelease,
    kReleaseOnly,  // a release event that leaves the key down (another pad holds it)
    kMouse,        // the mouse moved to x, y (the frame's pixels)
    kQuit,         // the window was closed, or a quit signal came
  };
  Type type = kPress;
  int key = 0;  // the key index on device -1
  char character = 0;
  int x = 0, y = 0;
};

class Input {
 public:
  // The state of a key, or null for a key the platform does not know.
  const KeyState* GetKeyState(const KeshKey& key) const;
  bool IsKeyDownFrame(const KeshKey& key) const;
  bool WasKeyPressed(const KeshKey& key, bool include_repeats) const;
  // The character the key types with the modifiers held now (KeyCharacter),
  // or 0. A key event carries the character of its own moment instead.
  char GetAsciiValue(const KeshKey& key) const;
  // The mouse in the frame's pixels (KeshWindow::WindowToFrame).
  int GetMouseX() const { return mouse_x_; }
  int GetMouseY() const { return mouse_y_; }
  void ShowMouseCursor(bool show);
  // The left stick of the pads, x and y from -1 to 1 (right and down
  // positive): the stick pushed furthest of all the pads, 0 and 0 while
  // every stick rests inside the dead zone (a fifth of the way out).
  void GetPadStick(float* x, float* y) const;
  // The pads plugged in now.
  int GetPadCount() const { return static_cast<int>(pads_.size()); }

  // Every happening goes to tap before it takes effect (null: none).
  void SetTap(void (*tap)(const InputHappening&)) { tap_ = tap; }
  // With feed set, the ticks ignore the live keyboard, mouse, pads and
  // window keys and call feed instead, which gives the happenings (Apply).
  // A quit signal still quits.
  void SetFeed(void (*feed)()) { feed_ = feed; }
  bool IsFed() const { return feed_ != nullptr; }
  // Makes a happening take effect as if the platform had made it: a quit
  // destroys the window.
  void Apply(const InputHappening& h);

  // Platform internals, used by System::Think.
  void BeginFrame();
  void HandleSdlEvent(const void* sdl_event);
  void Feed() { feed_(); }
  void Tap(const InputHappening& h) {
    if (tap_) tap_(h);
  }

 private:
  void dispatch(const KeyEvent& event);
  void keyDown(KeshKey key, bool repeat, bool dbl, char character);
  void keyUp(KeshKey key, char character);
  void padAdded(int device_index);
  void padRemoved(int instance_id);
  void padButton(int instance_id, int button, bool down);
  void mouseAt(int x, int y);
  KeyState states_[kesh_keys::kKeyCount];
  int mouse_x_ = 0, mouse_y_ = 0;
  void (*tap_)(const InputHappening&) = nullptr;
  void (*feed_)() = nullptr;
  struct Pad {
    void* controller;  // SDL_GameController
    int instance_id;   // SDL's joystick instance id
    uint32_t held;     // the buttons held, bit i for button i
  };
  std::vector<Pad> pads_;
};

Input* input();

// Platform internals: the listeners in the order they began listening.
std::vector<KeyListener*>& keyListeners();
