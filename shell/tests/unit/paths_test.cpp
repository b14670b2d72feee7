/*
 * Checks where PosixPaths places app data, resources and temporary files, and how PosixEnv reads
 * variables. The path tests feed it a FakeEnv, so XDG_DATA_HOME, HOME and TMPDIR come from the
 * test and not from the machine; the last test uses the real process environment.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "shell/platform/env.h"
#include "shell/platform/paths.h"
#include "shell/tests/support/fake_env.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::FakeEnv;

// An absolute XDG_DATA_HOME wins; an empty or relative one falls back to HOME plus .local/share.
// With no absolute HOME either, the result is an error with a text.
TEST(PosixPaths, AppDataDirFollowsXdgRules) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::optional<std::string> dir;
    } cases[] = {
        {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/com.tavrin.desktop"},
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.tavrin.desktop"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.tavrin.desktop"},
        {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.tavrin.desktop"},
        {{{"XDG_DATA_HOME", "/only/xdg"}}, "/only/xdg/com.tavrin.desktop"},
        {{}, std::nullopt},
        {{{"HOME", ""}}, std::nullopt},
        {{{"HOME", "relative"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        FakeEnv env(c.vars);
        PosixPaths paths(env, "com.tavrin.desktop");
        auto dir = paths.appDataDir();
        // Must be an ASSERT: the branches below read value() or error() according to what the case
        // expects.
        ASSERT_EQ(dir.ok(), c.dir.has_value());
        if (c.dir) {
            EXPECT_EQ(dir.value(), fs::path(*c.dir));
        } else {
            EXPECT_FALSE(dir.error().empty());
        }
    }
}

TEST(PosixPaths, ResourceDirIsTheExecutablesDirectory) {
    FakeEnv env;
    PosixPaths paths(env, "id");
    EXPECT_EQ(paths.resourceDir(), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST(PosixPaths, TempDir) {
    FakeEnv env;
    EXPECT_EQ(PosixPaths(env, "id").tempDir(), fs::path("/tmp"));
    env.set("TMPDIR", "/var/tmp/me");
    EXPECT_EQ(PosixPaths(env, "id").tempDir(), fs::path("/var/tmp/me"));
}

TEST(PosixEnv, ReadsTheProcessEnvironment) {
    ::setenv("TAVRIN_PATHS_TEST_VAR", "v a l", 1);
    PosixEnv env;
    EXPECT_EQ(env.get("TAVRIN_PATHS_TEST_VAR"), "v a l");
    ::unsetenv("TAVRIN_PATHS_TEST_VAR");
    // The same env object sees the removal, so get() reads the live environment and keeps no
    // snapshot.
    EXPECT_EQ(env.get("TAVRIN_PATHS_TEST_VAR"), std::nullopt);
}

}  // namespace
}  // namespace tavrin
