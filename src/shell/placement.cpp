#include "shell/placement.hpp"

#include <algorithm>

namespace zelvora_lab::shell {

Rect place_beside(const Rect& anchor, const Rect& work, int width, int height) {
    Rect r;
    r.width = std::clamp(width, 1, std::max(1, work.width));
    r.height = std::clamp(height, 1, std::max(1, work.height));
    const int right_edge = work.x + work.width;
    const int anchor_right = anchor.x + anchor.width;
    if (anchor_right >= work.x && anchor_right + r.width <= right_edge)
        r.x = anchor_right;
    else if (anchor.x - r.width >= work.x && anchor.x <= right_edge)
        r.x = anchor.x - r.width;
    else
        r.x = right_edge - r.width;
    r.y = std::clamp(anchor.y, work.y, work.y + work.height - r.height);
    return r;
}

} // namespace zelvora_lab::shell
