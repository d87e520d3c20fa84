/*
 * Turns a JSON list into typed items and typed items back into JSON text. Reading goes down from
 * list to item to gauge, and the small readers throw ReadError at the first broken rule;
 * deserialize_tray_items catches it, so a half-read list never gets out. Writing walks the same
 * levels, with RecordWriter placing braces, commas and keys in one shared output string. Optional
 * fields read null and an absent key alike, so the written form can be read again.
 */
#include "windows/tray_items.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/json_text.hpp"

namespace gw {

namespace {

using nlohmann::json;

// A reading failure; carries the reader message up to the list.
struct ReadError {
    std::string message;
};

// Names a value for an error message. Numbers, booleans and strings are quoted with their content,
// as in "integer `5`", while arrays and objects give just their kind, so a large one cannot swell
// the message.
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::string:
            return "string " + json_text(value);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

[[noreturn]] void invalid_type(const json& value, std::string_view expected) {
    throw ReadError{"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

std::string read_text(const json& value) {
    if (!value.is_string()) invalid_type(value, "a string");
    return value.get<std::string>();
}

// Null gives no value, the same result as leaving the key out, since the field starts out empty.
// Any other type but a string still fails.
std::optional<std::string> read_optional_text(const json& value) {
    if (value.is_null()) return std::nullopt;
    return read_text(value);
}

// Accepts whole numbers from 0 to 255. A number outside that range is an invalid value, while a
// fraction or another type is an invalid type: 256 and -1 fail the first way, 12.0 and "12" the
// second.
std::uint8_t read_level(const json& value) {
    constexpr std::string_view expected = "an 8-bit unsigned integer";
    // The JSON parser stores whole numbers of zero and up as unsigned, so they end here, and the
    // signed check below is left with the negative ones.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Checked at 64 bits before the cast, which would otherwise wrap 256 round to 0.
        if (number > 255) {
            throw ReadError{"invalid value: integer `" + value.dump() + "`, expected " +
                            std::string(expected)};
        }
        return static_cast<std::uint8_t>(number);
    }
    if (value.is_number_integer()) {
        throw ReadError{"invalid value: integer `" + value.dump() + "`, expected " +
                        std::string(expected)};
    }
    invalid_type(value, expected);
}

// Whole numbers are accepted too, so 1 reads as 1.0. The value is narrowed to 32 bits here, so
// later comparisons and the written text work on the narrowed value.
std::optional<float> read_optional_float(const json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_number()) invalid_type(value, "a 32-bit float");
    return static_cast<float>(value.get<double>());
}

bool read_flag(const json& value) {
    if (!value.is_boolean()) invalid_type(value, "a boolean");
    return value.get<bool>();
}

const json& require_object(const json& value, std::string_view what) {
    if (!value.is_object()) invalid_type(value, what);
    return value;
}

// Refuses a list longer than `most` before any of it is read.
void require_at_most(const json& list, std::size_t most, std::string_view what) {
    // The length is known without visiting the entries, so an overlong list costs no reading and
    // reserves no memory for its items.
    if (list.size() > most) {
        throw ReadError{"invalid length " + std::to_string(list.size()) + ", expected at most " +
                        std::to_string(most) + " " + std::string(what)};
    }
}

[[noreturn]] void missing(std::string_view field) {
    throw ReadError{"missing field `" + std::string(field) + "`"};
}

// Letter and level must be present; the other fields may be missing, and unknown keys are passed
// over.
Gauge read_gauge(const json& value) {
    Gauge gauge;
    // Presence is tracked apart from the values, because an empty letter and a level of 0 are both
    // valid and look the same as the defaults.
    bool has_letter = false;
    bool has_level = false;
    for (const auto& [key, field] : require_object(value, "struct Gauge").items()) {
        if (key == "letter") {
            gauge.letter = read_text(field);
            has_letter = true;
        } else if (key == "level") {
            gauge.level = read_level(field);
            has_level = true;
        } else if (key == "pace") {
            gauge.pace = read_optional_float(field);
        } else if (key == "mark") {
            gauge.mark = read_optional_float(field);
        } else if (key == "text") {
            gauge.text = read_optional_text(field);
        } else if (key == "reset") {
            gauge.reset = read_optional_text(field);
        }
    }
    if (!has_letter) missing("letter");
    if (!has_level) missing("level");
    return gauge;
}

std::vector<Gauge> read_gauges(const json& value) {
    if (!value.is_array()) invalid_type(value, "a sequence");
    require_at_most(value, kMaxGaugesPerItem, "gauges");
    std::vector<Gauge> gauges;
    gauges.reserve(value.size());
    for (const auto& gauge : value)
        gauges.push_back(read_gauge(gauge));
    return gauges;
}

// Only the title is required. An absent key leaves the field's default: no value, false or an
// empty gauge list.
TrayItem read_item(const json& value) {
    TrayItem item;
    bool has_title = false;
    for (const auto& [key, field] : require_object(value, "struct TrayItem").items()) {
        if (key == "title") {
            item.title = read_text(field);
            has_title = true;
        } else if (key == "level") {
            // Null leaves the level empty, which is not the same as a level of 0.
            if (!field.is_null()) item.level = read_level(field);
        } else if (key == "pace") {
            item.pace = read_optional_float(field);
        } else if (key == "tip") {
            item.tip = read_optional_text(field);
        } else if (key == "lead") {
            item.lead = read_optional_text(field);
        } else if (key == "used") {
            item.used = read_flag(field);
        } else if (key == "grey") {
            item.grey = read_flag(field);
        } else if (key == "gauges") {
            // Unlike the optional fields, this one refuses null, as used and grey do: it may be
            // left out, but if present it must be an array.
            item.gauges = read_gauges(field);
        } else if (key == "name") {
            item.name = read_optional_text(field);
        } else if (key == "tail") {
            item.tail = read_optional_text(field);
        } else if (key == "id") {
            item.id = read_optional_text(field);
        } else if (key == "start") {
            // nlohmann keeps object keys sorted, so this text is already in the written form.
            if (!field.is_null()) item.start = json_text(field);
        }
    }
    if (!has_title) missing("title");
    return item;
}

// Writes one record's fields in order, separated by commas.
class RecordWriter {
  public:
    // The braces follow the object's lifetime: the constructor opens the record and the destructor
    // closes it. A writer must go out of scope before its caller adds anything after the record,
    // which is why each record is written in a function of its own.
    explicit RecordWriter(std::string& out) : out_(out) { out_ += '{'; }
    ~RecordWriter() { out_ += '}'; }
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Writes the comma, if one is due, and the quoted name, then returns the output so that the
    // value can be appended right behind it. Two calls give {"level":7,"pace":null}. The name is
    // not escaped, so it must need no escaping in JSON.
    std::string& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name;
        out_ += "\":";
        return out_;
    }

    void text(std::string_view name, const std::string& value) { append_text(key(name), value); }
    void flag(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
    void level(std::string_view name, std::uint8_t value) { key(name) += std::to_string(value); }

    void nullable_text(std::string_view name, const std::optional<std::string>& value) {
        if (value) {
            text(name, *value);
        } else {
            key(name) += "null";
        }
    }
    void nullable_level(std::string_view name, const std::optional<std::uint8_t>& value) {
        if (value) {
            level(name, *value);
        } else {
            key(name) += "null";
        }
    }
    void nullable_float(std::string_view name, const std::optional<float>& value) {
        append_float(key(name), value);
    }
    // Leaves the key out when there is no value, where the nullable writers keep the key and write
    // null. Changing a field from one kind to the other changes the text the pages receive.
    void omissible_text(std::string_view name, const std::optional<std::string>& value) {
        if (value) text(name, *value);
    }

    static void append_text(std::string& out, const std::string& value) {
        out += json_text(json(value));
    }

    // JSON has no form for infinity or NaN, so both are written like a missing value.
    static void append_float(std::string& out, const std::optional<float>& value) {
        if (!value || !std::isfinite(*value)) {
            out += "null";
            return;
        }
        char buffer[32];
        // to_chars does not depend on the locale, so the decimal sign stays a point. The shortest
        // form of a 32-bit float fits well within the buffer; no end mark is written, hence the
        // append up to result.ptr.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *value);
        out.append(buffer, result.ptr);
    }

  private:
    std::string& out_;
    bool first_ = true;
};

void write_gauge(std::string& out, const Gauge& gauge) {
    RecordWriter record(out);
    record.text("letter", gauge.letter);
    record.level("level", gauge.level);
    record.nullable_float("pace", gauge.pace);
    record.nullable_float("mark", gauge.mark);
    record.omissible_text("text", gauge.text);
    record.omissible_text("reset", gauge.reset);
}

void write_item(std::string& out, const TrayItem& item) {
    RecordWriter record(out);
    record.text("title", item.title);
    record.nullable_level("level", item.level);
    record.nullable_float("pace", item.pace);
    record.nullable_text("tip", item.tip);
    record.nullable_text("lead", item.lead);
    record.flag("used", item.used);
    record.flag("grey", item.grey);
    // This is the same string as `out`, now standing just after the key, so the nested records
    // land inside this one.
    std::string& gauges = record.key("gauges");
    gauges += '[';
    for (std::size_t i = 0; i < item.gauges.size(); ++i) {
        if (i > 0) gauges += ',';
        write_gauge(gauges, item.gauges[i]);
    }
    gauges += ']';
    record.omissible_text("name", item.name);
    record.omissible_text("tail", item.tail);
    record.omissible_text("id", item.id);
    // Already JSON text, so it is appended as it is; passing it through the text writer would turn
    // it into a quoted string.
    if (item.start) record.key("start") += *item.start;
}

}  // namespace

// The first failure ends the reading: if the second of three items has no title, the result is the
// error alone, without the first item. Exceptions other than ReadError pass through to the caller.
std::variant<TrayItems, TrayItemsError> deserialize_tray_items(const nlohmann::json& items) {
    try {
        if (!items.is_array()) invalid_type(items, "a sequence");
        require_at_most(items, kMaxTrayItems, "items");
        TrayItems list;
        list.reserve(items.size());
        for (const auto& item : items)
            list.push_back(read_item(item));
        return list;
    } catch (const ReadError& error) {
        return TrayItemsError{error.message};
    }
}

std::string tray_items_to_json(const TrayItems& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        write_item(out, items[i]);
    }
    out += ']';
    return out;
}

}  // namespace gw
