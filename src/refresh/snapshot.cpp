/*
 * Turns a snapshot into compact JSON text by appending to a single string that is passed down by
 * reference. The snapshot function opens the outer object and hands the buffer to the card and
 * account writers, which call further writers for nested parts. Each object writer adds its own
 * braces and commas, so the order of calls is the order of the keys, and a nested value must be
 * finished before the next key is written.
 */
#include "refresh/snapshot.hpp"

#include <charconv>
#include <cmath>

#include "base/json_text.hpp"

namespace gw {

namespace {

// Below this, an integral double is written as an integer.
constexpr double kIntegerLimit = 9e15;

void write_raw(std::string& out, const nlohmann::json& value) {
    out += json_text(value);
}

// Wrapping the text in a JSON value leaves quoting and escaping to the serializer, for keys as
// well as values.
void write_text(std::string& out, std::string_view text) {
    write_raw(out, nlohmann::json(text));
}

// Writes one JSON object member by member, in the order the calls come; absent optional values
// are written as null. The closing brace is written when the writer goes out of scope.
class ObjectWriter {
  public:
    // The opening brace is written on construction, so create the writer only once the buffer has
    // reached the place where the object belongs.
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ~ObjectWriter() { out_ += '}'; }
    // A copy would append a second closing brace when it is destroyed.
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // The separator and the key; the caller appends the value to the answered buffer.
    std::string& key(std::string_view name) {
        // The flag belongs to one writer, so a nested object starts without a comma whatever its
        // parent has written. A text member "id" and then a boolean "detected" give
        // {"id":"a","detected":true}.
        if (!first_) out_ += ',';
        first_ = false;
        write_text(out_, name);
        out_ += ':';
        return out_;
    }

    ObjectWriter& text(std::string_view name, std::string_view value) {
        write_text(key(name), value);
        return *this;
    }
    ObjectWriter& optional_text(std::string_view name, const std::optional<std::string>& value) {
        return value ? text(name, *value) : null(name);
    }
    ObjectWriter& boolean(std::string_view name, bool value) {
        key(name) += value ? "true" : "false";
        return *this;
    }
    ObjectWriter& integer(std::string_view name, const std::optional<std::int64_t>& value) {
        if (!value) return null(name);
        key(name) += std::to_string(*value);
        return *this;
    }
    ObjectWriter& number(std::string_view name, const std::optional<double>& value) {
        if (!value) return null(name);
        write_json_number(key(name), *value);
        return *this;
    }
    ObjectWriter& raw(std::string_view name, const std::optional<nlohmann::json>& value) {
        if (!value) return null(name);
        write_raw(key(name), *value);
        return *this;
    }
    ObjectWriter& period(std::string_view name, const std::optional<PeriodKind>& value) {
        return value ? text(name, period_text(*value)) : null(name);
    }
    ObjectWriter& null(std::string_view name) {
        key(name) += "null";
        return *this;
    }

  private:
    std::string& out_;
    bool first_ = true;
};

// Commas go only between items, so an empty vector becomes []. The callback must append exactly
// one complete value.
template <typename T, typename WriteOne>
void write_array(std::string& out, const std::vector<T>& items, WriteOne write_one) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        write_one(out, items[i]);
    }
    out += ']';
}

void write_window(std::string& out, const ReadingWindow& window) {
    // The unnamed writer lives until the semicolon, so its closing brace lands right after the
    // last chained member.
    ObjectWriter(out)
        .text("id", window.id)
        .text("kind", period_text(window.kind))
        .integer("leftPct", window.left_pct)
        .number("resetsAt", window.resets_at)
        .optional_text("group", window.group)
        .number("mins", window.mins)
        .text("groupId", window.group_id);
}

void write_balance(std::string& out, const ReadingBalance& balance) {
    ObjectWriter object(out);
    object.text("id", balance.id).number("amount", balance.amount).text("unit", balance.unit);
    // A missing currency leaves the key out instead of writing null, which is why the writer has a
    // name here and the chain is split.
    if (balance.currency) object.text("currency", *balance.currency);
}

void write_spend(std::string& out, const ReadingSpend& spend) {
    ObjectWriter(out)
        .text("id", spend.id)
        .number("amount", spend.amount)
        .text("currency", spend.currency)
        .period("period", spend.period);
}

void write_used(std::string& out, const ReadingUsed& used) {
    ObjectWriter(out)
        .text("id", used.id)
        .number("amount", used.amount)
        .text("unit", used.unit)
        .period("period", used.period);
}

void write_detail(std::string& out, const std::string& flag) {
    write_text(out, flag);
}

void write_reading(std::string& out, const ProviderReading& reading) {
    ObjectWriter object(out);
    object.optional_text("plan", reading.plan);
    write_array(object.key("windows"), reading.windows, write_window);
    write_array(object.key("balances"), reading.balances, write_balance);
    write_array(object.key("spend"), reading.spend, write_spend);
    // Unlike the other lists, which are written as [] when empty, this key is omitted.
    if (!reading.used.empty()) write_array(object.key("used"), reading.used, write_used);
    object.number("renewsAt", reading.renews_at);
    write_array(object.key("detail"), reading.detail, write_detail);
}

void write_card(std::string& out, const ProviderCard& card) {
    ObjectWriter object(out);
    object.text("id", card.id)
        .text("name", card.name)
        .text("kind", source_kind_text(card.kind))
        .text("state", card_state_text(card.state))
        .text("visibility", visibility_text(card.visibility))
        .boolean("detected", card.detected);
    if (card.reading) {
        // The nested writer is destroyed before this call returns, so the reading is already
        // closed when "ageS" follows in the card.
        write_reading(object.key("reading"), *card.reading);
    } else {
        object.null("reading");
    }
    object.integer("ageS", card.age_s).optional_text("error", card.error);
}

void write_account(std::string& out, const SnapshotAccount& account) {
    ObjectWriter object(out);
    object.text("id", account.id).text("tool", account.tool);
    // Email and plan disappear when absent, while data, error and age stay as null.
    if (account.email) object.text("email", *account.email);
    if (account.plan) object.text("plan", *account.plan);
    object.raw("data", account.data)
        .optional_text("error", account.error)
        .integer("ageS", account.age_s);
}

}  // namespace

void write_json_number(std::string& out, double value) {
    // JSON has no NaN or infinity, and converting either to an integer below would be undefined.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The limit lies just under 2^53, so the cast cannot overflow and each integer in range is
    // exact. 300.0 becomes 300, while 42.5 goes on to the shortest form.
    if (std::fabs(value) < kIntegerLimit && value == std::trunc(value)) {
        // Minus zero becomes 0 on the way through the integer.
        out += std::to_string(static_cast<std::int64_t>(value));
        return;
    }
    char buffer[32];
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out. No
    // terminator is written, hence the append up to the returned end pointer.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, written.ptr);
}

void provider_cards_write(std::string& out, const std::vector<ProviderCard>& cards) {
    write_array(out, cards, write_card);
}

std::string snapshot_text(const QuotaSnapshot& s) {
    std::string out;
    {
        // The inner block destroys the writer before the return. Otherwise the final brace would
        // be appended only after the result had been formed, and could be lost.
        ObjectWriter object(out);
        object.integer("at", s.at)
            .raw("antigravity", s.antigravity)
            .optional_text("antigravityError", s.antigravity_error)
            .integer("antigravityAge", s.antigravity_age)
            .raw("codex", s.codex)
            .optional_text("codexError", s.codex_error)
            .integer("codexAge", s.codex_age)
            .raw("claude", s.claude)
            .optional_text("claudeError", s.claude_error)
            .raw("manus", s.manus)
            .optional_text("manusError", s.manus_error)
            .raw("grok", s.grok)
            .optional_text("grokError", s.grok_error)
            .boolean("demo", s.demo);
        provider_cards_write(object.key("providers"), s.providers);
        if (!s.accounts.empty()) write_array(object.key("accounts"), s.accounts, write_account);
        if (s.account_default) object.raw("accountDefault", s.account_default);
    }
    return out;
}

}  // namespace gw
