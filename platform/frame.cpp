/*
 * Sizes, places, orders and draws frames. A tableau keeps its children sorted by depth, then by
 * order of addition, places each from its fractions whenever it is placed itself, and sets the
 * quad batch's hold around each child it draws. A focus frame passes size, position and drawing to
 * its one child.
 */
#include "platform/frame.h"

#include <algorithm>
#include <cmath>

#include "platform/batch.h"

void KeshFrame::SetPosition(int x, int y, int cx1, int cy1, int cx2, int cy2) {
  x_ = x;
  y_ = y;
  clip_x1_ = cx1;
  clip_y1_ = cy1;
  clip_x2_ = cx2;
  clip_y2_ = cy2;
}

bool KeshFrame::IsPointVisible(int x, int y) const {
  return x >= x_ && y >= y_ && x < x_ + width_ && y < y_ + height_ && x >= clip_x1_ &&
         y >= clip_y1_ && x < clip_x2_ && y < clip_y2_;
}

void KeshFrame::UpdateSize(int rec_width, int rec_height) {
  // A repeated 800x600 recommendation is a no-op unless DirtySize was called since.
  if (!size_dirty_ && rec_width == rec_width_ && rec_height == rec_height_) return;
  rec_width_ = rec_width;
  rec_height_ = rec_height;
  size_dirty_ = false;
  RecomputeSize(rec_width, rec_height);
}

TableauFrame::~TableauFrame() {
  // The tableau owns its children; only RemoveChildNoDelete gives one back.
  for (Child& c : children_) delete c.frame;
}

// The batch is held around children that draw only quads and flushed before
// any other child draws, so the depth order of what reaches the window stays.
void TableauFrame::Render() const {
  QuadBatch& batch = QuadBatch::Get();
  const bool was_held = batch.IsHeld();
  for (const Child& c : children_) {
    if (!c.frame->IsVisible()) continue;
    const bool quads = c.frame->DrawsOnlyQuads();
    // Flushing first keeps the waiting quads beneath this child.
    if (!quads) batch.Flush();
    batch.SetHeld(quads);
    c.frame->Render();
  }
  // Under an outer tableau that held the batch, the quads keep waiting for it; otherwise they are
  // drawn here.
  batch.SetHeld(was_held);
  batch.FlushUnlessHeld();
}

void TableauFrame::RecomputeSize(int rec_width, int rec_height) { SetSize(rec_width, rec_height); }

void TableauFrame::place(Child& c) {
  KeshFrame* f = c.frame;
  // The child is sized first because its width and height feed the justification.
  f->UpdateSize(GetWidth(), GetHeight());
  // Tableau at x 100, width 800, child width 200, x and jx 0.5: 400 - 100 = 300, so the child's x
  // is 400. Children get the tableau's clip rectangle.
  int x = GetX() + static_cast<int>(std::lround(c.x * GetWidth() - c.jx * f->GetWidth()));
  int y = GetY() + static_cast<int>(std::lround(c.y * GetHeight() - c.jy * f->GetHeight()));
  f->SetPosition(x, y, GetClipX1(), GetClipY1(), GetClipX2(), GetClipY2());
}

void TableauFrame::SetPosition(int x, int y, int cx1, int cy1, int cx2, int cy2) {
  KeshFrame::SetPosition(x, y, cx1, cy1, cx2, cy2);
  for (Child& c : children_) place(c);
}

ListId TableauFrame::AddChild(KeshFrame* frame, int depth) {
  return AddChild(frame, 0.5f, 0.5f, 0.5f, 0.5f, depth);
}

ListId TableauFrame::AddChild(KeshFrame* frame, float x, float y, float jx, float jy, int depth) {
  // Ids and sequence numbers only grow, so they are never reused.
  Child c{frame, next_id_++, depth, next_seq_++, x, y, jx, jy};
  children_.push_back(c);
  sort();
  return ListId{c.id};
}

TableauFrame::Child* TableauFrame::find(ListId id) {
  for (Child& c : children_)
    if (c.id == id.id) return &c;
  return nullptr;
}

void TableauFrame::sort() {
  std::stable_sort(children_.begin(), children_.end(), [](const Child& a, const Child& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.seq < b.seq;
  });
}

void TableauFrame::MoveChild(ListId id, int depth) {
  if (Child* c = find(id)) {
    c->depth = depth;
    sort();
  }
}

void TableauFrame::MoveChild(ListId id, float x, float y) {
  if (Child* c = find(id)) {
    c->x = x;
    // The new fractions take effect at the tableau's next SetPosition.
    c->y = y;
  }
}

void TableauFrame::RemoveChildNoDelete(ListId id) {
  children_.erase(std::remove_if(children_.begin(), children_.end(),
                                 [&](const Child& c) { return c.id == id.id; }),
                  children_.end());
}

void FocusFrame::Render() const {
  if (child_->IsVisible()) child_->Render();
}

void FocusFrame::RecomputeSize(int rec_width, int rec_height) {
  child_->UpdateSize(rec_width, rec_height);
  SetSize(child_->GetWidth(), child_->GetHeight());
}

void FocusFrame::SetPosition(int x, int y, int cx1, int cy1, int cx2, int cy2) {
  KeshFrame::SetPosition(x, y, cx1, cy1, cx2, cy2);
  child_->SetPosition(x, y, cx1, cy1, cx2, cy2);
}

void SolidBoxFrame::Render() const {
  // A fully transparent box queues nothing and flushes nothing.
  if (color_.a <= 0) return;
  const float x1 = GetX(), y1 = GetY();
  QuadBatch& batch = QuadBatch::Get();
  batch.AddSolid(x1, y1, x1 + GetWidth(), y1 + GetHeight(), color_);
  batch.FlushUnlessHeld();
}
