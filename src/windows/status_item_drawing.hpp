#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status_item.hpp"
#include "windows/tray_items.hpp"

namespace gw {

// The id of the program's one status item.
inline constexpr const char* kMainStatusItem = "main";

// The character that stands between two items in the title.
inline constexpr std::string_view kTitleSeparator = "\u2502";
// The space between a ring and its text, and between two rings of one item, in the title.
inline constexpr std::string_view kThinSpace = "\u2009";

// One piece of the status item's title, before rings become pictures: a text, the ring `ring`
// of item `item`, or the separator between items.
struct TitleSegment {
    enum class Kind { text, ring, separator };
    Kind kind = Kind::text;
    std::string text{};
    std::size_t item = 0;
    std::size_t ring = 0;

    static TitleSegment of_text(std::string text) { return {Kind::text, std::move(text)}; }
    static TitleSegment of_ring(std::size_t item, std::size_t ring) {
        return {Kind::ring, {}, item, ring};
    }
    static TitleSegment separator() { return {Kind::separator}; }
    bool operator==(const TitleSegment&) const = default;
};

// The rings of each item, item by item: one per gauge, or the item's single ring when it has
// no gauges.
std::vector<std::vector<TitleImage>> item_rings(const TrayItems& items);

// The title of a list: for each item its rings and texts, items apart by a separator. An item
// whose gauges all carry a text and that has a name is written in named form (name, each ring
// with its text, then the tail); any other item as its rings and its title.
std::vector<TitleSegment> title_segments(const TrayItems& items);

// One line per item: its tip, or its title when it has none.
std::string tray_tooltip(const TrayItems& items);

// The title put together: the lead, then the segments; a segment naming a ring that does not
// exist is skipped.
std::vector<TitleRun> status_title_runs(const std::vector<std::vector<TitleImage>>& rings,
                                        const std::vector<TitleSegment>& segments,
                                        const std::optional<std::string>& lead);

// Redraws the status item `id` whole from `list`, in one change: no image, the tooltip, and the
// title of rings and texts, which stays empty while the item is hidden. Nothing of an earlier
// list survives; a missing item is left alone.
void render_tray_items(StatusItems& items, const std::string& id, const TrayItems& list);

}  // namespace gw
