#pragma once
// Where a window opens beside another one, and where it goes when it is resized: pure geometry,
// in the screen's coordinates, so the toolkit's part only reads the rectangles and moves the
// window.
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
/// anchor where there is room, else left of it; else at the work area's left or right edge,
/// wherever it covers the least of the anchor, and never over the anchor's right `keep_clear`
/// pixels (where the anchor's page keeps its buttons) while another of those places leaves them
/// clear. Its top is the anchor's, moved up or down as far as the work area needs.
Rect place_beside(const Rect& anchor, const Rect& work, int width, int height, int keep_clear = 0);

/// The outer rectangle of a window placed beside `anchor` once it takes the outer size `width`
/// × `height`: where it is (`current`) when it still lies inside `work` (the work area of its
/// own screen) and clear of the anchor; else, on the anchor's screen (`anchor_screen`), placed
/// beside the anchor again; else, on a screen of its own, moved into that screen's work area as
/// little as it needs.
Rect place_resized(const Rect& current, const Rect& anchor, const Rect& work, bool anchor_screen,
                   int width, int height, int keep_clear = 0);

} // namespace zelvora_lab::shell
