/*
 * Exercises start-up and the data-directory commands against a real temporary directory, with
 * fakes for environment, paths and host. Tests put a prefs.json and perhaps a tavrin.db on disk,
 * run setup_app, then look at the chosen directory, the rewritten file and the answers to
 * commands. AppState carries the outcome from setup_app to the commands, so a test that needs a
 * clean start builds a new AppState and ShellContext over the same fakes. The last tests call the
 * validation and prefs helpers directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/core/app_state.h"
#include "shell/core/commands.h"
#include "shell/core/json_util.h"
#include "shell/core/prefs.h"
#include "shell/core/setup.h"
#include "shell/core/shell_context.h"
#include "shell/core/task_pool.h"
#include "shell/tests/support/fake_env.h"
#include "shell/tests/support/fake_host.h"
#include "shell/tests/support/fake_paths.h"
#include "shell/tests/support/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeEnv;
using testing::FakeHost;
using testing::FakePaths;
using testing::TempDir;

// The explicit length keeps the trailing NUL: 15 visible characters plus the zero byte make the
// 16-byte header. Without it the string would stop at the NUL and be 15 bytes long.
const std::string kHeader("SQLite format 3\0", 16);

// Creates missing parent directories first, so tests can write into an app-data directory that
// does not exist yet. The stream is a temporary, so it is flushed and closed before the function
// returns.
void write_bytes(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Returns the raw bytes, for tests that compare exact formatting. A file that cannot be opened
// reads as an empty string.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fixture that wires a command table and context to a fresh temporary directory. It neither
// creates the app-data directory nor runs setup_app, so each test decides what is on disk before
// start-up.
class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        paths.appData = appDir();
        register_commands(ctx);
    }

    fs::path appDir() const { return tmp / "share" / "com.tavrin.test"; }
    fs::path prefsFile() const { return appDir() / "prefs.json"; }

    void writePrefs(const std::string& text) { write_bytes(prefsFile(), text); }
    // Compares content regardless of key order or spacing; use read_bytes where the written form
    // itself matters.
    json prefs() const { return json::parse(read_bytes(prefsFile())); }

    // Dispatches a command as the window "main" and returns its answer. The callback writes to
    // locals by reference, so this works only for commands that answer before dispatch returns,
    // which the registration test below pins for the whole table.
    Answer invoke(const std::string& command, json args = json::object()) {
        Invocation c;
        c.command = command;
        c.args = std::move(args);
        c.windowLabel = "main";
        Answer got = Answer::fail("no answer");
        int answers = 0;
        table.dispatch(c, [&](Answer a) {
            got = std::move(a);
            ++answers;
        });
        // Catches both a command that never answers, which would leave the "no answer"
        // placeholder, and one that answers twice.
        EXPECT_EQ(answers, 1) << command;
        return got;
    }

    // Declaration order matters: members are initialised top to bottom, so pool must precede
    // table, and ctx must come after all the objects it is built from. Destruction runs in
    // reverse, so ctx goes first.
    TempDir tmp;
    FakeEnv env;
    FakePaths paths;
    AppState state;
    FakeHost host;
    TaskPool pool{2};
    CommandTable table{pool};
    std::ostringstream out, err;
    ShellContext ctx{state, host, pool, table, paths, env, "com.tavrin.test", out, err};
};

TEST_F(DataDirTest, RegistersTheBuiltCommandsRunningAtOnce) {
    EXPECT_EQ(table.names(),
              (std::vector<std::string>{"app_data_dir", "discover_lan_servers", "get_current_data_dir",
                                        "get_server_port", "get_storage_mode", "migrate_data_dir",
                                        "read_clipboard_html", "read_local_image_file", "set_menu_language",
                                        "set_storage_mode", "set_window_title", "take_migrate_result"}));
    for (const auto& name : table.names()) EXPECT_EQ(table.runs(name), Runs::AtOnce) << name;
}

// setup_app returns nullopt on success and an error text on failure. With no migration pending,
// take_migrate_result answers JSON null.
TEST_F(DataDirTest, WithoutPrefsTheDefaultDirectoryIsUsedAndCreated) {
    ASSERT_EQ(setup_app(ctx), std::nullopt);
    EXPECT_TRUE(fs::is_directory(appDir()));
    EXPECT_EQ(effective_data_dir(state), appDir());
    EXPECT_EQ(invoke("get_current_data_dir").value, appDir().string());
    EXPECT_EQ(invoke("app_data_dir").value, appDir().string());
    EXPECT_EQ(invoke("take_migrate_result").value, nullptr);
    EXPECT_EQ(invoke("get_storage_mode").value, "local");
    EXPECT_FALSE(fs::exists(prefsFile()));  // reading never creates it
    EXPECT_EQ(out.str(), "");
}

// An empty appData makes FakePaths report an error. setup_app returns it as fatal, yet the
// commands stay usable: the data directory reads as ".", app_data_dir answers an empty text, and
// the storage mode still comes from the environment. Only writing the mode needs the directory and
// so fails.
TEST_F(DataDirTest, UnresolvableAppDataDirectoryIsFatalForSetupOnly) {
    paths.appData.reset();
    env.set("TAVRIN_STORAGE_MODE", "env-mode");
    EXPECT_EQ(setup_app(ctx), "Failed to resolve app data dir");
    EXPECT_EQ(effective_data_dir(state), fs::path("."));
    EXPECT_EQ(invoke("app_data_dir").value, "");
    EXPECT_EQ(invoke("get_storage_mode").value, "env-mode");
    EXPECT_EQ(invoke("set_storage_mode", {{"mode", "local"}}).error, "app_data_dir: no data directory in this test");
}

TEST_F(DataDirTest, StorageModeFromEnvironmentAndPrefs) {
    // In env and prefs, nullopt means an unset variable or no file at all, which differs from an
    // empty text. A usable environment value beats the file, as the last row shows: "local" wins
    // over a stored "icloud".
    struct Case {
        std::optional<std::string> env;
        std::optional<std::string> prefs;
        std::string mode;
        bool icloudLine;
    } cases[] = {
        {std::nullopt, std::nullopt, "local", false},
        {" icloud ", std::nullopt, " icloud ", false},  // taken untrimmed; not exactly "icloud"
        {"icloud", std::nullopt, "icloud", true},
        {"   ", R"({"storage_mode":"icloud"})", "icloud", true},  // blank env ignored
        {"\t\n", std::nullopt, "local", false},
        {std::string("ic\xFFloud"), std::nullopt, "local", false},  // not valid UTF-8: ignored
        {std::nullopt, R"({"storage_mode":""})", "", false},        // empty text answered as stored
        {std::nullopt, R"({"storage_mode":"  "})", "  ", false},
        {std::nullopt, R"({"storage_mode":5})", "local", false},
        {std::nullopt, R"(["storage_mode"])", "local", false},
        {std::nullopt, R"({"storage_mode":"icloud")", "local", false},  // truncated file
        {std::nullopt, "{\"storage_mode\":\"icloud\",\"x\":\"\xC3\"}", "local", false},
        {"local", R"({"storage_mode":"icloud"})", "local", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.value_or("<unset>") + " / " + c.prefs.value_or("<no file>"));
        // The fixture's env lives across all rows, so a row without a value must unset what the
        // previous row left behind.
        if (c.env) env.set("TAVRIN_STORAGE_MODE", *c.env);
        else env.unset("TAVRIN_STORAGE_MODE");
        fs::remove(prefsFile());
        if (c.prefs) writePrefs(*c.prefs);
        // setup_app never ran on the fixture's own state here, so the command works the mode out
        // from the environment and the file at the time of the call.
        EXPECT_EQ(invoke("get_storage_mode").value, c.mode);

        out.str("");
        // A new state per row keeps one start-up from influencing the next, and out is cleared so
        // the comparison sees this row's output alone.
        AppState fresh;
        ShellContext run{fresh, host, pool, table, paths, env, "com.tavrin.test", out, err};
        ASSERT_EQ(setup_app(run), std::nullopt);
        // The notice appears only when the resolved mode is exactly "icloud"; " icloud " with its
        // spaces prints nothing.
        EXPECT_EQ(out.str(), c.icloudLine ? "[tavrin-desktop] iCloud unavailable (platform or unentitled identifier "
                                            "com.tavrin.test), using local\n"
                                          : "");
        EXPECT_EQ(effective_data_dir(fresh), appDir());  // local in every case
    }
}

// Matching is exact: case and surrounding spaces count, and the rejected text is echoed unchanged.
// A refused mode must not create prefs.json, and a missing argument gets its own message, distinct
// from an invalid value.
TEST_F(DataDirTest, SetStorageModeAcceptsOnlyTheTwoModes) {
    for (const char* bad : {"Local", "ICLOUD", "", " local", "sqlite"}) {
        Answer a = invoke("set_storage_mode", {{"mode", bad}});
        EXPECT_EQ(a.kind, Answer::Kind::Error);
        EXPECT_EQ(a.error, std::string("invalid mode: ") + bad);
    }
    EXPECT_FALSE(fs::exists(prefsFile()));
    EXPECT_EQ(invoke("set_storage_mode").error,
              "invalid args `mode` for command `set_storage_mode`: missing required key");
}

TEST_F(DataDirTest, SetStorageModeKeepsOtherKeysAndWritesCompactSortedJson) {
    // The keys are deliberately unsorted and spaced, so the exact comparison below proves a full
    // rewrite: zeta moves to the end and the spaces vanish. The doubled backslash is the JSON
    // escape of a single one and must survive the round trip.
    writePrefs(R"({"zeta": [1, 2], "data_dir_override": "D:\\Tavrin", "storage_mode": "local", "migrate_pending": false})");
    Answer a = invoke("set_storage_mode", {{"mode", "icloud"}});
    ASSERT_EQ(a.kind, Answer::Kind::Json) << a.error;
    EXPECT_EQ(a.value, "storage_mode set to icloud, restart app to apply");
    EXPECT_EQ(read_bytes(prefsFile()),
              R"({"data_dir_override":"D:\\Tavrin","migrate_pending":false,"storage_mode":"icloud","zeta":[1,2]})");
    struct stat st {};
    ASSERT_EQ(::stat(prefsFile().c_str(), &st), 0);
    // The mask drops the file-type bits. The mode must be owner read and write only, even though
    // writePrefs created the earlier file with ordinary permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only prefs.json in the directory: no temporary file left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(appDir()), fs::directory_iterator()), 1);
}

// The first call starts with neither directory nor file. The second finds text that is not JSON
// and starts again from an empty object, so the result holds just the new key.
TEST_F(DataDirTest, SetStorageModeCreatesTheDirectoryAndReplacesAnUnparsableFile) {
    EXPECT_EQ(invoke("set_storage_mode", {{"mode", "local"}}).value, "storage_mode set to local, restart app to apply");
    EXPECT_EQ(read_bytes(prefsFile()), R"({"storage_mode":"local"})");
    writePrefs("not json");
    EXPECT_EQ(invoke("set_storage_mode", {{"mode", "icloud"}}).kind, Answer::Kind::Json);
    EXPECT_EQ(read_bytes(prefsFile()), R"({"storage_mode":"icloud"})");
}

TEST_F(DataDirTest, SetStorageModeReportsAWriteFailure) {
    // The parent of the app-data directory is a regular file: nothing can be created.
    write_bytes(tmp / "share", "a file");
    // Creating share/com.tavrin.test below a regular file fails with ENOTDIR, whose system text
    // follows the "write prefs: " prefix.
    Answer a = invoke("set_storage_mode", {{"mode", "local"}});
    EXPECT_EQ(a.kind, Answer::Kind::Error);
    EXPECT_EQ(a.error, "write prefs: Not a directory");
}

// Adds a second data location outside the app-data directory, with a space in its name. Nothing
// exists there until a test creates it.
class Migration : public DataDirTest {
protected:
    fs::path newDir() const { return tmp / "moved" / "Tavrin Data"; }
    // The right header followed by filler is enough, because validation looks at the start of the
    // file and does not open it as a database.
    void validDb() { write_bytes(newDir() / "tavrin.db", kHeader + "rest of the database"); }
};

// A pending migration is settled during setup_app: the database is validated, the flag becomes
// false, the override stays and the result is kept in the state. Unrelated keys, nested ones
// included, must survive.
TEST_F(Migration, PendingWithValidDatabaseSucceedsAndKeepsTheOverride) {
    validDb();
    // Indented output puts newlines in the file, so their absence after setup shows that it was
    // rewritten.
    writePrefs(json({{"data_dir_override", newDir().string()}, {"migrate_pending", true}, {"storage_mode", "local"},
                     {"other", {{"nested", 1}}}})
                   .dump(2));
    ASSERT_EQ(setup_app(ctx), std::nullopt);
    EXPECT_EQ(effective_data_dir(state), newDir());
    EXPECT_EQ(prefs(), json({{"data_dir_override", newDir().string()}, {"migrate_pending", false},
                             {"storage_mode", "local"}, {"other", {{"nested", 1}}}}));
    EXPECT_EQ(read_bytes(prefsFile()).find('\n'), std::string::npos);  // rewritten compact
    EXPECT_EQ(invoke("get_current_data_dir").value, newDir().string());
    EXPECT_EQ(invoke("take_migrate_result").value, "success");
    // Taking the result also clears it, so the outcome is reported once per start.
    EXPECT_EQ(invoke("take_migrate_result").value, nullptr);
}

// Ten bytes are fewer than the 16-byte header, so validation fails. Start-up still succeeds, on
// the default directory.
TEST_F(Migration, PendingWithTenByteDatabaseFailsAndClearsTheOverride) {
    write_bytes(newDir() / "tavrin.db", "0123456789");
    writePrefs(json({{"data_dir_override", newDir().string()}, {"migrate_pending", true}, {"keep", "me"}}).dump());
    ASSERT_EQ(setup_app(ctx), std::nullopt);
    EXPECT_EQ(effective_data_dir(state), appDir());
    // The override is set to null and its key stays; the flag is cleared in the same file, so the
    // failed location is not tried again.
    EXPECT_EQ(read_bytes(prefsFile()), R"({"data_dir_override":null,"keep":"me","migrate_pending":false})");
    EXPECT_EQ(std::distance(fs::directory_iterator(appDir()), fs::directory_iterator()), 1);  // no temp file
    EXPECT_EQ(invoke("take_migrate_result").value, "failed");
    EXPECT_EQ(invoke("take_migrate_result").value, nullptr);
    // The settled file leaves nothing to settle at the next start.
    AppState next;
    // Simulates a restart: a new state over the same files on disk.
    ShellContext again{next, host, pool, table, paths, env, "com.tavrin.test", out, err};
    ASSERT_EQ(setup_app(again), std::nullopt);
    EXPECT_EQ(next.migrateResult.get(), std::nullopt);
}

// With no usable override there is nothing to validate, so settling counts as success on the
// default directory. Blank includes the ideographic space U+3000, and a number is treated like a
// missing text.
TEST_F(Migration, PendingWithoutOverrideOrWithBlankOverrideCountsAsSuccess) {
    for (const json& value : {json(nullptr), json(" \t\u3000"), json(""), json(12)}) {
        SCOPED_TRACE(value.dump());
        writePrefs(json({{"data_dir_override", value}, {"migrate_pending", true}}).dump());
        AppState fresh;
        ShellContext run{fresh, host, pool, table, paths, env, "com.tavrin.test", out, err};
        ASSERT_EQ(setup_app(run), std::nullopt);
        EXPECT_EQ(effective_data_dir(fresh), appDir());
        EXPECT_EQ(fresh.migrateResult.get(), "success");
        // Only the flag changes; the unusable override keeps its stored value, unlike after a
        // failed validation, which replaces it with null.
        EXPECT_EQ(prefs(), json({{"data_dir_override", value}, {"migrate_pending", false}}));
    }
}

// Without the pending flag a bad override is not settled: this run falls back to the default
// directory, the file stays byte for byte the same and no result is recorded. A database that is
// missing only for a while therefore does not cost the user the setting.
TEST_F(Migration, WithoutPendingAnInvalidOverrideIsSkippedForThisRunOnly) {
    fs::create_directories(newDir() / "tavrin.db");  // a directory, not a database
    const std::string text = json({{"data_dir_override", newDir().string()}}).dump();
    writePrefs(text);
    ASSERT_EQ(setup_app(ctx), std::nullopt);
    EXPECT_EQ(effective_data_dir(state), appDir());
    EXPECT_EQ(read_bytes(prefsFile()), text);  // untouched: tried again next start
    EXPECT_EQ(state.migrateResult.get(), std::nullopt);
}

TEST_F(Migration, WithoutPendingAValidOverrideIsUsedAndNothingIsWritten) {
    validDb();
    // If the text "true" counted as the flag, setup would rewrite the file and record a result;
    // the last two checks would then fail.
    const std::string text = json({{"data_dir_override", newDir().string()}, {"migrate_pending", "true"}}).dump();
    writePrefs(text);  // a text "true" is not a pending flag
    ASSERT_EQ(setup_app(ctx), std::nullopt);
    EXPECT_EQ(effective_data_dir(state), newDir());
    EXPECT_EQ(read_bytes(prefsFile()), text);
    EXPECT_EQ(state.migrateResult.get(), std::nullopt);
}

// A result nobody has taken yet is overwritten, so the state holds the outcome of the latest
// settlement.
TEST_F(Migration, PendingSettlementReplacesAnEarlierResult) {
    validDb();
    state.migrateResult.set(std::string("failed"));
    writePrefs(json({{"data_dir_override", newDir().string()}, {"migrate_pending", true}}).dump());
    ASSERT_EQ(setup_app(ctx), std::nullopt);
    EXPECT_EQ(state.migrateResult.get(), "success");
}

// Checks run in the order access, file type, size, header, and the first failure decides the
// message. Symbolic links are followed, but the message names the path as given, not its target.
TEST(ValidateSqliteFile, MessagesInCheckOrder) {
    TempDir tmp;
    const fs::path missing = tmp / "missing.db";
    const fs::path dir = tmp / "dir.db";
    const fs::path small = tmp / "small.db";
    const fs::path fifteen = tmp / "fifteen.db";
    const fs::path wrong = tmp / "wrong.db";
    const fs::path good = tmp / "good.db";
    const fs::path linkToGood = tmp / "link.db";
    const fs::path linkToDir = tmp / "dirlink.db";
    fs::create_directory(dir);
    write_bytes(small, "0123456789");
    // One byte short of the header, to pin the size limit from below; the good file with exactly
    // 16 bytes pins it from above.
    write_bytes(fifteen, kHeader.substr(0, 15));
    // 18 bytes long, so it passes the size check and fails on the differing digit alone.
    write_bytes(wrong, std::string("SQLite format 4") + '\0' + "xx");
    write_bytes(good, kHeader);
    fs::create_symlink(good, linkToGood);
    fs::create_directory_symlink(dir, linkToDir);

    EXPECT_EQ(validate_sqlite_file(missing), "无法访问 " + missing.string() + ": No such file or directory");
    EXPECT_EQ(validate_sqlite_file(dir), "不是文件: " + dir.string());
    EXPECT_EQ(validate_sqlite_file(linkToDir), "不是文件: " + linkToDir.string());
    EXPECT_EQ(validate_sqlite_file(small), "文件过小,非 SQLite 数据库");
    EXPECT_EQ(validate_sqlite_file(fifteen), "文件过小,非 SQLite 数据库");
    EXPECT_EQ(validate_sqlite_file(wrong), "文件头不是 SQLite 数据库");
    EXPECT_EQ(validate_sqlite_file(good), std::nullopt);  // exactly 16 bytes is enough
    EXPECT_EQ(validate_sqlite_file(linkToGood), std::nullopt);
}

// Opening a FIFO for reading normally blocks until a writer appears, and here none ever does. The
// file type must therefore be settled without a blocking open.
TEST(ValidateSqliteFile, AFifoNamedLikeTheDatabaseIsRefusedWithoutBlocking) {
    TempDir tmp;
    const fs::path fifo = tmp / "tavrin.db";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(validate_sqlite_file(fifo), "不是文件: " + fifo.string());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// The same case through setup_app: a blocking open here would hang the application's start. The
// FIFO counts as a failed migration instead.
TEST_F(Migration, AFifoInPlaceOfTheDatabaseDoesNotStallStartUp) {
    fs::create_directories(newDir());
    ASSERT_EQ(::mkfifo((newDir() / "tavrin.db").c_str(), 0600), 0);
    writePrefs(json({{"data_dir_override", newDir().string()}, {"migrate_pending", true}}).dump());
    ASSERT_EQ(setup_app(ctx), std::nullopt);
    EXPECT_EQ(effective_data_dir(state), appDir());
    EXPECT_EQ(state.migrateResult.get(), "failed");
}

TEST(DirIsEmpty, Rules) {
    TempDir tmp;
    fs::create_directory(tmp / "empty");
    // The directory holds just a subdirectory, which is enough to make it non-empty.
    fs::create_directories(tmp / "full" / "sub");
    write_bytes(tmp / "file", "x");
    EXPECT_TRUE(dir_is_empty(tmp / "empty"));
    EXPECT_FALSE(dir_is_empty(tmp / "full"));
    EXPECT_TRUE(dir_is_empty(tmp / "missing"));  // no metadata either
    EXPECT_FALSE(dir_is_empty(tmp / "file"));    // cannot be listed, but exists
}

// Blankness is judged on the trimmed text, but the value is returned with its spaces. Other JSON
// types and missing keys give nullopt.
TEST(PrefsString, OnlyNonBlankTextsUntrimmed) {
    const json prefs = {{"a", " x "}, {"blank", " \u3000\t"}, {"empty", ""}, {"num", 1}, {"null", nullptr},
                        {"arr", {"x"}}};
    EXPECT_EQ(prefs_string(prefs, "a"), " x ");
    for (const char* key : {"blank", "empty", "num", "null", "arr", "missing"})
        EXPECT_EQ(prefs_string(prefs, key), std::nullopt) << key;
    // The root must be an object; an array that contains the key as an element gives nullopt.
    EXPECT_EQ(prefs_string(json::array({"a"}), "a"), std::nullopt);
}

// Existing text that is not a valid JSON object, including one with invalid UTF-8, is replaced by
// an empty object. Updates run in sequence, so "a" is set to 1 and then to 2, and 2 remains.
TEST(MergePrefs, StartsFromAnObjectAndAppliesUpdatesInOrder) {
    struct Case {
        std::string existing;
        std::string merged;
    } cases[] = {
        {"", R"({"a":2,"m":false})"},
        {"garbage", R"({"a":2,"m":false})"},
        {"[1,2]", R"({"a":2,"m":false})"},
        {"\"text\"", R"({"a":2,"m":false})"},
        {R"({"z":"keep","a":0})", R"({"a":2,"m":false,"z":"keep"})"},
        {"{\"bad\":\"\xFF\"}", R"({"a":2,"m":false})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(merge_prefs(c.existing, {{"a", 1}, {"m", false}, {"a", 2}}), c.merged) << c.existing;
    // A null update stores null under the key and does not remove it.
    EXPECT_EQ(merge_prefs(R"({"p":"C:\\x"})", {{"data_dir_override", nullptr}}),
              R"({"data_dir_override":null,"p":"C:\\x"})");
}

// The byte 0xFF never occurs in valid UTF-8, and a JSON text cannot carry it. Answers therefore
// show U+FFFD, the bytes EF BF BD, in its place, while the directory on disk keeps the original
// byte. The answered text is thus not usable as a path to that directory.
TEST_F(DataDirTest, PathsThatAreNotValidUtf8AreAnsweredWithReplacementCharacters) {
    paths.appData = tmp / "bad\xFFname";
    ASSERT_EQ(setup_app(ctx), std::nullopt);
    const std::string expected = (tmp / "bad\xEF\xBF\xBDname").string();
    EXPECT_EQ(invoke("app_data_dir").value, expected);
    EXPECT_EQ(invoke("get_current_data_dir").value, expected);
    EXPECT_TRUE(fs::is_directory(tmp / "bad\xFFname"));
}

}  // namespace
}  // namespace tavrin
