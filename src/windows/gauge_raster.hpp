#pragma once

#include <cstdint>
#include <optional>

#include "platform/status_item.hpp"

namespace gw {

// The rings of the status item are drawn by the program itself, pixel by pixel.
inline constexpr std::uint32_t kRingPixels = 44;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// The colour of the pace-and-level scale at `value` (clamped to -1..1): good up to -0.25, then
// towards the middle colour at 0 and the bad colour at 1. The panel's bars use the same scale.
Rgb scale_colour(float value);

// Paints `colour` with opacity `alpha` over one straight-alpha RGBA pixel ("source over").
void paint_over(std::uint8_t* pixel, Rgb colour, float alpha);

// `image` at 1/`divisor` of its size, rounded up: each pixel is the mean of the pixels it covers,
// their colours weighted by their alpha, so that transparent pixels lend no colour to an edge.
RgbaImage scaled_down(const RgbaImage& image, std::uint32_t divisor);

// One ring, 44 x 44 straight-alpha RGBA pixels: a dark disc, a band filled clockwise from the top
// by the level (or the used part), coloured by the pace or else the level, and an optional white
// tick at `mark` percent of a turn. A level above 100 counts as 100; no level draws an empty band.
RgbaImage draw_gauge(std::optional<std::uint8_t> level, std::optional<float> pace, bool used,
                     bool grey, std::optional<float> mark);

}  // namespace gw
