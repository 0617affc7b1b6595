#pragma once
// Where a new window opens beside another one: pure geometry, in the screen's coordinates, so
// the toolkit's part only reads the rectangles and moves the window.
namespace zelvora_lab::shell {

/// A rectangle on the screen: its top-left corner and its size, in pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

/// The outer rectangle of a window that wants the outer size `width` × `height` and opens
/// beside `anchor` (the outer rectangle of the window it belongs to), inside `work` (the work
/// area of the anchor's screen). It is never larger than the work area; it sits right of the
/// anchor where there is room, else left of it, else at the work area's right edge over the
/// anchor; its top is the anchor's, moved up or down as far as the work area needs.
Rect place_beside(const Rect& anchor, const Rect& work, int width, int height);

} // namespace zelvora_lab::shell
