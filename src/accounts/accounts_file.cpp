/*
 * Turns accounts.json into Account values and back. Text passes through a strict parse, a search
 * for the list, a conversion of its entries and a filter for usable ids. Helpers report a broken
 * rule by throwing BadFormat, which accounts_parse turns into an empty optional, so the throw
 * stays inside this code. Saving first makes sure that no damaged file is overwritten, then
 * replaces the file whole. A change must hold accounts_lock from its load to its save, because
 * neither of these takes the lock itself.
 */
#include "accounts/accounts_file.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "base/json_parse.hpp"
#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "core/data_files.hpp"

namespace gw {

namespace {

using nlohmann::json;

// Any break of the format's rules; the whole file then reads as no accounts.
struct BadFormat : std::runtime_error {
    BadFormat() : std::runtime_error("bad accounts file") {}
};

std::filesystem::path accounts_file(const std::filesystem::path& data_dir) {
    return data_dir / "accounts.json";
}

// Where an object or array sits in the file: only the top level, the list and its accounts have
// keys that may not repeat; everything else is a value the reader skips whatever it holds.
enum class Place { top, list, account, skipped };

// One level of nesting at the point the parser has reached. last_key names the member whose value
// comes next, which is how place_inside tells the "list" value from other members.
struct OpenContainer {
    Place place;
    bool is_object;
    std::set<std::string> keys;
    std::string last_key;
};

// In {"list":[{"id":"claude-2"}]} the outer object is top, the array is list and the inner object
// is account. A container inside an account is skipped, so a tool written as an object is not
// checked for repeated keys. A top-level array has no keys, so a container directly in it counts
// as the list.
Place place_inside(const OpenContainer& parent) {
    switch (parent.place) {
        case Place::top:
            return !parent.is_object || parent.last_key == "list" ? Place::list : Place::skipped;
        case Place::list:
            return Place::account;
        default:
            return Place::skipped;
    }
}

// Covers just the keys the reader uses. An unknown key may repeat even in an account, since its
// value is never looked at.
bool key_may_not_repeat(Place place, const std::string& key) {
    if (place == Place::top) return key == "list";
    if (place == Place::account) {
        return key == "id" || key == "tool" || key == "added" || key == "email" || key == "plan";
    }
    return false;
}

// Parses JSON, failing on a repeated "list" key or a repeated field of an account (the JSON
// reader would keep the last one silently); keys of skipped values may repeat.
json parse_without_repeated_keys(std::string_view text) {
    if (json_bounds_error(text)) throw BadFormat();
    std::vector<OpenContainer> open;
    bool repeated = false;
    // Follows the parser with a stack: a start event pushes a level, the matching end event pops
    // it, and a key event belongs to the level on top.
    const auto on_event = [&](int, json::parse_event_t event, json& value) {
        using Event = json::parse_event_t;
        if (event == Event::object_start || event == Event::array_start) {
            const Place place = open.empty() ? Place::top : place_inside(open.back());
            open.push_back({place, event == Event::object_start, {}, {}});
        } else if (event == Event::object_end || event == Event::array_end) {
            open.pop_back();
        } else if (event == Event::key) {
            OpenContainer& object = open.back();
            object.last_key = value.get<std::string>();
            // The insert comes first, so the set records every key, and a failed insert means that
            // this object has held the key before.
            if (!object.keys.insert(object.last_key).second &&
                key_may_not_repeat(object.place, object.last_key))
                repeated = true;
        }
        // Returning false would make the parser drop the value; keeping everything also keeps
        // start and end events paired for the stack.
        return true;
    };
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // line turns into BadFormat.
    json parsed = json::parse(text, on_event, false);
    if (parsed.is_discarded() || repeated) throw BadFormat();
    return parsed;
}

// Accepts a tool as plain text, "codex", or as an object with that name as its single key and null
// as its value, {"codex":null}. An unknown name in either form ends at the throw.
AccountTool tool_of(const json& value) {
    if (value.is_string())
        if (auto tool = account_tool_from_name(value.get_ref<const std::string&>())) return *tool;
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        if (auto tool = account_tool_from_name(value.begin().key())) return *tool;
    throw BadFormat();
}

// The parser stores numbers without a minus sign as unsigned and negative ones as signed. So 5
// passes the first test if it fits the signed range, and -5 passes the second. The second test
// must exclude unsigned values, because is_number_integer is true for them too and one above
// 9223372036854775807 would slip through and wrap. A fraction such as 1.5 is refused.
std::int64_t added_of(const json& value) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return value.get<std::int64_t>();
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    throw BadFormat();
}

// An explicit null means the same as a field that is left out; any other type that is not text
// breaks the format.
std::optional<std::string> text_or_null(const json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return value.get<std::string>();
    throw BadFormat();
}

std::string id_of(const json& value) {
    if (!value.is_string()) throw BadFormat();
    return value.get<std::string>();
}

Account account_of_object(const json& object) {
    // Both keys are checked before they are read, because indexing a const JSON object with a
    // missing key is undefined behaviour.
    if (!object.contains("id") || !object.contains("tool")) throw BadFormat();
    Account account{id_of(object["id"]), tool_of(object["tool"]), 0, std::nullopt, std::nullopt};
    if (object.contains("added")) account.added = added_of(object["added"]);
    if (object.contains("email")) account.email = text_or_null(object["email"]);
    if (object.contains("plan")) account.plan = text_or_null(object["plan"]);
    return account;
}

// The fields go by position: id, tool, added, email, plan. ["claude-2","claude",5] gives added 5
// with no email or plan; the first two are required and a sixth element is refused.
Account account_of_array(const json& array) {
    if (array.size() < 2 || array.size() > 5) throw BadFormat();
    Account account{id_of(array[0]), tool_of(array[1]), 0, std::nullopt, std::nullopt};
    if (array.size() > 2) account.added = added_of(array[2]);
    if (array.size() > 3) account.email = text_or_null(array[3]);
    if (array.size() > 4) account.plan = text_or_null(array[4]);
    return account;
}

// Accepts {"list":[...]} and the positional form [[...]]. An empty object or array means no
// accounts, while an array of two or more elements is refused. The result refers into top or to
// the static empty array, so top must outlive its use.
const json& list_of(const json& top) {
    static const json kEmpty = json::array();
    if (top.is_object()) return top.contains("list") ? top["list"] : kEmpty;
    if (top.is_array() && top.size() <= 1) return top.empty() ? kEmpty : top[0];
    throw BadFormat();
}

std::vector<Account> accounts_of(const json& list) {
    if (!list.is_array()) throw BadFormat();
    std::vector<Account> accounts;
    for (const json& entry : list) {
        if (entry.is_object())
            accounts.push_back(account_of_object(entry));
        else if (entry.is_array())
            accounts.push_back(account_of_array(entry));
        else
            throw BadFormat();
    }
    return accounts;
}

// Leaves out accounts with an invalid id, an id of the other tool, or an id listed before.
std::vector<Account> usable(std::vector<Account> accounts) {
    std::vector<Account> kept;
    std::set<std::string> seen;
    for (Account& account : accounts) {
        const std::string prefix = std::string(account_tool_name(account.tool)) + "-";
        // The insert stands last so that only an otherwise valid entry claims its id. If "codex-2"
        // is first listed with the tool claude and then with codex, the first entry fails the
        // prefix test and the second is kept.
        if (!account_id_valid(account.id) || !account.id.starts_with(prefix) ||
            !seen.insert(account.id).second)
            continue;
        kept.push_back(std::move(account));
    }
    return kept;
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::vector<Account> accounts_of_read(const FileRead& read) {
    if (!read.read_whole()) return {};
    return accounts_parse(read.bytes).value_or(std::vector<Account>{});
}

// Makes way for a new accounts.json without losing the one there: a damaged file is set aside
// as accounts.json.bad, so its accounts can still be recovered by hand; one that cannot be read
// at all stops the save.
FileError make_way(const std::filesystem::path& data_dir) {
    // Reads the file again just before it is replaced, so the decision rests on what is there now
    // and not on what the caller loaded earlier.
    const auto path = accounts_file(data_dir);
    const FileRead current = load_data_file(path);
    if (auto error = unreadable_error(path, current)) return error;
    // A file of only byte order marks or white space holds nothing to recover and is simply
    // overwritten; other text that does not parse is set aside.
    if (current.read_whole() && !blank(strip_leading_boms(current.bytes)) &&
        !accounts_parse(current.bytes))
        set_aside_damaged(path, current);
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<Account>> accounts_parse(std::string_view text) {
    try {
        return usable(accounts_of(list_of(parse_without_repeated_keys(strip_leading_boms(text)))));
    } catch (const BadFormat&) {
        return std::nullopt;
    }
}

// Uses ordered_json so that fields stay in the order they are added here; the plain json type
// would sort them by name. An absent email or plan is left out, not written as null, and reads
// back as absent.
std::string accounts_serialise(const std::vector<Account>& accounts) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Account& account : accounts) {
        nlohmann::ordered_json entry;
        entry["id"] = account.id;
        entry["tool"] = account_tool_name(account.tool);
        entry["added"] = account.added;
        if (account.email) entry["email"] = *account.email;
        if (account.plan) entry["plan"] = *account.plan;
        list.push_back(std::move(entry));
    }
    // A pair that starts with text becomes an object member, so no accounts gives {"list":[]}.
    const nlohmann::ordered_json file = {{"list", std::move(list)}};
    return json_text(file);
}

std::vector<Account> accounts_load(const std::filesystem::path& data_dir) {
    return accounts_of_read(load_data_file(accounts_file(data_dir)));
}

std::variant<std::vector<Account>, std::string> accounts_load_for_change(
    const std::filesystem::path& data_dir) {
    const auto path = accounts_file(data_dir);
    const FileRead read = load_data_file(path);
    if (auto error = unreadable_error(path, read)) return *error;
    return accounts_of_read(read);
}

// The caller must hold accounts_lock. The order matters: the folder has to exist before the write,
// and make_way has to look at the old file before the rename replaces it. An error from either
// step leaves the old list unreplaced.
FileError accounts_save(const std::filesystem::path& data_dir,
                        const std::vector<Account>& accounts) {
    if (auto error = create_private_dirs(data_dir)) return error;
    if (auto error = make_way(data_dir)) return error;
    return write_file_atomic(accounts_file(data_dir), accounts_serialise(accounts));
}

// A static local gives the whole program one mutex, created on first use. It is not recursive, so
// code that holds it must not call anything that takes it, such as account_record_identity.
std::mutex& accounts_lock() {
    static std::mutex lock;
    return lock;
}

void account_record_identity(const std::filesystem::path& data_dir, std::string_view id,
                             const std::optional<std::string>& email,
                             const std::optional<std::string>& plan) {
    const std::lock_guard hold(accounts_lock());
    auto loaded = accounts_load_for_change(data_dir);
    auto* accounts_found = std::get_if<std::vector<Account>>(&loaded);
    if (!accounts_found) return;
    std::vector<Account>& accounts = *accounts_found;
    const auto account = std::find_if(accounts.begin(), accounts.end(),
                                      [&](const Account& each) { return each.id == id; });
    // An account removed since the tool was asked is not brought back.
    if (account == accounts.end()) return;
    // Merges the report with what is stored. With a stored e-mail and no plan, a report of only
    // the plan "pro" keeps the e-mail and sets the plan; the same report a second time changes
    // nothing and ends before the save.
    auto new_email = email ? email : account->email;
    auto new_plan = plan ? plan : account->plan;
    if (new_email == account->email && new_plan == account->plan) return;
    account->email = std::move(new_email);
    account->plan = std::move(new_plan);
    (void)accounts_save(data_dir, accounts);
}

}  // namespace gw
