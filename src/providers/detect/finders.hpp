#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace gw {

// The finders of the tools' programs and files. They only look at the file system; each answers
// the path of what it found. The programs are looked for at their usual install paths first,
// then on PATH, where npm's and the system's package installs put them.

std::optional<std::string> find_claude_cli();
std::optional<std::string> find_grok_cli();
std::optional<std::string> find_gh_cli();
std::optional<std::string> find_kiro_cli();
std::optional<std::string> find_agy_cli();

// The folders of every program path the finders try before PATH, each once, in finder order.
std::vector<std::string> tool_candidate_folders();

// Whether the Codex program is present, looked for where `find_codex_cli` looks, without
// remembering what it finds.
bool detect_codex();

// The Antigravity desktop application: the first of its bundles, system-wide then the user's.
std::optional<std::string> find_antigravity_app();

// Whether Antigravity is installed: one of its folders or applications, or its `agy` program.
bool detect_antigravity();

struct QuotaFile {
    std::string path;
    std::timespec modified;
};

// The most recently modified JetBrains AI quota file of all IDEs and versions:
// JetBrains/<IDE><version>/options/AIAssistantQuotaManager2.xml in the user's configuration
// folder ($XDG_CONFIG_HOME, default ~/.config).
std::optional<QuotaFile> find_jetbrains_quota_file();

}  // namespace gw
