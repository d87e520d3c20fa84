/*
 * Turns the user's settings text into an answer about how a source should be shown. The text is
 * parsed once into a JSON value, and source_visibility then looks up one id at a time in that
 * value. Missing, mistyped or unknown entries are not errors: the lookup moves on to its next rule
 * and ends at automatic.
 */
#include "sources/visibility.hpp"

#include <nlohmann/json.hpp>

#include "base/json_parse.hpp"
#include "base/utf8.hpp"
#include "core/settings_file.hpp"

namespace gw {

std::string_view visibility_text(Visibility visibility) {
    switch (visibility) {
        case Visibility::automatic:
            return "auto";
        case Visibility::show:
            return "show";
        case Visibility::hide:
            return "hide";
    }
    return "auto";
}

std::optional<Visibility> visibility_parse(std::string_view text) {
    if (text == "auto") return Visibility::automatic;
    if (text == "show") return Visibility::show;
    if (text == "hide") return Visibility::hide;
    return std::nullopt;
}

nlohmann::json read_settings_value(const std::filesystem::path& data_dir) {
    const std::string text = settings_load(data_dir);
    auto value = parse_json(strip_leading_boms(text));
    return value.is_discarded() ? nlohmann::json() : value;
}

Visibility source_visibility(const nlohmann::json& settings, std::string_view id) {
    if (!settings.is_object()) return Visibility::automatic;
    const auto providers = settings.find("providers");
    if (providers != settings.end() && providers->is_object()) {
        const auto entry = providers->find(id);
        if (entry != providers->end() && entry->is_string()) {
            // A word that does not parse, such as "Show", does not end the lookup: for "grok" the
            // older boolean below still counts.
            if (const auto parsed = visibility_parse(entry->get_ref<const std::string&>())) {
                return *parsed;
            }
        }
    }
    if (id == "grok") {
        const auto grok = settings.find("grok");
        if (grok != settings.end() && grok->is_boolean()) {
            // True gives automatic, not show, so the older switch can hide the source but cannot
            // force it into view.
            return grok->get<bool>() ? Visibility::automatic : Visibility::hide;
        }
    }
    return Visibility::automatic;
}

}  // namespace gw
