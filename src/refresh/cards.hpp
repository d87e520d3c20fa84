#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/detection_flags.hpp"
#include "sources/reading.hpp"
#include "sources/source_defs.hpp"
#include "sources/visibility.hpp"

namespace gw {

// What a source's card says about it.
enum class CardState : std::uint8_t {
    not_detected = 0,
    detected_not_configured = 1,
    ok = 2,
    auth_needed = 3,
    format_changed = 4,
    managed_by_org = 5,
    error = 6,
    not_running = 7,
};

std::string_view card_state_text(CardState state);

// One source's card, in the order its JSON keys are written.
struct ProviderCard {
    std::string id;    // the row's short label
    std::string name;  // the row's source id
    SourceKind kind = SourceKind::local_process;
    CardState state = CardState::not_detected;
    Visibility visibility = Visibility::automatic;
    bool detected = false;
    std::optional<ProviderReading> reading;
    std::optional<std::int64_t> age_s;
    std::optional<std::string> error;

    bool operator==(const ProviderCard&) const = default;
};

// What a run collected for one source: the age of its reading in seconds, its error text and
// its raw reading as the reader produced it.
struct CardInput {
    std::optional<std::int64_t> age_s;
    std::optional<std::string> error;
    std::optional<nlohmann::json> raw;
};

// Values a run sets apart from the input; each one present here wins over the input's.
struct CardExtra {
    std::optional<std::int64_t> age_s;
    std::optional<std::string> error;
};

using CardInputs = std::array<CardInput, kSourceCount>;
using CardExtras = std::array<CardExtra, kSourceCount>;

// One card per row of the source table, in table order. Pure: touches no shared state.
std::vector<ProviderCard> build_provider_cards(std::span<const SourceDef> defs,
                                               const CardInputs& inputs, const CardExtras& extras,
                                               std::int64_t now_ms, const DetectionFlags& flags,
                                               const nlohmann::json& settings);

// The cards of the last run, for the commands that answer with them.
class CardStore {
  public:
    void replace(std::vector<ProviderCard> cards);
    std::vector<ProviderCard> copy() const;

  private:
    mutable std::mutex mutex_;
    std::vector<ProviderCard> cards_;
};

}  // namespace gw
