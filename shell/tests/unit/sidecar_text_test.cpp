/*
 * Pins down what the shell hands to the web page and to the sidecar process: script texts,
 * environment variables, the argument list, file locations and the server port. Most tests call
 * one function with fixed input and compare the whole result, so a change in spelling or order
 * shows up. FakeEnv stands in for the process environment, which lets a test tell an unset
 * variable from an empty one. The last test goes further and sends a registered command through
 * CommandTable to see the answer a caller gets.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "shell/core/app_state.h"
#include "shell/core/commands.h"
#include "shell/core/shell_context.h"
#include "shell/core/sidecar.h"
#include "shell/core/task_pool.h"
#include "shell/tests/support/fake_env.h"
#include "shell/tests/support/fake_host.h"
#include "shell/tests/support/fake_paths.h"
#include "shell/tests/support/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::FakeEnv;

// The failure message appears twice, once as a window property and once in session storage.
// Storage access sits in try/catch so that an exception there cannot stop the event that follows.
TEST(SidecarScripts, ExactTexts) {
    EXPECT_EQ(api_base_script(38085),
              "window.__TAVRIN_API_BASE__ = 'http://127.0.0.1:38085'; "
              "window.dispatchEvent(new CustomEvent('tavrin:api-base-changed'));");
    EXPECT_EQ(sidecar_failed_script("内置服务器进程已提前退出"),
              "window.__TAVRIN_SIDECAR_FAILED__ = \"内置服务器进程已提前退出\"; try { "
              "sessionStorage.setItem('tavrin.desktop.sidecarFailed', \"内置服务器进程已提前退出\"); } catch (e) {} "
              "window.dispatchEvent(new CustomEvent('tavrin:sidecar-failed'));");
    EXPECT_EQ(sidecar_recovered_script(),
              "delete window.__TAVRIN_SIDECAR_FAILED__; try { "
              "sessionStorage.removeItem('tavrin.desktop.sidecarFailed'); } catch (e) {}");
    // Recovered state plus the event make up the late-recovery script.
    EXPECT_EQ(sidecar_recovered_script() + " " + sidecar_recovered_event_script(),
              "delete window.__TAVRIN_SIDECAR_FAILED__; try { "
              "sessionStorage.removeItem('tavrin.desktop.sidecarFailed'); } catch (e) {} "
              "window.dispatchEvent(new CustomEvent('tavrin:sidecar-recovered'));");
    // The text says that all ports from 38080 to 38099 are taken and that the start is refused,
    // with no fallback to a port known to be busy.
    EXPECT_EQ(all_ports_busy_text(), "端口 38080-38099 全部被占用,拒绝启动(不回退到已知被占用的端口)");
}

// The message mixes both kinds of quotes, a backslash, a line break and U+2028, which could end a
// literal early if inserted as they are. Parsing the literal back as JSON must give the same
// message.
TEST(SidecarScripts, MessageIsInsertedAsAJsonStringLiteral) {
    const std::string message = "bad \"quote\" and back\\slash'; alert(1); '\n\u2028end";
    const std::string script = sidecar_failed_script(message);
    const std::string head = "window.__TAVRIN_SIDECAR_FAILED__ = ";
    ASSERT_EQ(script.rfind(head, 0), 0u);
    // The message contains no "; try {", so the first match marks the end of the literal.
    const std::size_t end = script.find("; try {");
    const std::string literal = script.substr(head.size(), end - head.size());
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), message);
    // A raw line break inside a quoted JavaScript string is a syntax error, and then none of the
    // script would run.
    EXPECT_EQ(literal.find('\n'), std::string::npos);
    // The same literal is stored in session storage.
    EXPECT_NE(script.find("sessionStorage.setItem('tavrin.desktop.sidecarFailed', " + literal + ");"),
              std::string::npos);
}

// Comparing vectors makes the order count as well as the values. The port and the parent process
// id become decimal text; the desktop mode, deployment mode and deploy entries appear although the
// test sets no value for them.
TEST(SidecarEnv, VariablesInTheirOrder) {
    SidecarEnvValues v;
    v.port = 38085;
    v.dataDir = "/data/dir";
    v.ffmpeg = "/res/ffmpeg/ffmpeg";
    v.storageMode = "sqlite";
    v.encryptionKey = std::string(64, 'a');
    v.parentPid = 4242;
    const std::vector<std::pair<std::string, std::string>> expected{
        {"TAVRIN_PORT", "38085"},
        {"TAVRIN_DATA_DIR", "/data/dir"},
        {"TAVRIN_DESKTOP_MODE", "1"},
        {"TAVRIN_DEPLOYMENT_MODE", "local"},
        {"TAVRIN_FFMPEG_PATH", "/res/ffmpeg/ffmpeg"},
        {"TAVRIN_STORAGE_MODE", "sqlite"},
        {"TAVRIN_DEPLOY", "desktop-linux"},
        {"ENCRYPTION_KEY", std::string(64, 'a')},
        {"TAVRIN_PARENT_PID", "4242"},
    };
    EXPECT_EQ(sidecar_env_vars(v), expected);
}

// Names are compared whole, up to the equals sign, so TAVRIN_PORTX stays although it begins with
// TAVRIN_PORT. Replaced entries are dropped from their old place and the new ones follow the
// inherited ones, which leaves one entry for each name.
TEST(SidecarEnv, InheritedEntriesStayAndOursReplaceTheirNamesakes) {
    const auto merged = merge_env({"PATH=/bin", "TAVRIN_PORT=1", "TAVRIN_PORTX=keep", "EMPTY=", "ENCRYPTION_KEY=old"},
                                  {{"TAVRIN_PORT", "38080"}, {"ENCRYPTION_KEY", "new"}});
    EXPECT_EQ(merged, (std::vector<std::string>{"PATH=/bin", "TAVRIN_PORTX=keep", "EMPTY=", "TAVRIN_PORT=38080",
                                                "ENCRYPTION_KEY=new"}));
}

// The value is neither trimmed nor read as a number or a boolean, so " 1", "01" and "true" leave
// the flag out. The flag has to come before the script, because Node passes whatever follows the
// script to the script itself.
TEST(SidecarArgv, JitlessOnlyForExactlyOne) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, false}, {"1", true}, {"true", false}, {" 1", false}, {"01", false}, {"", false},
    };
    for (const auto& [value, jitless] : cases) {
        FakeEnv env;
        // Skipping the call keeps the variable unset, which is a different case from the empty
        // value in the last row.
        if (value) env.set("TAVRIN_NODE_JITLESS", *value);
        const auto argv = sidecar_argv("/res/node/node", "/res/server/tavrin-server.js", env);
        const std::vector<std::string> expected =
            jitless ? std::vector<std::string>{"/res/node/node", "--jitless", "/res/server/tavrin-server.js"}
                    : std::vector<std::string>{"/res/node/node", "/res/server/tavrin-server.js"};
        EXPECT_EQ(argv, expected) << value.value_or("<unset>");
    }
}

// The layout is computed twice: without a bundled runtime the bare name "node" is left to the
// search path, and once the file exists its full path is used.
TEST(SidecarLayout, BundledRuntimeOrNodeOnThePath) {
    testing::TempDir tmp;
    ServerLayout layout = server_layout(tmp.path());
    EXPECT_EQ(layout.script, tmp / "server" / "tavrin-server.js");
    EXPECT_EQ(layout.node, "node");
    EXPECT_EQ(layout.ffmpeg, tmp / "ffmpeg" / "ffmpeg");
    fs::create_directories(tmp / "node");
    // An empty file is enough, so the choice depends on the file being there and not on its
    // content.
    std::ofstream(tmp / "node" / "node") << "";
    EXPECT_EQ(server_layout(tmp.path()).node, (tmp / "node" / "node").string());
}

// Accepts decimal digits with at most one leading plus sign and a value from 0 to 65535; other
// input falls back to 38080. Leading zeros do not mean octal, so "0080" gives 80, and 0 counts as
// a valid value. The last row is too large even for 64 bits, so overflow has to end in the
// fallback too.
TEST(GetServerPort, ParseTable) {
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, 38080}, {"38090", 38090}, {"+80", 80},     {"0", 0},         {"65535", 65535},
        {"65536", 38080},      {" 80", 38080},   {"80 ", 38080},  {"abc", 38080},   {"", 38080},
        {"+", 38080},          {"-1", 38080},    {"++80", 38080}, {"0080", 80},     {"8\xFF", 38080},
        {"99999999999999999999", 38080},
    };
    for (const auto& [value, port] : cases) {
        FakeEnv env;
        if (value) env.set("TAVRIN_PORT", *value);
        EXPECT_EQ(server_port_from_env(env), port) << value.value_or("<unset>");
    }
}

TEST(GetServerPort, CommandAnswersAJsonNumber) {
    AppState state;
    testing::FakeHost host;
    TaskPool pool{1};
    CommandTable table{pool};
    testing::FakePaths paths;
    FakeEnv env;
    env.set("TAVRIN_PORT", "+38091");
    std::ostringstream out, err;
    ShellContext ctx{state, host, pool, table, paths, env, "com.tavrin.test", out, err};
    register_sidecar_commands(ctx);
    // Checked first because the answer is read right after dispatch, without waiting for a worker.
    ASSERT_EQ(table.runs("get_server_port"), Runs::AtOnce);
    // Starts as a failure, so a callback that never runs is caught by the check of the kind.
    Answer got = Answer::fail("no answer");
    table.dispatch(Invocation{"get_server_port", nlohmann::json::object(), "main"}, [&](Answer a) { got = std::move(a); });
    ASSERT_EQ(got.kind, Answer::Kind::Json);
    // A port sent as text or as a floating-point number would fail here.
    EXPECT_TRUE(got.value.is_number_unsigned());
    EXPECT_EQ(got.value, 38091);
}

}  // namespace
}  // namespace tavrin
