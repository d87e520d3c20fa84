/*
 * Draws a ring gauge into a straight-alpha RGBA image and shrinks such images. draw_gauge works
 * out the ring's look and the tick's direction once, then gives paint_pixel the offset of each
 * pixel from the centre. There the disc, the band and the tick are laid over one another in that
 * order, with soft edges made by scaling the opacity passed to paint_over. Nothing is kept between
 * calls.
 */
#include "windows/gauge_raster.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace gw {

namespace {

constexpr Rgb kDisc{26, 26, 32};
constexpr float kDiscOpacity = 0.92f;
constexpr Rgb kTrack{96, 96, 108};
constexpr float kTrackOpacity = 0.62f;
constexpr float kTintedTrackOpacity = 0.6f;
constexpr Rgb kNeutral{150, 150, 160};
constexpr Rgb kGood{52, 199, 120};
constexpr Rgb kMiddle{235, 190, 45};
constexpr Rgb kBad{224, 56, 56};
constexpr Rgb kTick{255, 255, 255};
// A pace from here on tints the whole track: the window is running out.
constexpr float kTintingPace = 0.5f;

struct Stop {
    float at;
    Rgb colour;
};
// The stops must rise strictly and span -1 to 1: scale_colour takes the first stop not below its
// value and divides by the distance to the stop before it. The two equal colours at the start make
// the flat good range.
constexpr std::array<Stop, 4> kScale{{{-1, kGood}, {-0.25f, kGood}, {0, kMiddle}, {1, kBad}}};

// The cast drops the fraction, so 127.9 becomes 127; callers that want the nearest value round
// first.
std::uint8_t to_byte(float value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
}

float channel_between(std::uint8_t from, std::uint8_t to, float t) {
    return float(from) + (float(to) - float(from)) * t;
}

struct RingLook {
    float fill = 0;
    Rgb colour = kNeutral;
    bool tinted_track = false;
};

RingLook ring_look(std::optional<std::uint8_t> level, std::optional<float> pace, bool used,
                   bool grey) {
    RingLook look;
    const std::optional<float> share =
        level ? std::optional(float(std::min<std::uint8_t>(*level, 100)) / 100) : std::nullopt;
    // With `used` the band shows the remainder: level 30 fills 0.7 of the turn instead of 0.3. The
    // colour below is still taken from the level itself.
    if (share) look.fill = used ? 1 - *share : *share;
    // A grey ring keeps its fill but takes neither a scale colour nor a tinted track.
    if (grey) return look;
    // A pace that is not a number places nothing on the scale: the ring is drawn as without one.
    if (pace && std::isnan(*pace)) pace.reset();
    // A pace takes precedence over the level. Without one, levels from 100 down to 0 map onto -1
    // to 1: level 100 gives the good colour, 50 the middle one and 0 the bad one.
    if (pace)
        look.colour = scale_colour(*pace);
    else if (share)
        look.colour = scale_colour(1 - 2 * *share);
    // Only a pace can tint the track; a low level without a pace colours the band alone.
    look.tinted_track = pace && *pace >= kTintingPace;
    return look;
}

// A coverage from a signed distance to an edge, with a one-pixel soft edge.
float coverage(float distance) {
    return std::clamp(distance, -0.5f, 0.5f) + 0.5f;
}

struct Tick {
    float sin_a, cos_a;
};

std::optional<Tick> tick_at(std::optional<float> mark) {
    if (!mark) return std::nullopt;
    // Percent of a turn becomes radians. A mark of 25 gives 90 degrees, so sine 1 and cosine 0,
    // and the tick points right.
    const float turn = std::clamp(*mark, 0.0f, 100.0f) / 100 * 360 * 0.017453292f;
    return Tick{std::sin(turn), std::cos(turn)};
}

void paint_pixel(std::uint8_t* pixel, float dx, float dy, const RingLook& look,
                 const std::optional<Tick>& tick) {
    const float d = std::sqrt(dx * dx + dy * dy);
    if (const float k = coverage(15.5f - d); k > 0) paint_over(pixel, kDisc, kDiscOpacity * k);
    // The band lies between radius 15 and 21.5, and the nearer edge decides its coverage. It
    // starts inside the disc's edge at 15.5, so the two soft edges overlap.
    if (const float k = coverage(std::min(d - 15, 21.5f - d)); k > 0) {
        // With y growing downwards, atan2(dx, -dy) is 0 at the top and grows clockwise. Adding 360
        // before fmod turns the negative left half into 180 to 360: dx -18, dy 0 gives -90, then
        // 270.
        const float angle = std::fmod(std::atan2(dx, -dy) * 57.29578f + 360, 360.0f);
        if (look.fill >= angle / 360)
            paint_over(pixel, look.colour, k);
        else if (look.tinted_track)
            paint_over(pixel, look.colour, kTintedTrackOpacity * k);
        else
            paint_over(pixel, kTrack, kTrackOpacity * k);
    }
    if (!tick) return;
    // `along` is the distance from the centre in the tick's direction and `across` the distance
    // from its axis. Requiring a positive `along` keeps the tick off the opposite side of the
    // ring.
    const float along = dx * tick->sin_a - dy * tick->cos_a;
    const float across = std::abs(dx * tick->cos_a + dy * tick->sin_a);
    if (along > 11 && along < 22) {
        // Opaque up to 0.7 pixels from the axis, then fading to nothing at 1.7.
        const float alpha = std::clamp(1.7f - across, 0.0f, 1.0f);
        if (alpha > 0) paint_over(pixel, kTick, alpha);
    }
}

// The mean of the pixels of `image` in the square of side `side` at (left, top), cut at the
// image's edges, their colours weighted by their alpha.
void mean_of_block(const RgbaImage& image, std::uint32_t left, std::uint32_t top,
                   std::uint32_t side, std::uint8_t* mean) {
    std::array<float, 4> sum{};  // colours times alpha, then alpha
    float count = 0;
    for (std::uint32_t y = top; y < std::min(image.height, top + side); ++y)
        for (std::uint32_t x = left; x < std::min(image.width, left + side); ++x) {
            const std::uint8_t* pixel = &image.pixels[(std::size_t{y} * image.width + x) * 4];
            for (int channel = 0; channel < 3; ++channel)
                sum[channel] += float(pixel[channel]) * float(pixel[3]);
            sum[3] += float(pixel[3]);
            ++count;
        }
    // A block with no alpha at all has no colour to average and becomes transparent black, which
    // also avoids dividing by zero.
    for (int channel = 0; channel < 3; ++channel)
        mean[channel] = sum[3] > 0 ? to_byte(std::round(sum[channel] / sum[3])) : 0;
    // `count` holds only the pixels inside the image, so a block cut at the edge does not lose
    // opacity.
    mean[3] = to_byte(std::round(sum[3] / count));
}

}  // namespace

void paint_over(std::uint8_t* pixel, Rgb colour, float alpha) {
    const float below = float(pixel[3]) / 255;
    const float out = alpha + below * (1 - alpha);
    // Nothing over a fully transparent pixel stays as it is; going on would divide by zero.
    if (out <= 0) return;
    const auto blend = [&](std::uint8_t source, std::uint8_t destination) {
        return to_byte((float(source) * alpha + float(destination) * below * (1 - alpha)) / out);
    };
    pixel[0] = blend(colour.r, pixel[0]);
    pixel[1] = blend(colour.g, pixel[1]);
    pixel[2] = blend(colour.b, pixel[2]);
    pixel[3] = to_byte(out * 255);
}

Rgb scale_colour(float value) {
    const float e = std::clamp(value, -1.0f, 1.0f);
    for (std::size_t i = 1; i < kScale.size(); ++i) {
        const Stop& left = kScale[i - 1];
        const Stop& right = kScale[i];
        // The first stop not below the value closes the segment. For 0.5 that is the last one with
        // t 0.5, halfway from kMiddle to kBad: 229, 123, 50 after the fractions are dropped.
        if (e > right.at) continue;
        const float t = (e - left.at) / (right.at - left.at);
        return {to_byte(channel_between(left.colour.r, right.colour.r, t)),
                to_byte(channel_between(left.colour.g, right.colour.g, t)),
                to_byte(channel_between(left.colour.b, right.colour.b, t))};
    }
    return kScale.back().colour;
}

RgbaImage scaled_down(const RgbaImage& image, std::uint32_t divisor) {
    if (divisor <= 1) return image;
    // Rounding up keeps the leftover pixels: a width of 45 with divisor 2 gives 23 columns, the
    // last covering a single one. Each block therefore starts inside the image and covers at least
    // one pixel.
    RgbaImage out{(image.width + divisor - 1) / divisor, (image.height + divisor - 1) / divisor};
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    for (std::uint32_t row = 0; row < out.height; ++row)
        for (std::uint32_t column = 0; column < out.width; ++column)
            mean_of_block(image, column * divisor, row * divisor, divisor,
                          &out.pixels[(std::size_t{row} * out.width + column) * 4]);
    return out;
}

RgbaImage draw_gauge(std::optional<std::uint8_t> level, std::optional<float> pace, bool used,
                     bool grey, std::optional<float> mark) {
    constexpr float kCentre = kRingPixels / 2.0f;
    RgbaImage image{kRingPixels, kRingPixels,
                    std::vector<std::uint8_t>(std::size_t{kRingPixels} * kRingPixels * 4, 0)};
    const RingLook look = ring_look(level, pace, used, grey);
    const auto tick = tick_at(mark);
    // Adding 0.5 measures from pixel centres. As the ring's centre falls between pixels, no offset
    // is 0 and no angle is exactly 0, so an empty fill colours no pixel of the band.
    for (std::uint32_t row = 0; row < kRingPixels; ++row)
        for (std::uint32_t column = 0; column < kRingPixels; ++column)
            paint_pixel(&image.pixels[(std::size_t{row} * kRingPixels + column) * 4],
                        float(column) + 0.5f - kCentre, float(row) + 0.5f - kCentre, look, tick);
    return image;
}

}  // namespace gw
