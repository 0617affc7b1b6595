#include "shell/placement.hpp"

#include <algorithm>
#include <cstdint>

namespace zelvora_lab::shell {

namespace {

std::int64_t overlap(const Rect& a, const Rect& b) {
    const std::int64_t w =
        std::min(a.x + a.width, b.x + b.width) - static_cast<std::int64_t>(std::max(a.x, b.x));
    const std::int64_t h =
        std::min(a.y + a.height, b.y + b.height) - static_cast<std::int64_t>(std::max(a.y, b.y));
    return w > 0 && h > 0 ? w * h : 0;
}

bool inside(const Rect& r, const Rect& work) {
    return r.x >= work.x && r.y >= work.y && r.x + r.width <= work.x + work.width &&
           r.y + r.height <= work.y + work.height;
}

// The size cut to the work area and the corner moved into it.
Rect fit(int x, int y, const Rect& work, int width, int height) {
    Rect r;
    r.width = std::clamp(width, 1, std::max(1, work.width));
    r.height = std::clamp(height, 1, std::max(1, work.height));
    r.x = std::clamp(x, work.x, work.x + work.width - r.width);
    r.y = std::clamp(y, work.y, work.y + work.height - r.height);
    return r;
}

} // namespace

Rect place_beside(const Rect& anchor, const Rect& work, int width, int height, int keep_clear) {
    const Rect size = fit(work.x, anchor.y, work, width, height);
    const int anchor_right = anchor.x + anchor.width;
    // In order of preference: beside on the right, beside on the left, then over the anchor at
    // the work area's left edge or its right one. The first that covers the least wins.
    const int xs[] = {anchor_right, anchor.x - size.width, work.x,
                      work.x + work.width - size.width};
    const int clear = std::clamp(keep_clear, 0, anchor.width);
    const Rect strip{anchor_right - clear, anchor.y, clear, anchor.height};
    Rect best{};
    std::int64_t best_cost = -1;
    bool best_clear = false;
    for (int x : xs) {
        const Rect r = fit(x, anchor.y, work, width, height);
        const bool is_clear = overlap(r, strip) == 0;
        const std::int64_t cost = overlap(r, anchor);
        if (best_cost < 0 || (is_clear && !best_clear) ||
            (is_clear == best_clear && cost < best_cost)) {
            best = r;
            best_cost = cost;
            best_clear = is_clear;
        }
    }
    return best;
}

Rect place_resized(const Rect& current, const Rect& anchor, const Rect& work, bool anchor_screen,
                   int width, int height, int keep_clear) {
    const Rect there{current.x, current.y, width, height};
    if (inside(there, work) && (!anchor_screen || overlap(there, anchor) == 0))
        return there;
    if (anchor_screen)
        return place_beside(anchor, work, width, height, keep_clear);
    return fit(current.x, current.y, work, width, height);
}

} // namespace zelvora_lab::shell
