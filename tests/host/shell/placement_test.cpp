// A window opened beside another: inside the work area of the screen, right of the other one
// where there is room, else left of it, else at the edge where it covers the least of the other
// one and leaves the other one's buttons on its right clear; and where it goes when it grows.
#include <gtest/gtest.h>

#include "shell/placement.hpp"

namespace {

using zelvora_lab::shell::place_beside;
using zelvora_lab::shell::place_resized;
using zelvora_lab::shell::Rect;

// Checks the geometry of a companion window with plain rectangles, given as x, y, width and
// height. The first table places a new window beside an anchor, and the second decides whether a
// resized one may stay or must be placed again. Both work on the usable area of the screen, which
// need not start at 0, 0.
TEST(Placement, OpensBesideTheAnchorInsideTheWorkArea) {
    const Rect screen{0, 0, 1920, 1080};
    struct Case {
        const char* what;
        Rect anchor;
        Rect work;
        int width, height;
        Rect want;
        // Width of the strip at the anchor's right end that should stay uncovered; rows that leave
        // it out ask for none.
        int keep_clear = 0;
    };
    // Two rows show what the strip changes. With the anchor at 260 to 1660, either edge covers 62
    // pixels, but the right one (1598 to 1920) reaches into the strip from 1596 to 1660, so the
    // left wins. With the anchor at 0 to 1400 and a width of 582, the right edge would cover only
    // 62 pixels, yet it hits the strip from 1336, so the window goes left and covers 582.
    const Case cases[] = {
        {"room on the right", {0, 0, 1400, 930}, screen, 322, 950, {1400, 0, 322, 950}},
        {"taller than the screen: cut to it",
         {0, 40, 1400, 930},
         {0, 30, 1920, 1050},
         322,
         1200,
         {1400, 30, 322, 1050}},
        {"the anchor's top, moved up so the bottom fits",
         {0, 200, 1400, 930},
         screen,
         322,
         950,
         {1400, 130, 322, 950}},
        {"no room on the right: left of it",
         {500, 0, 1400, 930},
         screen,
         322,
         950,
         {178, 0, 322, 950}},
        {"room on neither side: the edge that covers less, the left one",
         {200, 0, 1600, 930},
         screen,
         322,
         950,
         {0, 0, 322, 950}},
        {"room on neither side: the edge that covers less, the right one",
         {120, 0, 1600, 930},
         screen,
         322,
         950,
         {1598, 0, 322, 950}},
        {"near the right edge: as little covered on the left, its buttons clear",
         {260, 0, 1400, 930},
         screen,
         322,
         950,
         {0, 0, 322, 950},
         64},
        {"wide, beside a window at the left: over its left side, not its buttons",
         {0, 0, 1400, 930},
         screen,
         582,
         950,
         {0, 0, 582, 950},
         64},
        {"no place leaves the buttons clear: the least covered",
         {0, 0, 1920, 930},
         screen,
         1900,
         950,
         {20, 0, 1900, 950},
         64},
        {"a panel at the top of the work area",
         {0, 0, 1400, 930},
         {0, 28, 1920, 1052},
         322,
         950,
         {1400, 28, 322, 950}},
        {"an anchor off the screen", {3000, -50, 1400, 930}, screen, 322, 950, {1598, 0, 322, 950}},
        {"a second screen to the right",
         {1920, 0, 1400, 930},
         {1920, 0, 1920, 1080},
         322,
         950,
         {3320, 0, 322, 950}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(place_beside(c.anchor, c.work, c.width, c.height, c.keep_clear), c.want)
            << c.what;
}

// Staying needs both conditions: 1410 + 500 = 1910 fits within 1920 and clears the anchor's end at
// 1400, while 1400 + 582 = 1982 does not fit. The narrowed window at 0 fits the screen but lies
// over the anchor, so it moves to 1400.
TEST(Placement, AResizedWindowStaysWhereItIsOnlyInsideTheScreenAndClearOfTheAnchor) {
    const Rect screen{0, 0, 1920, 1080};
    const Rect anchor{0, 0, 1400, 930};
    struct Case {
        const char* what;
        Rect current;
        Rect work;
        // Whether the anchor is on the same screen. When false the anchor is ignored and the
        // window is only pushed back inside its own screen: 3500 + 582 passes the edge at 3840, so
        // x becomes 3840 - 582 = 3258.
        bool anchor_screen;
        int width, height;
        Rect want;
    };
    const Case cases[] = {
        {"narrow, beside: stays", {1400, 0, 322, 950}, screen, true, 322, 950, {1400, 0, 322, 950}},
        {"widened past the screen's edge: placed again, not over the buttons",
         {1400, 0, 322, 950},
         screen,
         true,
         582,
         950,
         {0, 0, 582, 950}},
        {"narrowed over the anchor: back beside it",
         {0, 0, 582, 950},
         screen,
         true,
         322,
         950,
         {1400, 0, 322, 950}},
        {"widened where it still fits clear of the anchor: stays",
         {1410, 40, 322, 950},
         screen,
         true,
         500,
         950,
         {1410, 40, 500, 950}},
        {"on a second screen: moved into that screen only",
         {3500, 0, 322, 950},
         {1920, 0, 1920, 1080},
         false,
         582,
         950,
         {3258, 0, 582, 950}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(place_resized(c.current, anchor, c.work, c.anchor_screen, c.width, c.height, 64),
                  c.want)
            << c.what;
}

} // namespace
