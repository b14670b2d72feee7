/*
 * Pins down how recording sessions are kept on disk: which ids are accepted, how chunks and
 * metadata are written and read back, and which directories are listed. A session is a directory
 * under recordings named after the sanitised id, with numbered .part files and an optional
 * meta.json. The store tests use its public calls and plant files, directories or links by hand to
 * reach unusual states. Expected store errors are compared as whole strings, so a changed prefix
 * breaks them. Tables cover the id rules and the two parsers.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "recording/core/session_store.h"
#include "recording/core/stored_meta.h"
#include "temp_dir.h"
#include "test_util.h"

namespace tavrin::recording {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using ::tavrin::testing::TempDir;

// The data directory is not created here, which lets a test see whether a call touched the disk.
// The store fetches the path through a callback that uses this, so it depends on the fixture
// staying alive.
class SessionStoreTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path data = tmp / "data";
    SessionStore store{[this] { return data; }};
    fs::path recordings() const { return data / "recordings"; }
};

TEST(SessionId, ValidityAndSanitising) {
    struct Case {
        std::string id;
        bool valid;
        std::string dir;
    };
    // In these cases an id is valid once it holds an ASCII letter or digit. Letters and digits are
    // kept and each other character becomes one underscore, so ../x turns into ___x; a multi-byte
    // scalar counts as one character. Without dots and slashes the name cannot climb out of its
    // parent.
    const std::vector<Case> cases = {
        {"rec_0123456789abcdef0123456789abcdef", true, "rec_0123456789abcdef0123456789abcdef"},
        {"***", false, "___"},
        {"", false, ""},
        {"\xC3\xA4" "1", true, "_1"},  // a with diaeresis, then 1
        {"a/b", true, "a_b"},
        {"..", false, "__"},
        {"../x", true, "___x"},
        {"x/../../etc", true, "x_______etc"},
        {"a\\b", true, "a_b"},
        {"\xF0\x9F\x8E\x99" "z", true, "_z"},  // one scalar of four bytes
        {"\xFF" "z", true, "_z"},             // a byte that is not UTF-8
        {"-_.~", false, "____"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_session_id(c.id), c.valid) << c.id;
        EXPECT_EQ(sanitise_session_id(c.id), c.dir) << c.id;
    }
}

TEST(PartStem, ParseTable) {
    // One leading plus and leading zeros are accepted, so 007 and +7 both give 7. The value must
    // fit 32 bits, a minus is refused even for zero, and spaces are not trimmed.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"0", 0u}, {"17", 17u}, {"007", 7u}, {"+7", 7u}, {"4294967295", 4294967295u},
        {"4294967296", std::nullopt}, {"-0", std::nullopt}, {"-1", std::nullopt}, {"+", std::nullopt},
        {"", std::nullopt}, {" 7", std::nullopt}, {"7 ", std::nullopt}, {"x", std::nullopt}, {"++7", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& [stem, want] : cases) EXPECT_EQ(parse_part_stem(stem), want) << stem;
}

TEST_F(SessionStoreTest, InvalidIdsAreRefusedBeforeAnyDiskAccess) {
    for (const std::string id : {"***", "", "..", "/", "./.", "-_-"}) {
        EXPECT_EQ(store.writeChunk(id, 0, {1}).error(), "INVALID_SESSION_ID");
        EXPECT_EQ(store.writeMeta(id, "n", 1, 2).error(), "INVALID_SESSION_ID");
        EXPECT_EQ(store.readSession(id).error(), "INVALID_SESSION_ID");
        EXPECT_EQ(store.discard(id).error(), "INVALID_SESSION_ID");
    }
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(SessionStoreTest, HostileIdsStayInsideTheirSessionDirectory) {
    fs::create_directories(tmp / "outside");
    write_text(tmp / "outside" / "keep.txt", "precious");
    // Taken as plain paths from data/recordings, the first two would reach the outside directory,
    // and discard would delete it. Sanitised, each id is a single directory name.
    for (const std::string id : {"../../outside", "x/../../../outside", "../outside/keep.txt"}) {
        ASSERT_TRUE(store.writeChunk(id, 0, {9}).ok()) << id;
        ASSERT_TRUE(store.discard(id).ok()) << id;
    }
    EXPECT_EQ(read_bytes(tmp / "outside" / "keep.txt"), bytes_of("precious"));
    // Everything created went under recordings/ and was discarded again.
    EXPECT_TRUE(fs::is_empty(recordings()));
}

TEST_F(SessionStoreTest, VeryLongIdIsAClearFailure) {
    // The id is valid, so it gets as far as the file system, where it exceeds the length limit for
    // a name. It is not shortened on the way.
    const std::string id(5000, 'a');
    auto r = store.writeChunk(id, 0, {1});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "write_chunk: create_dir_all failed: File name too long");
    EXPECT_EQ(store.readSession(id).error(), "read_session: read_dir failed: File name too long");
}

TEST_F(SessionStoreTest, ChunksAreWrittenReplacedAndReadInNumericOrder) {
    const std::string id = "rec_0123456789abcdef0123456789abcdef";
    // Written out of order, the chunks must be read as 0, 1, 2, 10. Sorting by name would put 10
    // before 2 and give ABDC.
    ASSERT_TRUE(store.writeChunk(id, 10, bytes_of("D")).ok());
    ASSERT_TRUE(store.writeChunk(id, 0, bytes_of("A")).ok());
    ASSERT_TRUE(store.writeChunk(id, 2, bytes_of("c")).ok());
    ASSERT_TRUE(store.writeChunk(id, 1, bytes_of("B")).ok());
    ASSERT_TRUE(store.writeChunk(id, 2, bytes_of("C")).ok());  // replaces
    const fs::path dir = recordings() / id;
    EXPECT_TRUE(fs::is_regular_file(dir / "17.part") == false);
    EXPECT_TRUE(fs::is_regular_file(dir / "10.part"));
    // Files that are not chunks are ignored.
    write_text(dir / "notes.txt", "x");
    // These three fail on a stem that is no number, an extension in the wrong case and a name
    // without a stem.
    write_text(dir / "x.part", "x");
    write_text(dir / "3.PART", "x");
    write_text(dir / ".part", "x");
    auto all = store.readSession(id);
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_EQ(*all, bytes_of("ABCD"));
    // No temporary file remains next to the chunks.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path();
}

TEST_F(SessionStoreTest, EqualNumbersAreBothReadAndEmptyDirAnswersNothing) {
    const fs::path dir = recordings() / "s1";
    fs::create_directories(dir);
    auto empty = store.readSession("s1");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    // 007 and 7 share a number, and neither may hide the other. +8 counts as 8 and comes last,
    // although a plus sorts before the digits by name.
    write_text(dir / "007.part", "x");
    write_text(dir / "7.part", "y");
    write_text(dir / "+8.part", "z");
    auto parts = list_session_parts(dir);
    ASSERT_TRUE(parts.ok());
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ(parts->back().filename(), "+8.part");
    auto all = store.readSession("s1");
    ASSERT_TRUE(all.ok());
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[2], 'z');
}

TEST_F(SessionStoreTest, ReadOfMissingSessionFailsWithListingText) {
    // A missing directory is an error, while an empty one reads as zero bytes. readSession puts
    // its own name before the text of the listing.
    EXPECT_EQ(store.readSession("nope").error(), "read_session: read_dir failed: No such file or directory");
    EXPECT_EQ(list_session_parts(tmp / "nope").error(), "read_dir failed: No such file or directory");
}

TEST_F(SessionStoreTest, UnreadablePartFailsTheRead) {
    // The listing accepts this entry by its name, and reading it then fails. The readable chunk 0
    // is not returned as a partial result.
    fs::create_directories(recordings() / "s" / "1.part");  // a directory named like a chunk
    write_text(recordings() / "s" / "0.part", "x");
    EXPECT_EQ(store.readSession("s").error(), "read_session: read part failed: Is a directory");
}

TEST_F(SessionStoreTest, MetaIsWrittenCompactSortedAndReplaced) {
    ASSERT_TRUE(store.writeMeta("s", "note-1", 5000, 1700000000000).ok());
    // The duration is the largest unsigned 64-bit value and must stay an exact integer. This call
    // replaces the whole file, so nothing of the first note remains.
    ASSERT_TRUE(store.writeMeta("s", "note-\"2\"", 18446744073709551615ull, 0).ok());
    const fs::path dir = recordings() / "s";
    EXPECT_EQ(read_bytes(dir / "meta.json"),
              bytes_of(R"({"durationMs":18446744073709551615,"noteId":"note-\"2\"","startedAt":0})"));
    EXPECT_FALSE(fs::exists(dir / "meta.json.tmp"));
}

TEST_F(SessionStoreTest, WriteIntoAFileWhereTheDirectoryShouldBe) {
    fs::create_directories(data);
    write_text(data / "recordings", "not a dir");
    EXPECT_EQ(store.writeChunk("s", 0, {1}).error(), "write_chunk: create_dir_all failed: Not a directory");
    EXPECT_EQ(store.writeMeta("s", "n", 0, 0).error(), "write_meta: create_dir_all failed: Not a directory");
}

TEST_F(SessionStoreTest, MetaRenameOntoADirectoryFails) {
    // rename cannot put a file over a directory. The temporary file must not stay behind when that
    // step fails.
    fs::create_directories(recordings() / "s" / "meta.json" / "inner");
    EXPECT_EQ(store.writeMeta("s", "n", 0, 0).error(), "write_meta: rename failed: Is a directory");
    EXPECT_FALSE(fs::exists(recordings() / "s" / "meta.json.tmp"));
}

TEST_F(SessionStoreTest, ListingRules) {
    EXPECT_EQ(store.listSessions().dump(), "[]");  // no recordings directory

    ASSERT_TRUE(store.writeChunk("good", 0, {1}).ok());
    ASSERT_TRUE(store.writeMeta("good", "n1", 42, 7).ok());
    ASSERT_TRUE(store.writeChunk("corrupt", 0, {1}).ok());
    // The object is not closed, so it cannot be parsed; the session is still listed, with nulls
    // for its metadata.
    write_text(recordings() / "corrupt" / "meta.json", "{\"noteId\":\"a\"");
    ASSERT_TRUE(store.writeMeta("metaonly", "n", 1, 1).ok());
    ASSERT_TRUE(store.writeChunk("nometa", 0, {1}).ok());
    fs::create_directories(recordings() / "oddpart");
    write_text(recordings() / "oddpart" / "x.part", "");  // the stem is not checked here
    write_text(recordings() / "stray.part", "");          // a file, not a session
    fs::create_directories(tmp / "elsewhere");
    write_text(tmp / "elsewhere" / "0.part", "");
    fs::create_directory_symlink(tmp / "elsewhere", recordings() / "linked");
    // The byte 0xFF does not occur in UTF-8, and a directory with such a name is left out of the
    // list.
    fs::create_directories(recordings() / "bad\xFF" "name");
    write_text(recordings() / "bad\xFF" "name" / "0.part", "");

    auto list = store.listSessions();
    std::map<std::string, std::string> byId;
    for (const auto& e : list) byId[e["sessionId"].get<std::string>()] = e.dump();
    // Left over are good, corrupt, nometa, oddpart and linked; a directory needs a .part entry to
    // be listed, which metaonly lacks.
    EXPECT_EQ(byId.size(), 5u) << list.dump();
    // The keys keep this order with sessionId first, unlike the sorted keys of meta.json.
    EXPECT_EQ(byId["good"], R"({"sessionId":"good","noteId":"n1","durationMs":42,"startedAt":7})");
    EXPECT_EQ(byId["corrupt"], R"({"sessionId":"corrupt","noteId":null,"durationMs":null,"startedAt":null})");
    EXPECT_EQ(byId["nometa"], R"({"sessionId":"nometa","noteId":null,"durationMs":null,"startedAt":null})");
    EXPECT_TRUE(byId.count("oddpart"));
    EXPECT_TRUE(byId.count("linked"));
    EXPECT_FALSE(byId.count("metaonly"));
}

TEST_F(SessionStoreTest, DiscardRemovesEverythingAndTwiceSucceeds) {
    ASSERT_TRUE(store.writeChunk("s", 0, {1}).ok());
    ASSERT_TRUE(store.writeMeta("s", "n", 0, 0).ok());
    write_text(recordings() / "s" / "system.wav", "RIFF");
    EXPECT_TRUE(store.discard("s").ok());
    EXPECT_FALSE(fs::exists(recordings() / "s"));
    // Discarding a session that is already gone succeeds, so a caller may repeat the call.
    EXPECT_TRUE(store.discard("s").ok());
}

TEST(StoredMeta, ParseTable) {
    struct Case {
        std::string text;
        bool readable;
        std::optional<std::string> note;
        std::optional<std::uint64_t> duration;
        std::optional<std::uint64_t> started;
    };
    // Metadata may be an object or an array in the order note, duration, start. Object keys may be
    // missing or null and unknown ones are ignored, but a repeated noteId is refused; the array
    // needs exactly three entries. Numbers must be unsigned 64-bit integers, so -1, 1.0 and
    // 18446744073709551616 fail. Only whitespace may surround the value.
    const std::vector<Case> cases = {
        {R"({"durationMs":1,"noteId":"n","startedAt":2})", true, "n", 1, 2},
        {R"({})", true, {}, {}, {}},
        {R"({"noteId":null,"durationMs":null})", true, {}, {}, {}},
        {R"({"noteId":"n","extra":{"deep":[1,{"x":2}]},"extra2":1.5})", true, "n", {}, {}},
        {R"(["n",3,4])", true, "n", 3, 4},
        {R"([null,null,null])", true, {}, {}, {}},
        {R"(["n",3])", false, {}, {}, {}},
        {R"(["n",3,4,5])", false, {}, {}, {}},
        {R"({"noteId":"a","noteId":"b"})", false, {}, {}, {}},
        {R"({"noteId":1})", false, {}, {}, {}},
        {R"({"durationMs":-1})", false, {}, {}, {}},
        {R"({"durationMs":1.0})", false, {}, {}, {}},
        {R"({"durationMs":"1"})", false, {}, {}, {}},
        {R"({"startedAt":18446744073709551616})", false, {}, {}, {}},
        {R"({"noteId":"n"} x)", false, {}, {}, {}},
        {R"({"noteId":"n"}{})", false, {}, {}, {}},
        {R"({"noteId":["n"]})", false, {}, {}, {}},
        {R"("n")", false, {}, {}, {}},
        {"", false, {}, {}, {}},
        {R"({"noteId":"n")", false, {}, {}, {}},
        {" {\"noteId\":\"n\"} \n", true, "n", {}, {}},
    };
    for (const auto& c : cases) {
        auto m = parse_meta(c.text);
        ASSERT_EQ(m.has_value(), c.readable) << c.text;
        if (!m) continue;
        EXPECT_EQ(m->noteId, c.note) << c.text;
        EXPECT_EQ(m->durationMs, c.duration) << c.text;
        EXPECT_EQ(m->startedAt, c.started) << c.text;
    }
}

}  // namespace
}  // namespace tavrin::recording
