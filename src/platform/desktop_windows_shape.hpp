#pragma once

#include <vector>

namespace gw {

// One row of pixels of a shape: where it begins and how many pixels it spans.
struct PixelRun {
    int left = 0;
    int width = 0;

    bool operator==(const PixelRun&) const = default;
};

// The rows, from the top, of a rectangle of `width` x `height` pixels whose corners are rounded
// with `radius`: a row lies inside where its middle lies inside the corner's circle, rounded to
// whole pixels. A radius larger than half a side is taken as it is (the ends meet in a point).
std::vector<PixelRun> rounded_rectangle_rows(int width, int height, double radius);

}  // namespace gw
