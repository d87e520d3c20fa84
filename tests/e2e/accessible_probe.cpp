// Reads a program's windows through the accessibility tree, as a screen reader does, for the
// desktop tests: where a page's control is on the screen and what it holds.
//
//   accessible_probe APP ROLE PREFIX
//
// finds, in the application named APP, the first object of the role named ROLE ("entry",
// "section" ...) whose name or text begins with PREFIX, scrolls it into view and prints
// "X Y WIDTH HEIGHT" (screen pixels) and, on the next line, its text; prints "none" and exits 1
// when there is none.
#include <atspi/atspi.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Held = std::unique_ptr<T, Unref>;

// A text the library hands over, freed after it is copied; empty for none.
std::string taken(gchar* text) {
    std::string copy = text ? text : "";
    g_free(text);
    return copy;
}

std::string text_of(AtspiAccessible* object) {
    const Held<AtspiText> text(atspi_accessible_get_text_iface(object));
    if (!text) return {};
    const gint count = atspi_text_get_character_count(text.get(), nullptr);
    return taken(atspi_text_get_text(text.get(), 0, count, nullptr));
}

bool matches(AtspiAccessible* object, std::string_view role, std::string_view prefix) {
    if (taken(atspi_accessible_get_role_name(object, nullptr)) != role) return false;
    return taken(atspi_accessible_get_name(object, nullptr)).starts_with(prefix) ||
           text_of(object).starts_with(prefix);
}

// The first object at or below `object`, depth first, that matches.
Held<AtspiAccessible> find(AtspiAccessible* object, std::string_view role,
                           std::string_view prefix) {
    if (matches(object, role, prefix)) return Held<AtspiAccessible>(g_object_ref(object));
    const gint count = atspi_accessible_get_child_count(object, nullptr);
    for (gint i = 0; i < count; ++i) {
        const Held<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (!child) continue;
        if (auto found = find(child.get(), role, prefix)) return found;
    }
    return nullptr;
}

Held<AtspiAccessible> application(std::string_view name) {
    const Held<AtspiAccessible> desktop(atspi_get_desktop(0));
    const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < count; ++i) {
        Held<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (app && taken(atspi_accessible_get_name(app.get(), nullptr)) == name) return app;
    }
    return nullptr;
}

// Where the object is on the screen once scrolled into view.
std::optional<AtspiRect> place_in_view(AtspiAccessible* object) {
    const Held<AtspiComponent> component(atspi_accessible_get_component_iface(object));
    if (!component) return std::nullopt;
    atspi_component_scroll_to(component.get(), ATSPI_SCROLL_ANYWHERE, nullptr);
    std::unique_ptr<AtspiRect, decltype(&g_free)> rect(
        atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, nullptr), g_free);
    if (!rect) return std::nullopt;
    return *rect;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: accessible_probe APP ROLE PREFIX\n");
        return 2;
    }
    if (atspi_init() < 0) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 2;
    }
    std::string answer = "none\n";
    {
        const auto app = application(argv[1]);
        const auto found = app ? find(app.get(), argv[2], argv[3]) : nullptr;
        if (const auto place = found ? place_in_view(found.get()) : std::nullopt)
            answer = std::to_string(place->x) + " " + std::to_string(place->y) + " " +
                     std::to_string(place->width) + " " + std::to_string(place->height) + "\n" +
                     text_of(found.get()) + "\n";
    }
    // The library's cache of what it has read goes before the end.
    atspi_exit();
    std::fputs(answer.c_str(), stdout);
    return answer == "none\n" ? 1 : 0;
}
