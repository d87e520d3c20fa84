#include "platform/desktop_windows_shape.hpp"

#include <algorithm>
#include <cmath>

namespace gw {

std::vector<PixelRun> rounded_rectangle_rows(int width, int height, double radius) {
    std::vector<PixelRun> rows;
    for (int y = 0; y < height; ++y) {
        // How far the row's middle lies inside the corner's circle, from its centre.
        const double from_top = radius - (y + 0.5);
        const double from_bottom = radius - (height - y - 0.5);
        const double into = std::max({from_top, from_bottom, 0.0});
        const int inset = static_cast<int>(
            std::lround(radius - std::sqrt(std::max(radius * radius - into * into, 0.0))));
        rows.push_back({inset, std::max(width - 2 * inset, 0)});
    }
    return rows;
}

}  // namespace gw
