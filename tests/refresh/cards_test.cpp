/*
 * Checks how a source's raw reading, error, age, detection flag and settings are merged into one
 * provider card, and how the store keeps the finished list. Most tests go through codex_card,
 * which fills only the Codex slot and returns only that card. For age and error an extra value
 * beats the one in the input, and a non-empty error decides the state before the reading does.
 */
#include "refresh/cards.hpp"

#include <gtest/gtest.h>

namespace gw {
namespace {

using nlohmann::json;

constexpr std::int64_t kNow = 1'700'000'000'000;

// The reset time is in seconds while kNow is in milliseconds: it lies 3600 seconds after kNow, so
// the 300-minute window is still open. Its length ends up in the window's id, and 25 % used
// becomes 75 % left.
const json kCodexRaw = {
    {"rateLimits",
     {{"planType", "plus"},
      {"primary",
       {{"usedPercent", 25}, {"windowDurationMins", 300}, {"resetsAt", 1'700'003'600}}}}}};

ProviderCard codex_card(const CardInput& input, const CardExtra& extra = {}, bool detected = false,
                        const json& settings = json::object()) {
    // The slots are indexed by source, and the other sources stay empty. Input, extra and result
    // must use the same index.
    CardInputs inputs;
    CardExtras extras;
    inputs[index_of(SourceId::codex)] = input;
    extras[index_of(SourceId::codex)] = extra;
    DetectionFlags flags;
    flags[SourceId::codex] = detected;
    return build_provider_cards(SOURCE_DEFS, inputs, extras, kNow, flags,
                                settings)[index_of(SourceId::codex)];
}

TEST(ProviderCards, OneCardPerRowInTableOrderNamedFromTheRow) {
    // Settings that are null instead of an object are accepted and leave each card on automatic
    // visibility.
    const auto cards = build_provider_cards(SOURCE_DEFS, {}, {}, kNow, {}, json());
    ASSERT_EQ(cards.size(), kSourceCount);
    EXPECT_EQ(cards[0].id, "m");
    EXPECT_EQ(cards[0].name, "manus");
    EXPECT_EQ(cards[0].kind, SourceKind::user_key);
    EXPECT_EQ(cards[13].id, "jetbrains");
    EXPECT_EQ(cards[13].kind, SourceKind::local_file);
    for (const auto& card : cards) {
        EXPECT_EQ(card.state, CardState::not_detected) << card.name;
        EXPECT_EQ(card.visibility, Visibility::automatic) << card.name;
    }
}

TEST(ProviderCards, AReadingIsNormalisedAndAgedFromExtraInputOrItsOwnMember) {
    const auto card = codex_card({std::nullopt, std::nullopt, kCodexRaw});
    EXPECT_EQ(card.state, CardState::ok);
    EXPECT_TRUE(card.detected) << "a reading means detected, whatever the flag says";
    ASSERT_TRUE(card.reading);
    ASSERT_EQ(card.reading->windows.size(), 1u);
    EXPECT_EQ(card.reading->windows[0].id, "x:codex:300");
    EXPECT_EQ(card.reading->windows[0].left_pct, 75u);
    EXPECT_FALSE(card.age_s);

    // The reading's own 42 is used only when nothing else gives an age; the input's 9 beats it,
    // and the extra's 7 beats both.
    json aged = kCodexRaw;
    aged["ageSeconds"] = 42;
    EXPECT_EQ(codex_card({std::nullopt, std::nullopt, aged}).age_s, 42);
    EXPECT_EQ(codex_card({9, std::nullopt, aged}).age_s, 9);
    EXPECT_EQ(codex_card({9, std::nullopt, aged}, {7, std::nullopt}).age_s, 7);
    // The fraction is dropped, not rounded: 42.9 gives 42.
    aged["ageSeconds"] = 42.9;
    EXPECT_EQ(codex_card({std::nullopt, std::nullopt, aged}).age_s, 42);
    // Far above the largest 64-bit signed value, about 9.2e18, so the age is held at that limit.
    aged["ageSeconds"] = 1e30;
    EXPECT_EQ(codex_card({std::nullopt, std::nullopt, aged}).age_s,
              std::numeric_limits<std::int64_t>::max());
    // An unsigned integer instead of a floating-point number; a plain cast to signed would give
    // -1.
    aged["ageSeconds"] = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(codex_card({std::nullopt, std::nullopt, aged}).age_s,
              std::numeric_limits<std::int64_t>::max());
    aged["ageSeconds"] = "42";
    EXPECT_FALSE(codex_card({std::nullopt, std::nullopt, aged}).age_s);
}

TEST(ProviderCards, ARawValueThatIsNoObjectGivesNoReadingAndNoAge) {
    for (const json& raw : {json(), json::array({1}), json("text"), json(3)}) {
        for (bool detected : {false, true}) {
            // Ages are given in both the input and the extra, yet neither is shown, because an age
            // belongs to a reading. The state then rests on the detection flag alone.
            const auto card = codex_card({5, std::nullopt, raw}, {6, std::nullopt}, detected);
            EXPECT_FALSE(card.reading) << raw;
            EXPECT_FALSE(card.age_s) << raw;
            EXPECT_EQ(card.detected, detected) << raw;
            EXPECT_EQ(card.state,
                      detected ? CardState::detected_not_configured : CardState::not_detected)
                << raw;
        }
    }
}

TEST(ProviderCards, AnErrorDecidesTheStateEvenBesideAReading) {
    struct Case {
        const char* error;
        CardState state;
    };
    // The wording of the error picks the state, and a text that fits no known case becomes a
    // general error.
    const Case cases[] = {
        {"Codex is not installed", CardState::not_detected},
        {"Antigravity is not running", CardState::not_running},
        {"codex: not signed in", CardState::auth_needed},
        {"codex closed", CardState::error},
    };
    for (const auto& c : cases) {
        const auto card = codex_card({3, c.error, kCodexRaw});
        EXPECT_EQ(card.state, c.state) << c.error;
        EXPECT_EQ(card.error, c.error);
        EXPECT_TRUE(card.reading) << "the reading is still shown";
        EXPECT_EQ(card.age_s, 3);
    }
}

TEST(ProviderCards, AnEmptyErrorCountsAsNoneAndAnExtraErrorWins) {
    EXPECT_EQ(codex_card({std::nullopt, "", kCodexRaw}).state, CardState::ok);
    // An empty extra error is still present, so it replaces "codex closed" and then counts as
    // none. Only an absent extra lets the input's error through.
    const auto hidden_by_empty_extra =
        codex_card({std::nullopt, "codex closed", kCodexRaw}, {std::nullopt, ""});
    EXPECT_EQ(hidden_by_empty_extra.state, CardState::ok);
    EXPECT_FALSE(hidden_by_empty_extra.error);
    const auto extra = codex_card({std::nullopt, "codex closed", kCodexRaw},
                                  {std::nullopt, "codex: not signed in"});
    EXPECT_EQ(extra.error, "codex: not signed in");
    EXPECT_EQ(extra.state, CardState::auth_needed);
}

TEST(ProviderCards, VisibilityComesFromTheSettings) {
    const auto card = codex_card({}, {}, true, json::parse(R"({"providers":{"codex":"hide"}})"));
    EXPECT_EQ(card.visibility, Visibility::hide);
}

TEST(CardStore, ReplacesTheWholeListAndHandsOutCopies) {
    CardStore store;
    EXPECT_TRUE(store.copy().empty());
    auto cards = build_provider_cards(SOURCE_DEFS, {}, {}, kNow, {}, json());
    store.replace(cards);
    EXPECT_EQ(store.copy(), cards);
    // An empty list clears the store; it is not taken as "no change".
    store.replace({});
    EXPECT_TRUE(store.copy().empty());
}

}  // namespace
}  // namespace gw
