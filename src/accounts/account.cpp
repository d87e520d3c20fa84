/*
 * Translates account tools to and from their short names and builds on those names the ids of
 * further accounts, which also name their folders under the data folder.
 */
#include "accounts/account.hpp"

namespace gw {

std::string_view account_tool_name(AccountTool tool) {
    return tool == AccountTool::claude ? "claude" : "codex";
}

std::optional<AccountTool> account_tool_from_name(std::string_view name) {
    if (name == "claude") return AccountTool::claude;
    if (name == "codex") return AccountTool::codex;
    return std::nullopt;
}

std::string_view account_env_name(AccountTool tool) {
    return tool == AccountTool::claude ? "CLAUDE_CONFIG_DIR" : "CODEX_HOME";
}

bool account_id_valid(std::string_view id) {
    // Splits at the first hyphen: "claude-2" passes, while "claude-1", "codex-02" and a bare
    // "codex" do not.
    const auto hyphen = id.find('-');
    if (hyphen == std::string_view::npos || !account_tool_from_name(id.substr(0, hyphen)))
        return false;
    const std::string_view number = id.substr(hyphen + 1);
    return number == "2" || number == "3" || number == "4";
}

std::filesystem::path account_dir_path(const std::filesystem::path& data_dir, std::string_view id) {
    return data_dir / "accounts" / id;
}

}  // namespace gw
