/*
 * Turns what a run collected for each source into the card shown for it. The builder pairs each
 * table row with its input, extra and detection flag by the row's index, and one helper settles
 * state, error, reading and age together. Building takes no lock; the store's mutex covers just
 * the swap and the copy.
 */
#include "refresh/cards.hpp"

#include <cmath>
#include <limits>

#include "providers/mod/error_class.hpp"
#include "refresh/normalise.hpp"

namespace gw {

namespace {

// A class without a state of its own ends as the plain error state.
CardState state_of_error(ErrorClass error_class) {
    switch (error_class) {
        case ErrorClass::not_installed:
            return CardState::not_detected;
        case ErrorClass::not_running:
            return CardState::not_running;
        case ErrorClass::signin_needed:
            return CardState::auth_needed;
        case ErrorClass::managed:
            return CardState::managed_by_org;
        case ErrorClass::format_changed:
            return CardState::format_changed;
        case ErrorClass::other:
            break;
    }
    return CardState::error;
}

// A reading's own "ageSeconds": integers as they are, fractions truncated toward zero, values
// beyond the signed 64-bit range saturated.
std::optional<std::int64_t> age_member(const nlohmann::json& raw) {
    const auto found = raw.find("ageSeconds");
    if (found == raw.end() || !found->is_number()) return std::nullopt;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // Unsigned values are tested first because is_number_integer() is true for them too; one above
    // the signed maximum is capped here instead of wrapping negative.
    if (found->is_number_unsigned()) {
        return std::int64_t(std::min<std::uint64_t>(found->get<std::uint64_t>(), kMax));
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    const double value = std::trunc(found->get<double>());
    // The literal is 2^63 as a double, one past the signed maximum, so it must be caught before
    // the cast, which is undefined out of range. A value of -7.9 was already cut to -7 and passes
    // both tests.
    if (value >= 9.2233720368547758e18) return kMax;
    if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(value);
}

ProviderCard card_of(const SourceDef& def, const CardInput& input, const CardExtra& extra,
                     std::int64_t now_ms, bool detected_flag, const nlohmann::json& settings) {
    // A raw value that is not an object, such as JSON null, counts as no reading.
    const nlohmann::json* raw = input.raw && input.raw->is_object() ? &*input.raw : nullptr;
    ProviderCard card;
    card.id = def.short_label;
    card.name = def.id;
    card.kind = def.kind;
    card.visibility = source_visibility(settings, def.id);
    card.detected = raw != nullptr || detected_flag;
    if (raw) card.reading = reading_from_raw(def.short_label, double(now_ms), *raw);

    // An extra error that is present but empty still wins here and is then dropped, so it clears
    // the input's error.
    const auto& error = extra.error ? extra.error : input.error;
    if (error && !error->empty()) card.error = error;

    // An error decides the state even when there is a reading; the card then carries both.
    if (card.error) {
        card.state = state_of_error(error_status_class(*card.error));
    } else if (raw) {
        card.state = CardState::ok;
    } else {
        card.state = detected_flag ? CardState::detected_not_configured : CardState::not_detected;
    }

    // Presence decides, not value: an extra age of 0 beats an input age of 90. Without a reading
    // the age stays unset.
    if (raw) card.age_s = extra.age_s ? extra.age_s : input.age_s ? input.age_s : age_member(*raw);
    return card;
}

}  // namespace

std::string_view card_state_text(CardState state) {
    switch (state) {
        case CardState::not_detected:
            return "not_detected";
        case CardState::detected_not_configured:
            return "detected_not_configured";
        case CardState::ok:
            return "ok";
        case CardState::auth_needed:
            return "auth_needed";
        case CardState::format_changed:
            return "format_changed";
        case CardState::managed_by_org:
            return "managed_by_org";
        case CardState::error:
            return "error";
        case CardState::not_running:
            return "not_running";
    }
    return "error";
}

std::vector<ProviderCard> build_provider_cards(std::span<const SourceDef> defs,
                                               const CardInputs& inputs, const CardExtras& extras,
                                               std::int64_t now_ms, const DetectionFlags& flags,
                                               const nlohmann::json& settings) {
    std::vector<ProviderCard> cards;
    cards.reserve(defs.size());
    for (const SourceDef& def : defs) {
        const std::size_t i = index_of(def.index);
        cards.push_back(card_of(def, inputs[i], extras[i], now_ms, flags[def.index], settings));
    }
    return cards;
}

void CardStore::replace(std::vector<ProviderCard> cards) {
    // Declared outside the locked block so the previous cards are destroyed after the mutex is
    // released.
    std::vector<ProviderCard> old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(cards_, std::move(cards));
    }
}

std::vector<ProviderCard> CardStore::copy() const {
    std::lock_guard lock(mutex_);
    return cards_;
}

}  // namespace gw
