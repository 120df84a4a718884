// Frames: rectangles of the window that size themselves, take a position and
// draw themselves with OpenGL. A tableau holds child frames at fractional
// positions and integer depths; the window holds top-level frames.
#pragma once
#include <string>
#include <vector>

class KeyEvent;
class KeshWindow;

// A colour with components from 0 to 1.
struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  Color() = default;
  Color(float r_, float g_, float b_, float a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}
};

// The handle of a child entry in a tableau.
struct ListId {
  int id = -1;
  bool operator==(const ListId& o) const { return id == o.id; }
};

class KeshFrame {
 public:
  KeshFrame() = default;
  KeshFrame(const KeshFrame&) = delete;
  KeshFrame& operator=(const KeshFrame&) = delete;
  virtual ~KeshFrame() = default;

  virtual std::string GetType() const { return "KeshFrame"; }
  // Draws the frame at its position; called only when it is visible.
  virtual void Render() const {}
  // True when Render only adds quads to the quad batch, so that a tableau may
  // let them wait and draw them with its other such children.
  virtual bool DrawsOnlyQuads() const { return false; }
  virtual bool OnKeyEvent(const KeyEvent&) { return false; }
  virtual void Think() {}
  // Places the frame at (x, y) in window pixels with the clipping rectangle
  // (cx1, cy1)-(cx2, cy2).
  virtual void SetPosition(int x, int y, int cx1, int cy1, int cx2, int cy2);
  virtual bool IsFocusMagnet() const { return false; }
  virtual bool IsPointVisible(int x, int y) const;
  virtual bool IsPointVisibleInFocusFrame(int x, int y) const { return IsPointVisible(x, y); }
  // Sets the frame's size from the size its parent recommends; a plain frame
  // takes all of it.
  virtual void RecomputeSize(int rec_width, int rec_height) { SetSize(rec_width, rec_height); }
  virtual void OnChildPing(KeshFrame*) {}
  virtual void OnFocusChange(bool) {}
  virtual void OnWindowResize(int, int) {}
  virtual std::string GetContextStringHelper() const { return GetType(); }
  virtual void SetWindow(KeshWindow* w) { window_ = w; }
  virtual void RegisterFocusFrames() {}
  virtual void UnregisterFocusFrames() {}
  virtual void SetFocusFrame(KeshFrame*) {}
  virtual void NotifyFocusChange() {}

  void Show() { visible_ = true; }
  void Hide() { visible_ = false; }
  bool IsVisible() const { return visible_; }
  // Recomputes the size if it was marked dirty or the recommendation changed.
  void UpdateSize(int rec_width, int rec_height);
  // Marks the size for recomputation at the next UpdateSize.
  void DirtySize() { size_dirty_ = true; }
  bool IsSizeDirty() const { return size_dirty_; }

  int GetX() const { return x_; }
  int GetY() const { return y_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  int GetClipX1() const { return clip_x1_; }
  int GetClipY1() const { return clip_y1_; }
  int GetClipX2() const { return clip_x2_; }
  int GetClipY2() const { return clip_y2_; }

 protected:
  void SetSize(int width, int height) {
    width_ = width;
    height_ = height;
  }

 private:
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  int clip_x1_ = 0, clip_y1_ = 0, clip_x2_ = 0, clip_y2_ = 0;
  int rec_width_ = -1, rec_height_ = -1;
  bool size_dirty_ = true;
  bool visible_ = true;
  KeshWindow* window_ = nullptr;
};

// Children at fractional positions of the tableau's area, justified by
// fractions of their own size, drawn in depth order: a lower depth first,
// equal depths in the order the children were added. Consecutive children
// that draw only quads are drawn together. The tableau takes the
// whole size its parent recommends and recommends that size to each child.
class TableauFrame : public KeshFrame {
 public:
  ~TableauFrame() override;
  std::string GetType() const override { return "TableauFrame"; }
  void Render() const override;
  void SetPosition(int x, int y, int cx1, int cy1, int cx2, int cy2) override;
  void RecomputeSize(int rec_width, int rec_height) override;

  // Centred (position and justification 0.5) at depth.
  ListId AddChild(KeshFrame* frame, int depth);
  ListId AddChild(KeshFrame* frame, float x, float y, float jx, float jy, int depth);
  void MoveChild(ListId id, int depth);
  // New position as fractions of the tableau's width and height.
  void MoveChild(ListId id, float x, float y);
  // Removes the entry; the frame is the caller's to delete.
  void RemoveChildNoDelete(ListId id);

 private:
  struct Child {
    KeshFrame* frame;
    int id;
    int depth;
    int seq;  // order of addition, for equal depths
    float x, y, jx, jy;
  };
  Child* find(ListId id);
  void place(Child& c);
  void sort();
  std::vector<Child> children_;
  int next_id_ = 0;
  int next_seq_ = 0;
};

// Wraps one frame and gives it the window's input focus.
class FocusFrame : public KeshFrame {
 public:
  explicit FocusFrame(KeshFrame* child) : child_(child) {}
  ~FocusFrame() override { delete child_; }
  std::string GetType() const override { return "FocusFrame"; }
  void Render() const override;
  void SetPosition(int x, int y, int cx1, int cy1, int cx2, int cy2) override;
  void RecomputeSize(int rec_width, int rec_height) override;
  bool IsFocusMagnet() const override { return true; }

 private:
  KeshFrame* child_;
};

// A box of one colour. Without children it takes the whole recommended size,
// so in a tableau it covers the tableau.
class SolidBoxFrame : public KeshFrame {
 public:
  explicit SolidBoxFrame(const Color& color) : color_(color) {}
  std::string GetType() const override { return "SolidBoxFrame"; }
  void Render() const override;
  bool DrawsOnlyQuads() const override { return true; }
  void SetColor(const Color& color) { color_ = color; }

 private:
  Color color_;
};
