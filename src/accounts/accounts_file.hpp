#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accounts/account.hpp"
#include "base/files.hpp"

namespace gw {

// The accounts of an accounts.json text in file order, or none when the text breaks any rule
// of the format. Accounts with an invalid id, an id of the other tool, or an id already listed
// are left out; anything else wrong empties the whole list.
std::optional<std::vector<Account>> accounts_parse(std::string_view text);

// The compact form accounts.json is written in.
std::string accounts_serialise(const std::vector<Account>& accounts);

// The extra accounts stored in the data folder; a missing, damaged or unreadable accounts.json
// gives none (one that is not a plain file or is too large is also set aside, as data files are).
std::vector<Account> accounts_load(const std::filesystem::path& data_dir);

// The stored accounts for a change, under the accounts lock: as `accounts_load`, except that an
// accounts.json that exists but cannot be read answers why, so the change is refused before
// anything is done.
std::variant<std::vector<Account>, std::string> accounts_load_for_change(
    const std::filesystem::path& data_dir);

// Replaces accounts.json whole (private file, temporary file and rename). A damaged file is
// first kept as accounts.json.bad, so no account a user could still recover is lost; a file that
// exists but cannot be read is never replaced, and the answer says why.
FileError accounts_save(const std::filesystem::path& data_dir,
                        const std::vector<Account>& accounts);

// Serialises every read-modify-write of accounts.json; plain readers do not take it.
std::mutex& accounts_lock();

// Stores what the tool reported about an account. A value not given never clears a stored one;
// the file is written only when something changed, and a failed write is ignored.
void account_record_identity(const std::filesystem::path& data_dir, std::string_view id,
                             const std::optional<std::string>& email,
                             const std::optional<std::string>& plan);

}  // namespace gw
