#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace gw {

// One ring of a status-bar or strip item.
struct Gauge {
    std::string letter;
    std::uint8_t level = 0;
    std::optional<float> pace;
    std::optional<float> mark;
    std::optional<std::string> text;
    std::optional<std::string> reset;

    bool operator==(const Gauge&) const = default;
};

// One status-bar or strip item, as the panel page computes it.
struct TrayItem {
    std::string title;
    std::optional<std::uint8_t> level;
    std::optional<float> pace;
    std::optional<std::string> tip;
    std::optional<std::string> lead;
    bool used = false;
    bool grey = false;
    std::vector<Gauge> gauges;
    std::optional<std::string> name;
    std::optional<std::string> tail;
    std::optional<std::string> id;
    // The strip's start-button state, opaque here: kept as its JSON text with sorted keys, which
    // is also how it is compared and written back.
    std::optional<std::string> start;

    bool operator==(const TrayItem&) const = default;
};

using TrayItems = std::vector<TrayItem>;

// The most a list may hold. The panel sends one item per limit group chosen for the bar or the
// strip, with at most two rings each; these leave room beyond every group a user can have, while a
// longer list would only stall the main thread that draws it.
inline constexpr std::size_t kMaxTrayItems = 100;
inline constexpr std::size_t kMaxGaugesPerItem = 4;

// Reads the `items` argument strictly: a JSON array of at most kMaxTrayItems item objects, each
// with at most kMaxGaugesPerItem gauges. Any item or gauge that breaks the reading rules fails the
// whole list with a reader message such as "missing field `title`".
struct TrayItemsError {
    std::string message;
};
std::variant<TrayItems, TrayItemsError> deserialize_tray_items(const nlohmann::json& items);

// Writes the items as a JSON array, every field in record order; floats as the shortest text
// that reads back as the same 32-bit value, non-finite ones as null.
std::string tray_items_to_json(const TrayItems& items);

}  // namespace gw
