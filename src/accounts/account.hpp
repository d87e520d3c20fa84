#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// The tool an extra account signs in to.
enum class AccountTool : std::uint8_t { claude, codex };

// One extra sign-in of a tool, kept in a folder of its own that the tool's CLI is pointed at.
struct Account {
    std::string id;  // "claude-2" ... "codex-4"
    AccountTool tool = AccountTool::claude;
    std::int64_t added = 0;  // ms since the Unix epoch
    std::optional<std::string> email;
    std::optional<std::string> plan;

    bool operator==(const Account&) const = default;
};

// "claude" or "codex".
std::string_view account_tool_name(AccountTool tool);
// The tool of exactly "claude" or "codex"; none for any other text.
std::optional<AccountTool> account_tool_from_name(std::string_view name);
// The variable that points the tool's CLI at an account's folder: CLAUDE_CONFIG_DIR or CODEX_HOME.
std::string_view account_env_name(AccountTool tool);

// Exactly the six ids claude-2 ... claude-4 and codex-2 ... codex-4.
bool account_id_valid(std::string_view id);

// <data folder>/accounts/<id>.
std::filesystem::path account_dir_path(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace gw
