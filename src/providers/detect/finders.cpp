/*
 * Finds the tools' programs, applications and quota files by looking at the file system alone.
 * Most program finders pair a list of usual install paths with a name for `find_executable`, and
 * the same lists feed `tool_candidate_folders`, so a path added to one reaches both. Claude Code
 * and the JetBrains quota file need more: their folders are listed and the best entry is picked,
 * by version number and by modification time.
 */
#include "providers/detect/finders.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <tuple>
#include <vector>

#include "core/paths.hpp"
#include "providers/codex/codex_cli.hpp"
#include "providers/detect/find_executable.hpp"

namespace gw {

namespace fs = std::filesystem;

namespace {

// A piece of a version folder's name: decimal digits, optionally after one "+"; anything else
// (empty, letters, a value too large) counts as 0.
std::uint64_t version_piece(std::string_view piece) {
    // from_chars does not accept a leading "+", so one is removed by hand; "+7" gives 7 and "++7"
    // gives 0.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The end check refuses partly numeric pieces: "12b" stops at the "b" and counts as 0, not 12.
    if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return 0;
    return value;
}

// Splits at dots into numbers that compare piece by piece: "1.0.35" gives {1, 0, 35}. There is at
// least one piece, so an empty name gives {0}.
std::vector<std::uint64_t> version_numbers(std::string_view name) {
    std::vector<std::uint64_t> numbers;
    for (;;) {
        const auto dot = name.find('.');
        numbers.push_back(version_piece(name.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    return numbers;
}

// The entries of `folder`, skipping those that cannot be read; none when it cannot be listed.
std::optional<std::vector<fs::directory_entry>> list_folder(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // A folder that cannot be opened gives none, whereas an empty one gives an empty list.
    if (error) return std::nullopt;
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        entries.push_back(*it);
    }
    return entries;
}

// The newest Claude Code inside its versions folder: each version folder V holds entries E,
// and the program is E/claude.app/Contents/MacOS/claude. Versions compare numerically.
std::optional<std::string> find_claude_in_version_folders() {
    const fs::path versions =
        fs::path(home_dir().value_or("")) / "Library/Application Support/Claude/claude-code";
    const auto version_entries = list_folder(versions);
    if (!version_entries) return std::nullopt;
    std::vector<std::pair<std::vector<std::uint64_t>, fs::path>> kept;
    for (const auto& version : *version_entries) {
        const auto numbers = version_numbers(path_text(version.path().filename()));
        const auto inner = list_folder(version.path());
        // A plain file among the version folders cannot be listed and is passed over here.
        if (!inner) continue;
        for (const auto& entry : *inner) {
            fs::path program = entry.path() / "claude.app/Contents/MacOS/claude";
            if (is_file(program)) kept.emplace_back(numbers, std::move(program));
        }
    }
    if (kept.empty()) return std::nullopt;
    // Pairs compare by version first and by path only on a tie. {1, 0, 10} beats {1, 0, 9}, where
    // a comparison of the names as text would choose "1.0.9".
    return path_text(std::max_element(kept.begin(), kept.end())->second);
}

// Compares seconds first and nanoseconds only when those are equal, so two files written within
// one second are still told apart.
bool modified_later(const std::timespec& a, const std::timespec& b) {
    return std::tie(a.tv_sec, a.tv_nsec) > std::tie(b.tv_sec, b.tv_nsec);
}

// The order is the preference: the first path that exists wins, here the user's own install before
// the system-wide ones.
std::vector<std::string> claude_candidates() {
    return {
        home_candidate("/.local/bin/claude"),
        home_candidate("/.claude/local/claude"),
        "/opt/homebrew/bin/claude",
        "/usr/local/bin/claude",
    };
}

std::vector<std::string> grok_candidates() {
    return {
        home_candidate("/.grok/bin/grok"),
        home_candidate("/.local/bin/grok"),
        "/opt/homebrew/bin/grok",
        "/usr/local/bin/grok",
    };
}

std::vector<std::string> gh_candidates() {
    return {"/opt/homebrew/bin/gh", "/usr/local/bin/gh"};
}

std::vector<std::string> kiro_candidates() {
    return {
        home_candidate("/.local/bin/kiro-cli"),
        "/opt/homebrew/bin/kiro-cli",
        "/usr/local/bin/kiro-cli",
        "/Applications/Kiro CLI.app/Contents/MacOS/kiro-cli",
    };
}

std::vector<std::string> agy_candidates() {
    return {home_candidate("/.gemini/bin/agy"), home_candidate("/.local/bin/agy")};
}

}  // namespace

std::optional<std::string> find_claude_cli() {
    if (auto found = find_executable(claude_candidates(), {"claude"})) return found;
    // The versions folder is a last resort, listed only when neither the fixed paths nor PATH have
    // the program.
    return find_claude_in_version_folders();
}

std::optional<std::string> find_grok_cli() {
    return find_executable(grok_candidates(), {"grok"});
}

std::optional<std::string> find_gh_cli() {
    return find_executable(gh_candidates(), {"gh"});
}

std::optional<std::string> find_kiro_cli() {
    return find_executable(kiro_candidates(), {"kiro-cli"});
}

std::optional<std::string> find_agy_cli() {
    return find_executable(agy_candidates(), {"agy"});
}

// Folders shared by several tools, such as "/opt/homebrew/bin", are kept at their first place
// only. The linear search keeps finder order, which a sorted set would lose.
std::vector<std::string> tool_candidate_folders() {
    std::vector<std::string> folders;
    for (const auto& candidates : {claude_candidates(), codex_candidates(), grok_candidates(),
                                   gh_candidates(), kiro_candidates(), agy_candidates()}) {
        for (const std::string& candidate : candidates) {
            std::string folder = path_text(fs::path(candidate).parent_path());
            if (std::ranges::find(folders, folder) == folders.end())
                folders.push_back(std::move(folder));
        }
    }
    return folders;
}

bool detect_codex() {
    std::vector<std::string> candidates;
    // The remembered path goes first, but only while it is still a regular file; `find_executable`
    // itself would accept a folder in its place.
    if (auto remembered = remembered_codex_path(); remembered && is_file(*remembered))
        candidates.push_back(std::move(*remembered));
    for (std::string& fixed : codex_candidates())
        candidates.push_back(std::move(fixed));
    return find_executable(candidates, {"codex"}).has_value();
}

std::optional<std::string> find_antigravity_app() {
    for (std::string candidate : {
             std::string("/Applications/Antigravity.app"),
             std::string("/Applications/Antigravity IDE.app"),
             home_candidate("/Applications/Antigravity.app"),
             home_candidate("/Applications/Antigravity IDE.app"),
         }) {
        // An application bundle is a directory, so the test is for existence; `is_file` would
        // refuse it.
        if (path_exists(candidate)) return candidate;
    }
    return std::nullopt;
}

bool detect_antigravity() {
    // The folder checks come first and the search of PATH for `agy` last, so it runs only when
    // everything before it failed.
    return path_exists(home_candidate("/.antigravity")) ||
           path_exists(home_candidate("/.gemini/antigravity")) ||
           find_antigravity_app().has_value() || find_agy_cli().has_value();
}

std::optional<QuotaFile> find_jetbrains_quota_file() {
    // The IDEs on Linux, Toolbox installs included, keep their options under the user's
    // configuration folder, one folder per IDE and version ("IntelliJIdea2025.2").
    const auto config = config_home();
    if (!config) return std::nullopt;
    const auto ides = list_folder(*config / "JetBrains");
    if (!ides) return std::nullopt;
    std::optional<QuotaFile> newest;
    for (const auto& ide : *ides) {
        const fs::path file = ide.path() / "options" / "AIAssistantQuotaManager2.xml";
        struct stat status {};
        // An IDE folder without the quota file fails this stat and is skipped. stat follows links,
        // so a linked file counts with its target's time.
        if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        // Only a strictly later time replaces the current choice, so on equal times the one listed
        // first stays.
        if (!newest || modified_later(status.st_mtim, newest->modified))
            newest = QuotaFile{path_text(file), status.st_mtim};
    }
    return newest;
}

}  // namespace gw
