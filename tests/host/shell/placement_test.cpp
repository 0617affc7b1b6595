// A window opened beside another: inside the work area of the screen, right of the other one
// where there is room, else left of it, else at the right edge over it.
#include <gtest/gtest.h>

#include "shell/placement.hpp"

namespace {

using zelvora_lab::shell::place_beside;
using zelvora_lab::shell::Rect;

TEST(Placement, OpensBesideTheAnchorInsideTheWorkArea) {
    const Rect screen{0, 0, 1920, 1080};
    struct Case {
        const char* what;
        Rect anchor;
        Rect work;
        int width, height;
        Rect want;
    };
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
        {"room on neither side: the right edge",
         {200, 0, 1600, 930},
         screen,
         322,
         950,
         {1598, 0, 322, 950}},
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
        EXPECT_EQ(place_beside(c.anchor, c.work, c.width, c.height), c.want) << c.what;
}

} // namespace
