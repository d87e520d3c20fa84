/*
 * Checks how a script's interpreter is found, first from a single line of text and then from a
 * file on disk. shebang_interpreter gives a path as written, or the name env would look up, and
 * script_interpreter applies the same reading to a file's first line. Whatever names no
 * interpreter gives nullopt.
 */
#include "providers/cli/script_interpreter.hpp"

#include <gtest/gtest.h>

#include "awkward_files.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

TEST(ShebangInterpreter, NamesThePathOrWhatEnvLooksUp) {
    // For env, options and NAME=value settings are passed over until a program name comes; with
    // none left there is no interpreter. The ELF literal is split because E is a hex digit and
    // would otherwise join the \x7f escape.
    const struct {
        const char* line;
        std::optional<std::string> interpreter;
    } cases[] = {
        {"#!/usr/bin/env node", "node"},
        {"#! /usr/bin/env  node\r", "node"},
        {"#!/usr/bin/env -S node --no-warnings", "node"},
        {"#!/usr/bin/env -i NODE_OPTIONS=--max-old-space-size=64 node", "node"},
        {"#!/home/dev/.nvm/versions/node/v22.1.0/bin/node",
         "/home/dev/.nvm/versions/node/v22.1.0/bin/node"},
        {"#!/bin/sh -e", "/bin/sh"},
        {"#!/usr/bin/env", std::nullopt},
        {"#!/usr/bin/env -S", std::nullopt},
        {"#!", std::nullopt},
        {"# /usr/bin/env node", std::nullopt},
        {"\x7f"
         "ELF\x02\x01\x01",
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shebang_interpreter(c.line), c.interpreter) << c.line;
}

TEST(ScriptInterpreter, ReadsTheFirstLineWithinTheSystemsBound) {
    test::TempHome home;
    const auto interpreter_of = [&](const std::string& content) {
        home.write("tool", content);
        return script_interpreter(home.path() / "tool");
    };
    EXPECT_EQ(interpreter_of("#!/usr/bin/env node\nrequire('x');\n"), "node");
    EXPECT_EQ(interpreter_of("#!/usr/bin/env node"), "node");  // a file of one line
    // 14 + 230 + 4 characters make 248, or 249 with the newline, just within the 256 bytes.
    const std::string padded = "#!/usr/bin/env" + std::string(230, ' ') + "node";
    EXPECT_EQ(interpreter_of(padded + "\n"), "node");
    // A first line that does not end within 256 bytes is not one the system runs.
    EXPECT_EQ(interpreter_of("#!/usr/bin/env " + std::string(300, 'n') + "\n"), std::nullopt);
    EXPECT_EQ(interpreter_of(""), std::nullopt);
    EXPECT_EQ(script_interpreter(home.path() / "missing"), std::nullopt);
    EXPECT_EQ(script_interpreter(home.path()), std::nullopt);  // a folder
}

TEST(ScriptInterpreter, AFifoWhereTheToolIsLookedForIsNotWaitedOn) {
    test::TempHome home;
    const auto fifo = home.path() / "tool";
    test::make_fifo(fifo);
    // Starts with a value, so the final nullopt can only come from the call.
    std::optional<std::string> interpreter = "unread";
    // Opening a FIFO for reading normally blocks until a writer appears.
    EXPECT_TRUE(test::ends_promptly([&] { interpreter = script_interpreter(fifo); }, fifo));
    EXPECT_EQ(interpreter, std::nullopt);
}

}  // namespace
}  // namespace gw
