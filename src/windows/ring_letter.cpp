#include "windows/ring_letter.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>

#include "windows/gauge_raster.hpp"

namespace gw {

namespace {

constexpr Rgb kLetterColour{255, 255, 255};
// The letter stays on the ring's dark disc (15.5 of 44 pixels in radius), whatever its width.
constexpr double kDiscShare = 15.5 / 44;

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* object) const { Free(object); }
};
using Surface = std::unique_ptr<cairo_surface_t, Freer<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, Freer<cairo_t, cairo_destroy>>;
using Font =
    std::unique_ptr<PangoFontDescription, Freer<PangoFontDescription, pango_font_description_free>>;

struct LayoutFree {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutFree>;

// Keeps what is drawn from now on inside the ring's disc.
void clip_to_disc(cairo_t* cairo, const RgbaImage& picture) {
    cairo_arc(cairo, picture.width / 2.0, picture.height / 2.0,
              std::min(picture.width, picture.height) * kDiscShare, 0, 2 * G_PI);
    cairo_clip(cairo);
}

// Draws the layout centred by its line box, as the pages centre a text in a box.
void show_centred(cairo_t* cairo, PangoLayout* layout, const RgbaImage& picture) {
    PangoRectangle box;
    pango_layout_get_extents(layout, nullptr, &box);
    const double scale = PANGO_SCALE;
    cairo_move_to(cairo, (picture.width - box.width / scale) / 2 - box.x / scale,
                  (picture.height - box.height / scale) / 2 - box.y / scale);
    cairo_set_source_rgba(cairo, 1, 1, 1, 1);
    pango_cairo_show_layout(cairo, layout);
}

// The letter's coverage, one byte a pixel, in a surface of the picture's size.
Surface letter_mask(const RgbaImage& picture, std::string_view letter, double pixel_size) {
    Surface mask(
        cairo_image_surface_create(CAIRO_FORMAT_A8, int(picture.width), int(picture.height)));
    const Context cairo(cairo_create(mask.get()));
    const Layout layout(pango_cairo_create_layout(cairo.get()));
    const Font font(pango_font_description_from_string("Sans Bold"));
    pango_font_description_set_absolute_size(font.get(), pixel_size * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), letter.data(), int(letter.size()));
    clip_to_disc(cairo.get(), picture);
    show_centred(cairo.get(), layout.get(), picture);
    cairo_surface_flush(mask.get());
    return mask;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The text renderer keeps, for the life of the process, what fontconfig allocated to match the
// fonts it has seen; the leak checker of a sanitizer build would call that a leak at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

void draw_ring_letter(RgbaImage& picture, std::string_view letter, double pixel_size) {
    if (letter.empty() || picture.width == 0 || picture.height == 0) return;
    const Surface mask = letter_mask(picture, letter, pixel_size);
    if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return;
    const unsigned char* coverage = cairo_image_surface_get_data(mask.get());
    const int stride = cairo_image_surface_get_stride(mask.get());
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x)
            if (const unsigned char alpha = coverage[std::size_t(y) * stride + x]; alpha > 0)
                paint_over(&picture.pixels[(std::size_t{y} * picture.width + x) * 4], kLetterColour,
                           float(alpha) / 255);
}

}  // namespace gw
