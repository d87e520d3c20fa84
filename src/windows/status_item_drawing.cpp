/*
 * Turns a list of tray items into the look of one status item: gauge pictures, a title of texts
 * and rings, and a tooltip. Segments name a ring only by item index and ring index, so
 * title_segments and item_rings must walk the same list in the same order. status_title_runs then
 * swaps each index pair for its picture, and render_tray_items hands the finished look over in one
 * call.
 */
#include "windows/status_item_drawing.hpp"

#include <algorithm>

#include "windows/gauge_raster.hpp"

namespace gw {

namespace {

// The check for no gauges is needed because all_of is true of an empty range. append_named relies
// on this answer: it dereferences the name and each gauge's text without looking.
bool in_named_form(const TrayItem& item) {
    return item.name && !item.gauges.empty() &&
           std::ranges::all_of(item.gauges,
                               [](const Gauge& gauge) { return gauge.text.has_value(); });
}

void append_named(std::vector<TitleSegment>& out, std::size_t index, const TrayItem& item) {
    out.push_back(TitleSegment::of_text(*item.name + " "));
    for (std::size_t ring = 0; ring < item.gauges.size(); ++ring) {
        if (ring > 0) out.push_back(TitleSegment::of_text(" "));
        out.push_back(TitleSegment::of_ring(index, ring));
        out.push_back(TitleSegment::of_text(std::string(kThinSpace) + *item.gauges[ring].text));
    }
    // An empty tail is dropped like a missing one, so the title does not end in a stray blank.
    if (item.tail && !item.tail->empty()) out.push_back(TitleSegment::of_text(" " + *item.tail));
}

void append_plain(std::vector<TitleSegment>& out, std::size_t index, const TrayItem& item) {
    // An item without gauges still gets one ring segment, index 0, which matches the single
    // picture item_rings draws from the item's own level and pace.
    const std::size_t rings = std::max<std::size_t>(item.gauges.size(), 1);
    for (std::size_t ring = 0; ring < rings; ++ring) {
        if (ring > 0) out.push_back(TitleSegment::of_text(std::string(kThinSpace)));
        out.push_back(TitleSegment::of_ring(index, ring));
    }
    out.push_back(TitleSegment::of_text(" " + item.title));
}

// Adds a text run, joined to a text run just before it: text in one font flows as one run.
void append_text(std::vector<TitleRun>& runs, std::string_view text) {
    if (!runs.empty())
        if (auto* last = std::get_if<std::string>(&runs.back())) {
            *last += text;
            return;
        }
    runs.emplace_back(std::string(text));
}

}  // namespace

std::vector<std::vector<TitleImage>> item_rings(const TrayItems& items) {
    std::vector<std::vector<TitleImage>> rings;
    rings.reserve(items.size());
    for (const TrayItem& item : items) {
        auto& mine = rings.emplace_back();
        for (const Gauge& gauge : item.gauges)
            mine.push_back({draw_gauge(gauge.level, gauge.pace, item.used, item.grey, gauge.mark),
                            gauge.letter});
        if (item.gauges.empty())
            mine.push_back(
                {draw_gauge(item.level, item.pace, item.used, item.grey, std::nullopt), ""});
    }
    return rings;
}

std::vector<TitleSegment> title_segments(const TrayItems& items) {
    std::vector<TitleSegment> segments;
    for (std::size_t index = 0; index < items.size(); ++index) {
        // Two items without gauges, titled "a" and "b", give ring, " a", blanks, separator,
        // blanks, ring, " b"; status_title_runs later joins the four pieces between the rings into
        // one run.
        if (index > 0) {
            segments.push_back(TitleSegment::of_text("  "));
            segments.push_back(TitleSegment::separator());
            segments.push_back(TitleSegment::of_text("  "));
        }
        if (in_named_form(items[index]))
            append_named(segments, index, items[index]);
        else
            append_plain(segments, index, items[index]);
    }
    return segments;
}

std::string tray_tooltip(const TrayItems& items) {
    std::string tooltip;
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (index > 0) tooltip += '\n';
        // The title steps in only for an absent tip; a tip that is present but empty leaves an
        // empty line.
        tooltip += items[index].tip.value_or(items[index].title);
    }
    return tooltip;
}

std::vector<TitleRun> status_title_runs(const std::vector<std::vector<TitleImage>>& rings,
                                        const std::vector<TitleSegment>& segments,
                                        const std::optional<std::string>& lead) {
    std::vector<TitleRun> runs;
    if (lead && !lead->empty()) append_text(runs, *lead + " ");
    for (const TitleSegment& segment : segments) {
        switch (segment.kind) {
            case TitleSegment::Kind::text:
                append_text(runs, segment.text);
                break;
            case TitleSegment::Kind::separator:
                append_text(runs, kTitleSeparator);
                break;
            case TitleSegment::Kind::ring:
                if (segment.item < rings.size() && segment.ring < rings[segment.item].size())
                    runs.emplace_back(rings[segment.item][segment.ring]);
                break;
        }
    }
    return runs;
}

void render_tray_items(StatusItems& items, const std::string& id, const TrayItems& list) {
    const auto shown = items.find(id);
    if (!shown) return;
    StatusItemLook look{.tooltip = tray_tooltip(list)};
    // A hidden item still gets its new tooltip, but no gauge is drawn for it.
    if (shown->visible) {
        // Only the first item's lead is used; front() on an empty list would be undefined.
        const std::optional<std::string> lead = list.empty() ? std::nullopt : list.front().lead;
        look.title_runs = status_title_runs(item_rings(list), title_segments(list), lead);
    }
    items.set_look(id, std::move(look));
}

}  // namespace gw
