/*
 * Turns the quota file that a JetBrains IDE keeps on disk into one JSON quota reading. The XML is
 * searched with regular expressions for two options of one component; their values are
 * entity-decoded and then parsed as JSON. The read checks the file's size and encoding first, so
 * the parsing steps only see valid UTF-8 text. Missing or odd optional values become null in the
 * reading, while an unreadable file, a missing quota option or a missing limit ends it with an
 * error text. The only state shared between reads is the set of compiled patterns.
 */
#include "providers/jetbrains/jetbrains_quota.hpp"

#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/files.hpp"
#include "base/json_parse.hpp"
#include "base/regex.hpp"
#include "base/time_text.hpp"
#include "base/utf8.hpp"
#include "providers/detect/finders.hpp"
#include "providers/mod/answer_shape.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

using nlohmann::json;

// A bigger file is not a quota file the IDE wrote; it is refused before it is read.
constexpr std::uintmax_t kMaxFileBytes = 524'288;
// Quota amounts are stored in hundred-thousandths of a credit.
constexpr double kAmountScale = 100'000;

// The (?s) flag lets "." cross line breaks, and the lazy group ends at the first closing tag, so
// options of later components are not picked up.
constexpr std::string_view kComponentPattern =
    R"re((?s)<component\b[^>]*\bname\s*=\s*"AIAssistantQuotaManager2"[^>]*>(.*?)</component>)re";
// A quoted attribute value may hold ">".
constexpr std::string_view kOptionPattern = R"re(<option\b((?:[^>"]|"[^"]*")*)>)re";
// Group 1 is the attribute's name, group 2 its value with the entities still encoded.
constexpr std::string_view kAttributePattern = R"re(([\w:-]+)\s*=\s*"([^"]*)")re";
constexpr std::string_view kEntityPattern = R"re(&(#x[0-9A-Fa-f]+|#[0-9]+|quot|amp|lt|gt|apos);)re";

struct Patterns {
    Regex component{kComponentPattern};
    Regex option{kOptionPattern};
    Regex attribute{kAttributePattern};
    Regex entity{kEntityPattern};
};

// Compiled once, on first use, and shared read-only by every read.
const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

// The character of a numeric reference; nothing for a number beyond 32 bits or a value that is
// no Unicode scalar value (such references are dropped).
std::string numeric_reference(std::string_view digits, int base) {
    std::uint32_t code = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
    // Both checks are needed: a number too big for 32 bits sets the error, and digits left over
    // show in the end pointer.
    if (error != std::errc{} || end != digits.data() + digits.size()) return {};
    // U8_APPEND_UNSAFE does no checking of its own, so surrogates and values above 0x10FFFF have
    // to be turned away before it.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    char bytes[U8_MAX_LENGTH];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, code);
    return std::string(bytes, length);
}

std::string decode_reference(std::string_view name) {
    if (name == "quot") return "\"";
    if (name == "amp") return "&";
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "apos") return "'";
    // The entity pattern lets only the five names and the "#" forms through, so whatever gets past
    // the names starts with "#". "#x41" is read as 41 in base 16 and "#65" as 65 in base 10, and
    // both give "A".
    if (name.starts_with("#x")) return numeric_reference(name.substr(2), 16);
    return numeric_reference(name.substr(1), 10);
}

// One pass: what a reference decodes to is not looked at again, so "&amp;lt;" becomes "&lt;".
std::string decode_entities(std::string_view raw) {
    return patterns().entity.replace_all(
        raw, [](const RegexMatch& match) { return decode_reference(*match.group(1)); });
}

// Converts a stored amount to credits, rounded to six decimals to drop floating-point noise:
// 1234567 becomes 12.34567.
std::optional<double> scaled(const json& value) {
    const auto amount = json_number(value);
    if (!amount) return std::nullopt;
    return std::round(*amount / kAmountScale * 1e6) / 1e6;
}

// Answers a shared null for a non-object or an absent member, so lookups can be chained without
// checks. Otherwise the reference points into `object`, which must outlive it.
const json& member(const json& object, const char* name) {
    static const json kNull;
    if (!object.is_object()) return kNull;
    const auto it = object.find(name);
    return it == object.end() ? kNull : *it;
}

// JSON has no form for NaN or infinity, so these become null like a missing value.
json number_or_null(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return *value;
}

// A "Known" refill with a readable time wins; in every other case, an unreadable "next" included,
// the quota's own "until" decides.
std::optional<double> refill_time(const json& quota_info, const json& next_refill) {
    const json& type = member(next_refill, "type");
    const json& next = member(next_refill, "next");
    if (type.is_string() && type.get_ref<const std::string&>() == "Known" && next.is_string()) {
        if (auto ms = parse_time_ms(next.get_ref<const std::string&>())) return ms;
    }
    const json& until = member(quota_info, "until");
    if (until.is_string()) return parse_time_ms(until.get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<double> refill_minutes(const json& next_refill) {
    if (!next_refill.is_object()) return std::nullopt;
    const json& tariff = member(next_refill, "tariff");
    // A "duration" inside the tariff takes precedence even when it is not a string; the outer one
    // is then not tried.
    const json& duration = tariff.is_object() && tariff.contains("duration")
                               ? tariff.at("duration")
                               : member(next_refill, "duration");
    if (!duration.is_string()) return std::nullopt;
    return duration_minutes(duration.get_ref<const std::string&>());
}

// An absent option gives a discarded value, which callers can tell from an option whose value is a
// JSON null.
json parsed_option(std::string_view text, std::string_view name) {
    const auto value = jetbrains_option_value(text, name);
    if (!value) return json::value_t::discarded;
    return parse_json(*value);
}

ReadOutcome quota_from_text(std::string_view text, double file_at) {
    const json quota_info = parsed_option(text, "quotaInfo");
    if (quota_info.is_discarded()) return std::string("jetbrains: unexpected answer, fields none");
    // The refill option is optional: without it the amounts are still reported, and the refill
    // time can still come from "until".
    json next_refill = parsed_option(text, "nextRefill");
    if (next_refill.is_discarded()) next_refill = nullptr;

    // The amounts are read from "tariffQuota" when that is an object, else from the quota object
    // itself.
    const json& tariff_member = member(quota_info, "tariffQuota");
    const json& tariff = tariff_member.is_object() ? tariff_member : quota_info;
    const auto used = scaled(member(tariff, "current"));
    const auto limit = scaled(member(tariff, "maximum"));
    // Written as a negated comparison so that NaN is refused along with zero and negative limits.
    if (!limit || !(*limit > 0))
        return "jetbrains: unexpected answer, fields " + answer_shape(quota_info);
    std::optional<double> left = scaled(member(tariff, "available"));
    // With a maximum of 1000000 and a current of 250000, the limit is 10, used is 2.5 and left
    // becomes 7.5. It goes negative when more was used than the limit.
    if (!left && used) left = *limit - *used;

    json quota = json::object();
    quota["type"] = clean_label(member(quota_info, "type")).value_or("");
    if (quota["type"] == "") quota["type"] = nullptr;
    quota["used"] = number_or_null(used);
    quota["limit"] = number_or_null(limit);
    quota["left"] = number_or_null(left);
    quota["topup_left"] =
        number_or_null(scaled(member(member(quota_info, "topUpQuota"), "available")));
    quota["resets_at"] = number_or_null(refill_time(quota_info, next_refill));
    quota["mins"] = number_or_null(refill_minutes(next_refill));
    quota["file_at"] = file_at;
    return quota;
}

// Milliseconds since the epoch with the fraction kept, so 1 s and 500000000 ns give 1500; times
// before 1970 give 0.
double file_time_ms(const std::timespec& modified) {
    if (modified.tv_sec < 0) return 0;
    return static_cast<double>(modified.tv_sec) * 1000 +
           static_cast<double>(modified.tv_nsec) / 1e6;
}

}  // namespace

ReadOutcome jetbrains_quota_read() {
    const auto file = find_jetbrains_quota_file();
    if (!file) return std::string("JetBrains AI is not installed");
    std::error_code error;
    const auto size = std::filesystem::file_size(file->path, error);
    // A failed size query is not an error here; the read that follows decides.
    if (!error && size > kMaxFileBytes)
        return std::string("jetbrains: unexpected answer, file too large");
    const auto text = read_file(file->path);
    if (!text || !is_valid_utf8(*text))
        return std::string("jetbrains: could not read the quota file");
    return quota_from_text(*text, file_time_ms(file->modified));
}

std::optional<std::string> jetbrains_option_value(std::string_view text, std::string_view name) {
    const Patterns& p = patterns();
    const auto component = p.component.find(text);
    if (!component) return std::nullopt;
    const std::string_view body = component->group(1).value_or(std::string_view{});
    for (const RegexMatch& option : p.option.find_all(body)) {
        const auto attributes = p.attribute.find_all(option.group(1).value_or(std::string_view{}));
        bool chosen = false;
        // Attributes may come in any order, so the name is settled in a first pass before the
        // value is looked for.
        for (const RegexMatch& attribute : attributes)
            chosen = chosen || (attribute.group(1) == "name" && attribute.group(2) == name);
        if (!chosen) continue;
        for (const RegexMatch& attribute : attributes) {
            if (attribute.group(1) == "value") return decode_entities(*attribute.group(2));
        }
        // The first option of that name ends the search, even when it has no value.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> duration_minutes(std::string_view text) {
    if (!text.starts_with('P')) return std::nullopt;
    text.remove_prefix(1);
    const auto t = text.find('T');
    const std::string_view date = text.substr(0, t);
    std::string_view time = t == std::string_view::npos ? std::string_view{} : text.substr(t + 1);

    double minutes = 0;
    if (!date.empty()) {
        // Only days are accepted before the "T", so "P1M" gives nothing: a month has no fixed
        // number of minutes.
        if (!date.ends_with('D')) return std::nullopt;
        const auto days = parse_decimal(date.substr(0, date.size() - 1));
        if (!days) return std::nullopt;
        minutes = *days * 1440;
    }
    // Units are taken in this order, each cutting off the text it used: "PT1H30M" gives 60 + 30 =
    // 90. In "PT30M1H" the text before "H" is "30M1", which is no decimal, so the whole duration
    // is refused.
    constexpr std::pair<char, double> kUnits[] = {{'H', 60.0}, {'M', 1.0}, {'S', 1.0 / 60}};
    for (const auto& [letter, factor] : kUnits) {
        const auto at = time.find(letter);
        if (at == std::string_view::npos) continue;
        const auto amount = parse_decimal(time.substr(0, at));
        if (!amount) return std::nullopt;
        minutes += *amount * factor;
        time.remove_prefix(at + 1);
    }
    // A zero or empty duration such as "P" or "PT0S" counts as none.
    if (!(minutes > 0)) return std::nullopt;
    return minutes;
}

}  // namespace gw
