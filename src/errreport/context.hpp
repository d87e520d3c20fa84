#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace gw {

// What every error report copies about the running program. Process-wide, behind one lock;
// everything starts empty and is filled as the program starts.
struct ReportContext {
    std::string version;
    std::string os;  // "linux" from setup, then "linux <version>" once the start thread has read it
    std::string arch;
    std::string lang;  // the pages' language, as last sent by them
    // The data folder; while it is none, no report is made at all.
    std::optional<std::filesystem::path> data_dir;
};

// A copy of the context, taken under its lock.
ReportContext report_context();

// Setup fills these once; reports start flowing from then on.
void fill_report_context(std::string version, std::string os, std::string arch,
                         std::filesystem::path data_dir);
void set_report_os(std::string os);
void set_report_lang(std::string lang);

// Back to the empty context of a fresh start (for tests).
void clear_report_context();

}  // namespace gw
