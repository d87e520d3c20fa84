/*
 * Changes one source's entry by loading the settings, editing them in memory and storing the
 * result.
 */
#include "app/provider_visibility.hpp"

#include <nlohmann/json.hpp>

#include "base/json_text.hpp"
#include "core/settings_file.hpp"

namespace gw {

using nlohmann::json;

std::variant<json, std::string> store_provider_visibility(const std::filesystem::path& data_dir,
                                                          const SourceDef& source,
                                                          Visibility visibility) {
    json settings = read_settings_value(data_dir);
    if (!settings.is_object()) settings = json::object();
    // A missing key yields null here, so the next check turns absent and wrongly typed entries
    // alike into an empty object. The reference makes later edits land in `settings`.
    json& providers = settings["providers"];
    if (!providers.is_object()) providers = json::object();
    providers[std::string(source.id)] = visibility_text(visibility);
    if (source.index == SourceId::grok) settings["grok"] = visibility != Visibility::hide;
    // Handed back only if the store succeeds.
    json answer = providers;
    // nlohmann's objects keep their keys in byte order, so the dump is sorted at every level.
    if (auto failure = settings_store(data_dir, json_text(settings))) return *failure;
    return answer;
}

}  // namespace gw
