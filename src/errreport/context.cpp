/*
 * Holds one process-wide set of report facts behind a mutex; readers take a whole copy, so a later
 * setter cannot change a report that is already being built.
 */
#include "errreport/context.hpp"

#include <mutex>

namespace gw {

namespace {

std::mutex context_mutex;
ReportContext context;

}  // namespace

ReportContext report_context() {
    std::lock_guard lock(context_mutex);
    return context;
}

// Leaves lang alone, so a language set before this call survives it.
void fill_report_context(std::string version, std::string os, std::string arch,
                         std::filesystem::path data_dir) {
    std::lock_guard lock(context_mutex);
    context.version = std::move(version);
    context.os = std::move(os);
    context.arch = std::move(arch);
    context.data_dir = std::move(data_dir);
}

void set_report_os(std::string os) {
    std::lock_guard lock(context_mutex);
    context.os = std::move(os);
}

void set_report_lang(std::string lang) {
    std::lock_guard lock(context_mutex);
    context.lang = std::move(lang);
}

void clear_report_context() {
    std::lock_guard lock(context_mutex);
    context = ReportContext{};
}

}  // namespace gw
