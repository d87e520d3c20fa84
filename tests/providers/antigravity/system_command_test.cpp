/*
 * Checks that system_command_run hands the calling program's environment on to the child, by
 * letting a shell print three variables.
 */
#include "providers/antigravity/system_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <variant>

namespace gw {
namespace {

TEST(SystemCommand, RunsWithTheProgramsOwnEnvironment) {
    ::setenv("GW_SYSTEM_COMMAND_PROBE", "kept", 1);
    const SystemCommandRun run =
        system_command_run("/bin/sh", {"-c", "echo \"$GW_SYSTEM_COMMAND_PROBE|$LANG|$PATH\""},
                           std::chrono::seconds(20));
    ::unsetenv("GW_SYSTEM_COMMAND_PROBE");
    // On failure the variant holds the error text, which is printed; the get after << is evaluated
    // only then.
    ASSERT_TRUE(std::holds_alternative<SystemOutput>(run)) << std::get<std::string>(run);
    const char* lang = std::getenv("LANG");
    const char* path = std::getenv("PATH");
    EXPECT_EQ(std::get<SystemOutput>(run).text, std::string("kept|") + (lang ? lang : "") + "|" +
                                                    (path ? path : "") + "\n");
}

}  // namespace
}  // namespace gw
