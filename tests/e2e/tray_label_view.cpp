// A tray as AppIndicator hosts draw one, for a test to look at: reads the StatusNotifierItem
// served by the bus name given on the session bus, draws its icon at panel height with its
// XAyatanaLabel beside it on a dark panel, writes that as a PNG and prints one line:
//   tray_label_view NAME PATH   ->   "label TEXT" (the label as the item serves it)
#include <cairo.h>
#include <gio/gio.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "tray_item_property.hpp"

namespace {

constexpr int kPanelHeight = 28;
constexpr int kIconHeight = 22;
constexpr int kMargin = 4;

// The item's pixmap nearest to the icon's height, as a cairo surface (ARGB32 in network byte
// order, as the tray protocol gives it, becomes cairo's premultiplied native order).
cairo_surface_t* icon_surface(GVariant* pixmaps) {
    cairo_surface_t* best = nullptr;
    int best_distance = 0;
    for (gsize at = 0; at < g_variant_n_children(pixmaps); ++at) {
        gint32 width = 0;
        gint32 height = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps, at, "(ii@ay)", &width, &height, &bytes);
        gsize size = 0;
        const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
        const int distance = std::abs(height - kIconHeight);
        if (width > 0 && height > 0 && size == gsize(width) * height * 4 &&
            (!best || distance < best_distance)) {
            if (best) cairo_surface_destroy(best);
            best = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
            cairo_surface_flush(best);
            unsigned char* data = cairo_image_surface_get_data(best);
            const int stride = cairo_image_surface_get_stride(best);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const guint8* p = argb + (gsize(y) * width + x) * 4;
                    const guint32 a = p[0];
                    const guint32 pixel =
                        a << 24 | (p[1] * a / 255) << 16 | (p[2] * a / 255) << 8 | (p[3] * a / 255);
                    *reinterpret_cast<guint32*>(data + y * stride + x * 4) = pixel;
                }
            cairo_surface_mark_dirty(best);
            best_distance = distance;
        }
        g_variant_unref(bytes);
    }
    return best;
}

std::string text_property(GDBusConnection* bus, const std::string& item, const char* name) {
    GVariant* value = gw::test::tray_item_property(bus, item, name);
    std::string text = value ? g_variant_get_string(value, nullptr) : "";
    if (value) g_variant_unref(value);
    return text;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The text renderer keeps, for the life of the process, what fontconfig allocated to match the
// fonts it has seen; the leak checker of a sanitizer build would call that a leak at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tray_label_view BUS-NAME PNG-PATH\n";
        return 2;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        std::cerr << "tray_label_view: no session bus\n";
        return 2;
    }
    const std::string item = argv[1];
    const std::string label = text_property(bus, item, "XAyatanaLabel");
    GVariant* pixmaps = gw::test::tray_item_property(bus, item, "IconPixmap");
    cairo_surface_t* icon = pixmaps ? icon_surface(pixmaps) : nullptr;
    if (pixmaps) g_variant_unref(pixmaps);

    // Measure the label first, to size the panel to the icon and the label.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* measure = cairo_create(scratch);
    PangoLayout* layout = pango_cairo_create_layout(measure);
    PangoFontDescription* font = pango_font_description_from_string("Sans 11");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, label.c_str(), -1);
    int text_width = 0;
    int text_height = 0;
    pango_layout_get_pixel_size(layout, &text_width, &text_height);
    const double icon_scale = icon ? double(kIconHeight) / cairo_image_surface_get_height(icon) : 0;
    const int icon_width = icon ? int(cairo_image_surface_get_width(icon) * icon_scale + 0.5) : 0;
    const int width = kMargin + icon_width + 2 * kMargin + text_width + kMargin;

    cairo_surface_t* panel = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, kPanelHeight);
    cairo_t* cr = cairo_create(panel);
    cairo_set_source_rgb(cr, 0.17, 0.17, 0.19);
    cairo_paint(cr);
    if (icon) {
        cairo_save(cr);
        cairo_translate(cr, kMargin, (kPanelHeight - kIconHeight) / 2.0);
        cairo_scale(cr, icon_scale, icon_scale);
        cairo_set_source_surface(cr, icon, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
    cairo_move_to(cr, kMargin + icon_width + 2 * kMargin, (kPanelHeight - text_height) / 2.0);
    pango_cairo_update_layout(cr, layout);
    pango_cairo_show_layout(cr, layout);
    const bool written = cairo_surface_write_to_png(panel, argv[2]) == CAIRO_STATUS_SUCCESS;

    cairo_destroy(cr);
    cairo_surface_destroy(panel);
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(measure);
    cairo_surface_destroy(scratch);
    if (icon) cairo_surface_destroy(icon);
    g_object_unref(bus);
    if (!written) {
        std::cerr << "tray_label_view: " << argv[2] << " could not be written\n";
        return 1;
    }
    std::cout << "label " << label << std::endl;
    return 0;
}
