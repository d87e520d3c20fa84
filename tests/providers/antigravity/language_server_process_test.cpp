/*
 * Pins down the text parsing between the system tools and the network: process lines become
 * servers with a pid, token and optional hub port, lsof lines become port numbers, and
 * ports_to_try merges the two into the order of the attempts. The functions get plain strings and
 * values here, so no program runs. Lines that do not fit are skipped one by one and never spoil
 * their neighbours.
 */
#include "providers/antigravity/language_server_process.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gw {
namespace {

// The program names that count as the language server: "agy" exactly, or a name starting with
// "language_server", after the folder and any ".exe" suffixes are taken off.
TEST(LanguageServerLines, ProgramNames) {
    // The rejected names mark the edges: case counts, a hyphen is no underscore, ".exe" is taken
    // off only at the very end, and a folder called agy does not make node a server. A backslash
    // ends a folder just as a slash does.
    const struct {
        const char* program;
        bool kept;
    } cases[] = {
        {"/Applications/Antigravity.app/Contents/Resources/bin/language_server_macos_arm", true},
        {"language_server", true},
        {"/home/me/.gemini/bin/agy", true},
        {"C:\\Tools\\agy.exe", true},
        {"/opt/agy.exe.exe", true},
        {"/opt/language_server_windows_x64.exe", true},
        {"/opt/language-server", false},
        {"/opt/Language_server", false},
        {"/opt/agyx", false},
        {"/opt/agy.exe.bak", false},
        {"/opt/agy/node", false},
    };
    for (const auto& c : cases) {
        // The token is needed here: a line without one is dropped whatever its program, and the
        // name would no longer decide the result.
        const std::string line = "  4242 " + std::string(c.program) + " --csrf_token 0a1b";
        EXPECT_EQ(language_server_lines(line).size(), c.kept ? 1u : 0u) << c.program;
    }
}

TEST(LanguageServerLines, TakesPidTokenAndHubPortFromEachLine) {
    const auto servers = language_server_lines(
        "    1 /sbin/launchd\n"
        "  301 /x/language_server_macos_arm --enable_lsp --csrf_token 0a1b-C2d3 "
        "--hub-port 5555 --extension_server_port 5556\n"
        "  302 /x/language_server_macos_arm --csrf_token=ffff-0000 --hub-port=70000\r\n"
        "  303 /x/agy --hub-port 6000\n"
        "  304 /x/agy --csrf_token\t\tabc --hub-port=\n"
        "\x1b[1m  305 /x/agy --csrf_token abc\n"
        "  306 /Applications/Antigravity IDE.app/language_server --csrf_token abc\n"
        "  307 /x/agy --csrf_token 12ab;rm -rf --hub-port 08080\n");
    // Four of the eight lines count. This has to be an ASSERT, since the checks below index into
    // the list.
    ASSERT_EQ(servers.size(), 4u);

    EXPECT_EQ(servers[0].pid, "301");
    EXPECT_EQ(servers[0].csrf_token, "0a1b-C2d3");
    EXPECT_EQ(servers[0].hub_port, 5555);

    // Out of range: no hub port, the line still counts. A carriage return ends the line.
    EXPECT_EQ(servers[1].pid, "302");
    EXPECT_EQ(servers[1].csrf_token, "ffff-0000");
    EXPECT_EQ(servers[1].hub_port, std::nullopt);

    // 303 has no token; 305 starts with an escape sequence, not a pid; 306's path is cut at the
    // blank, so its program is not the server.
    EXPECT_EQ(servers[2].pid, "304");
    EXPECT_EQ(servers[2].csrf_token, "abc");
    // Nothing follows "--hub-port=", so there is no port, while the two tabs before the token are
    // skipped like a blank.
    EXPECT_EQ(servers[2].hub_port, std::nullopt);

    // The token stops at the first character that is not a hex digit or hyphen.
    EXPECT_EQ(servers[3].pid, "307");
    EXPECT_EQ(servers[3].csrf_token, "12ab");
    // The leading zero does not matter: 08080 is read as decimal 8080.
    EXPECT_EQ(servers[3].hub_port, 8080);
}

TEST(LanguageServerLines, NothingInEmptyOrForeignOutput) {
    EXPECT_TRUE(language_server_lines("").empty());
    EXPECT_TRUE(language_server_lines("\n\r\n   \n").empty());
    EXPECT_TRUE(language_server_lines("PID COMMAND\nnot a process list --csrf_token ab").empty());
}

TEST(ListeningPorts, KeepsListeningPortsOfThePidInOrderWithoutRepeats) {
    const std::string output =
        "COMMAND     PID USER   FD   TYPE             DEVICE SIZE/OFF NODE NAME\n"
        "language_ 4242 me   12u  IPv4 0x1f2e3d4c5b6a7988      0t0  TCP 127.0.0.1:42100 (LISTEN)\n"
        "language_ 4242 me   13u  IPv6 0x1f2e3d4c5b6a7989      0t0  TCP [::1]:42101 (LISTEN)\r\n"
        "language_ 4242 me   14u  IPv4 0x1f2e3d4c5b6a7990      0t0  TCP 127.0.0.1:42100 (LISTEN)\n"
        "language_ 4343 me   15u  IPv4 0x1f2e3d4c5b6a7991      0t0  TCP 127.0.0.1:42102 (LISTEN)\n"
        "language_ 4242 me   16u  IPv4 0x1f2e3d4c5b6a7992      0t0  TCP 127.0.0.1:42103 "
        "(ESTABLISHED)\n"
        "language_ 4242 me   17u  IPv4 0x1f2e3d4c5b6a7993      0t0  TCP *:+42104 (LISTEN)\n"
        "language_ 4242 me   18u  IPv4 0x1f2e3d4c5b6a7994      0t0  TCP 127.0.0.1:99999 (LISTEN)\n"
        "language_ 4242 me   19u  IPv4 0x1f2e3d4c5b6a7995      0t0  TCP 127.0.0.1:http (LISTEN)\n"
        "language_ 4242 me   20u  IPv4 0x1f2e3d4c5b6a7996      0t0  TCP localhost (LISTEN)\n"
        "language_ 4242 me  TCP 127.0.0.1:42105 (LISTEN)\n";
    // The repeated 42100 is listed once and +42104 is read with its sign. Dropped are 42102 of
    // another pid, 42103 for its state, 99999 as above 65535, "http" and "localhost" for lack of a
    // number, and 42105 because its line has too few columns.
    EXPECT_EQ(listening_ports(output, "4242"), (std::vector<std::uint16_t>{42100, 42101, 42104}));
    EXPECT_EQ(listening_ports(output, "4343"), (std::vector<std::uint16_t>{42102}));
    // The pid must match as a whole; 424 is only the start of 4242.
    EXPECT_TRUE(listening_ports(output, "424").empty());
    EXPECT_TRUE(listening_ports("", "4242").empty());
}

TEST(PortsToTry, TheHubPortComesFirstWhetherListedOrNot) {
    LanguageServerProcess server{"1", "ab", 5555};
    EXPECT_EQ(ports_to_try(server, {1000, 5555, 2000}),
              (std::vector<std::uint16_t>{5555, 1000, 2000}));
    EXPECT_EQ(ports_to_try(server, {1000}), (std::vector<std::uint16_t>{5555, 1000}));
    // With no listed ports the hub port is still tried, which keeps a server reachable when lsof
    // fails.
    EXPECT_EQ(ports_to_try(server, {}), (std::vector<std::uint16_t>{5555}));
    server.hub_port.reset();
    EXPECT_EQ(ports_to_try(server, {1000, 2000}), (std::vector<std::uint16_t>{1000, 2000}));
}

}  // namespace
}  // namespace gw
