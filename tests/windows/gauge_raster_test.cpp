/*
 * Draws gauges with draw_gauge and checks single pixels or whole images against fixed colours. The
 * arguments are, in order, a level, a pace, a switch to fill the used share, a switch to grey, and
 * a mark. band_at turns an hour of the clock face into a point on the ring and reads it through
 * pixel, so the tests name places without repeating the geometry. The blends checked for
 * scale_colour turn up again as ring colours. The tests share no state and can run in any order.
 */
#include "windows/gauge_raster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace gw {
namespace {

struct Rgba {
    // As int the channels stream as numbers in PrintTo; a std::uint8_t would print as a character.
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison shows the four
// channels.
void PrintTo(const Rgba& p, std::ostream* os) {
    *os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

Rgba pixel(const RgbaImage& image, int column, int row) {
    // Rows follow one another with four bytes to a pixel: column 22 of row 3 in a 44-wide image
    // starts at byte (3 * 44 + 22) * 4 = 616. The range is not checked, so callers must stay
    // inside the image.
    const std::uint8_t* p = &image.pixels[(std::size_t(row) * image.width + column) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The pixel in the middle of the band at an hour of the clock face (12 is straight up).
Rgba band_at(const RgbaImage& image, double hour, double radius = 18.25) {
    const double angle = hour / 12 * 2 * std::numbers::pi;
    // Rows grow downwards, so the cosine is subtracted; that makes the hours run clockwise from
    // the top.
    return pixel(image, int(std::floor(22 + radius * std::sin(angle))),
                 int(std::floor(22 - radius * std::cos(angle))));
}

constexpr Rgba kGood{52, 199, 120, 255};
constexpr Rgba kMiddle{235, 190, 45, 255};
constexpr Rgba kNeutral{150, 150, 160, 255};
constexpr Rgba kPlainTrack{96, 96, 108, 158};
constexpr Rgba kWhite{255, 255, 255, 255};

TEST(ScaleColour, StopsAndBlendsBetweenThem) {
    // Blends run linearly between stops at -0.25, 0 and 1 with fractions dropped: at -0.125 red is
    // (52 + 235) / 2 = 143.5, stored as 143. Values beyond the stops take the end colours.
    const struct {
        float value;
        Rgb colour;
    } cases[] = {
        {-5, {52, 199, 120}},      {-1, {52, 199, 120}}, {-0.25f, {52, 199, 120}},
        {-0.125f, {143, 194, 82}}, {0, {235, 190, 45}},  {0.5f, {229, 123, 50}},
        {1, {224, 56, 56}},        {7, {224, 56, 56}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scale_colour(c.value), c.colour) << c.value;
}

TEST(DrawGauge, IsFortyFourSquarePixels) {
    const auto image = draw_gauge(50, 0.2f, false, false, 30.0f);
    EXPECT_EQ(image.width, 44u);
    EXPECT_EQ(image.height, 44u);
    EXPECT_EQ(image.pixels.size(), 7744u);
}

TEST(DrawGauge, LevelFillsClockwiseFromTheTopInTheLevelsColour) {
    const auto full = draw_gauge(100, std::nullopt, false, false, std::nullopt);
    for (double hour : {1, 3, 6, 9, 11})
        EXPECT_EQ(band_at(full, hour), kGood) << hour;

    // Level 50 fills up to hour 6, so 5.5 and 6.5 lie on either side of its end.
    const auto half = draw_gauge(50, std::nullopt, false, false, std::nullopt);
    EXPECT_EQ(band_at(half, 1), kMiddle);
    EXPECT_EQ(band_at(half, 5.5), kMiddle);
    EXPECT_EQ(band_at(half, 6.5), kPlainTrack);
    EXPECT_EQ(band_at(half, 11), kPlainTrack);

    const auto empty = draw_gauge(0, std::nullopt, false, false, std::nullopt);
    for (double hour : {0.5, 3.0, 6.0, 9.0, 11.5})
        EXPECT_EQ(band_at(empty, hour), kPlainTrack) << hour;

    // A level above 100 is capped, down to the last pixel.
    EXPECT_EQ(draw_gauge(150, std::nullopt, false, false, std::nullopt), full);
}

TEST(DrawGauge, UsedModeFillsTheUsedShare) {
    // Level 25 leaves 75 used, which ends at hour 9, yet the colour still follows the level.
    const auto ring = draw_gauge(25, std::nullopt, true, false, std::nullopt);
    const Rgba colour{229, 123, 50, 255};  // level 25 sits halfway from the middle to bad
    EXPECT_EQ(band_at(ring, 1), colour);
    EXPECT_EQ(band_at(ring, 8.5), colour);
    EXPECT_EQ(band_at(ring, 9.5), kPlainTrack);

    // Without a level nothing is used either: the band stays empty.
    EXPECT_EQ(band_at(draw_gauge(std::nullopt, std::nullopt, true, false, std::nullopt), 3),
              kPlainTrack);
}

TEST(DrawGauge, PaceColoursTheRingAndTintsTheTrackWhenRunningOut) {
    // A pace overrides the level's colour: level 50 alone would give kMiddle.
    EXPECT_EQ(band_at(draw_gauge(50, -0.125f, false, false, std::nullopt), 3),
              (Rgba{143, 194, 82, 255}));
    EXPECT_EQ(band_at(draw_gauge(50, 0.4f, false, false, std::nullopt), 9), kPlainTrack);

    const auto running_out = draw_gauge(50, 0.6f, false, false, std::nullopt);
    EXPECT_EQ(band_at(running_out, 3), (Rgba{228, 109, 51, 255}));
    EXPECT_EQ(band_at(running_out, 9), (Rgba{228, 109, 51, 153}));

    // Grey wins over the pace in both the ring and the track.
    const auto grey = draw_gauge(50, 0.6f, false, true, std::nullopt);
    EXPECT_EQ(band_at(grey, 3), kNeutral);
    EXPECT_EQ(band_at(grey, 9), kPlainTrack);
}

TEST(DrawGauge, APaceThatIsNotANumberDrawsAsNoPace) {
    // NaN fails every ordered comparison, so range checks alone could let it reach the blend.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(draw_gauge(50, nan, false, false, std::nullopt),
              draw_gauge(50, std::nullopt, false, false, std::nullopt));
    EXPECT_EQ(draw_gauge(std::nullopt, nan, true, false, 40.0f),
              draw_gauge(std::nullopt, std::nullopt, true, false, 40.0f));
}

TEST(DrawGauge, WithoutLevelOrPaceOnlyTheDiscAndAnEmptyTrack) {
    const auto ring = draw_gauge(std::nullopt, std::nullopt, false, false, std::nullopt);
    EXPECT_EQ(pixel(ring, 22, 22), (Rgba{26, 26, 32, 234}));
    for (double hour : {0.5, 4.0, 8.0, 11.5})
        EXPECT_EQ(band_at(ring, hour), kPlainTrack) << hour;
    EXPECT_EQ(pixel(ring, 0, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(pixel(ring, 43, 43), (Rgba{0, 0, 0, 0}));
}

TEST(DrawGauge, MarkDrawsAWhiteTickToItsPlaceOnTheRing) {
    const auto none = draw_gauge(0, std::nullopt, false, false, std::nullopt);
    const auto up = draw_gauge(0, std::nullopt, false, false, 0.0f);
    // Hour 0.01 samples column 22, row 3, just right of the centre line.
    EXPECT_EQ(band_at(up, 0.01), kWhite);
    EXPECT_EQ(band_at(up, 0.01, 13), kWhite) << "the tick reaches inside the ring";
    EXPECT_EQ(band_at(up, 6.01), band_at(none, 6.01));

    const auto down = draw_gauge(0, std::nullopt, false, false, 50.0f);
    EXPECT_EQ(band_at(down, 6.01), kWhite);
    EXPECT_EQ(band_at(down, 0.01), band_at(none, 0.01));

    const auto beyond = draw_gauge(0, std::nullopt, false, false, 150.0f);
    EXPECT_EQ(band_at(beyond, 0.01), kWhite);
    EXPECT_EQ(beyond, draw_gauge(0, std::nullopt, false, false, 100.0f));
}

}  // namespace
}  // namespace gw
