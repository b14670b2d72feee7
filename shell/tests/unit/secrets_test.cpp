/*
 * Checks how the encryption key is read from secrets.json, accepted or rejected, and created anew.
 * The tests put a chosen entry, or none, at that name in a temporary directory and call
 * load_or_create_encryption_key with a stream for warnings and a known byte source instead of real
 * randomness. They then compare the returned key, the bytes on disk, the files moved aside under a
 * "secrets.json.invalid-" name, and often the warning stream. Damaged content leads to a new key,
 * while a failed read leads to an error and leaves the file alone. FlakyReader and
 * NoFreeDescriptors produce such read failures.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>

#include "shell/core/secrets.h"
#include "shell/tests/support/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// 64 lower-case hex digits, the form in which an accepted key is returned; the rejected variants
// below are cut or altered from it.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file is closed before the caller goes on.
void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A file that cannot be opened yields an empty string, just like an empty file, so a test that
// expects content also proves that the file exists.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Deterministic "random" bytes 0x00, 0x01, ... so the new key is known.
void counting_bytes(std::span<std::uint8_t> out) {
    // For 32 bytes this gives 0x01, 0x08, 0x0f and so on up to 31 * 7 + 1 = 218 (0xda), so no
    // value wraps around.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
}

// Builds the expected key from the same byte source that the tests pass to the loader, as 32 bytes
// or 64 digits.
std::string counting_key() {
    std::uint8_t bytes[32];
    counting_bytes(bytes);
    return hex_lower(bytes);
}

// Matches by name prefix because the rest of the name varies. Directory order is unspecified, so
// callers that expect more than one entry must sort what they read. The directory has to exist, or
// the iterator throws.
std::vector<fs::path> kept_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("secrets.json.invalid-", 0) == 0) out.push_back(e.path());
    return out;
}

// An empty optional means the text is rejected. White space is trimmed at the ends only, and upper
// case is folded to lower case. The rows with "g" and with an inner space still have 64 characters
// (32 + 1 + 31 for the space), so they fail on the character and not on the length.
TEST(EncryptionKey, AcceptanceTable) {
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    struct Case {
        std::string raw;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {kKey, kKey},
        {upper, kKey},
        {upper + "\n", kKey},
        {" \t" + kKey + "\r\n", kKey},
        {"\u3000" + kKey + "\u00a0", kKey},  // Unicode white space is trimmed too
        {std::string(64, '0'), std::nullopt},
        {std::string(64, 'F'), std::string(64, 'f')},
        {kKey.substr(0, 63), std::nullopt},
        {kKey + "0", std::nullopt},
        {"g" + kKey.substr(1), std::nullopt},
        {kKey.substr(0, 32) + " " + kKey.substr(33), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(accept_encryption_key(c.raw), c.key) << c.raw;
}

// 0x00 and 0x0f show that the leading zero is kept; without it the digit count would depend on the
// values.
TEST(EncryptionKey, HexIsLowerCaseTwoDigitsPerByte) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_lower(bytes), "000fa0ff");
}

// The escaped line break is part of the JSON string, so the key needs both trimming and
// lower-casing. That happens only to the returned value: the file keeps its spelling and its other
// entry.
TEST(EncryptionKey, ValidUpperCaseKeyWithNewlineIsUsedAndFileUntouched) {
    TempDir tmp;
    const std::string text = "{\"encryption_key\": \"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF\\n\", "
                             "\"other\": 1}\n";
    write_bytes(tmp / "secrets.json", text);
    // The time stamp catches a rewrite with identical bytes, which comparing the content alone
    // would miss.
    const auto before = fs::last_write_time(tmp / "secrets.json");
    std::ostringstream err;
    int randomCalls = 0;
    const std::string key = load_or_create_encryption_key(tmp.path(), err, [&](std::span<std::uint8_t> out) {
                                ++randomCalls;
                                counting_bytes(out);
                            }).value();
    EXPECT_EQ(key, kKey);
    EXPECT_EQ(read_bytes(tmp / "secrets.json"), text);
    EXPECT_EQ(fs::last_write_time(tmp / "secrets.json"), before);
    EXPECT_EQ(randomCalls, 0);
    EXPECT_EQ(err.str(), "");
}

// "nested" does not exist yet, so the loader has to create the directory as well. The second call
// passes a byte source that fails the test when called, which proves that the key came from the
// file.
TEST(EncryptionKey, MissingFileGetsANewKeyInExactCompactFormWithMode0600) {
    TempDir tmp;
    std::ostringstream err;
    const std::string key = load_or_create_encryption_key(tmp / "nested", err, counting_bytes).value();
    EXPECT_EQ(key, counting_key());
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(read_bytes(tmp / "nested" / "secrets.json"), "{\"encryption_key\":\"" + key + "\"}");
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "nested" / "secrets.json").c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner and nothing for
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(kept_files(tmp / "nested").empty());
    EXPECT_EQ(err.str(), "");
    // The next start reads the same key back.
    EXPECT_EQ(load_or_create_encryption_key(tmp / "nested", err, [](std::span<std::uint8_t>) { FAIL(); }).value(), key);
}

// Covers keys of the wrong form, a value that is not a string, text that is not JSON, and JSON
// that is not an object. The old bytes must survive whole in the kept file, including extra
// entries such as "keep", while the new file holds the key alone.
TEST(EncryptionKey, RejectedFileIsKeptAsideAndReplaced) {
    const std::string cases[] = {
        "{\"encryption_key\":\"" + std::string(64, '0') + "\"}",
        "{\"encryption_key\":\"" + kKey.substr(0, 63) + "\"}",
        "{\"encryption_key\":\"g" + kKey.substr(1) + "\",\"keep\":true}",
        "{\"encryption_key\":42}",
        "not json at all",
        "[\"" + kKey + "\"]",
    };
    for (const auto& old : cases) {
        TempDir tmp;
        write_bytes(tmp / "secrets.json", old);
        std::ostringstream err;
        const std::string key = load_or_create_encryption_key(tmp.path(), err, counting_bytes).value();
        EXPECT_EQ(key, counting_key()) << old;
        EXPECT_EQ(read_bytes(tmp / "secrets.json"), "{\"encryption_key\":\"" + key + "\"}") << old;
        const auto kept = kept_files(tmp.path());
        // Has to stop the test on failure, since kept[0] is read next.
        ASSERT_EQ(kept.size(), 1u) << old;
        EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex(R"(secrets\.json\.invalid-\d{13})")))
            << kept[0];
        EXPECT_EQ(read_bytes(kept[0]), old);
        EXPECT_EQ(err.str().find(key), std::string::npos) << "the key must never be logged";
    }
}

// An empty file holds nothing worth keeping, so unlike other unusable content it leaves no file
// behind under the invalid name.
TEST(EncryptionKey, EmptyFileIsSimplyReplaced) {
    TempDir tmp;
    write_bytes(tmp / "secrets.json", "");
    std::ostringstream err;
    const std::string key = load_or_create_encryption_key(tmp.path(), err, counting_bytes).value();
    EXPECT_EQ(read_bytes(tmp / "secrets.json"), "{\"encryption_key\":\"" + key + "\"}");
    EXPECT_TRUE(kept_files(tmp.path()).empty());
}

// The two calls run back to back, so the second kept file must get a name of its own even when
// hardly any time has passed, or it would replace the first.
TEST(EncryptionKey, TwoDamagedFilesInARowAreBothKept) {
    TempDir tmp;
    std::ostringstream err;
    write_bytes(tmp / "secrets.json", "first damaged");
    (void)load_or_create_encryption_key(tmp.path(), err, counting_bytes);
    write_bytes(tmp / "secrets.json", "second damaged");
    (void)load_or_create_encryption_key(tmp.path(), err, counting_bytes);
    std::vector<std::string> contents;
    for (const auto& p : kept_files(tmp.path())) contents.push_back(read_bytes(p));
    // Puts the contents in a fixed order, as the directory listing promises none.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first damaged", "second damaged"}));
}

// Failing to store a new key is not an error for the caller: the key is still returned and the
// problem goes to the stream as one prefixed warning. Only the start of the text is compared,
// since the reason after it comes from the failure.
TEST(EncryptionKey, UnwritableLocationWarnsAndStillAnswersAKey) {
    TempDir tmp;
    // A regular file where the directory should be: nothing can be created below it.
    write_bytes(tmp / "blocker", "x");
    std::ostringstream err;
    const std::string key = load_or_create_encryption_key(tmp / "blocker", err, counting_bytes).value();
    EXPECT_EQ(key, counting_key());
    EXPECT_EQ(err.str().rfind("[tavrin-desktop] WARNING: could not persist encryption key: ", 0), 0u) << err.str();
    EXPECT_EQ(err.str().back(), '\n');
    EXPECT_EQ(err.str().find(key), std::string::npos);
}

TEST(EncryptionKey, UnreadableEntryIsKeptNotOverwritten) {
    TempDir tmp;
    // A directory in the place of the file cannot be read as text: it is moved aside
    // with its content, never deleted.
    fs::create_directories(tmp / "secrets.json");
    write_bytes(tmp / "secrets.json" / "inside", "precious");
    std::ostringstream err;
    const std::string key = load_or_create_encryption_key(tmp.path(), err, counting_bytes).value();
    // A regular file now stands where the directory was, so the entry was moved away before the
    // new key was written.
    EXPECT_EQ(read_bytes(tmp / "secrets.json"), "{\"encryption_key\":\"" + key + "\"}");
    const auto kept = kept_files(tmp.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_bytes(kept[0] / "inside"), "precious");
}

// A read that fails with an I/O error a given number of times, then reads the file.
struct FlakyReader {
    // Number of leading calls that fail; with 2, calls one and two fail and the third reads the
    // file.
    int failures;
    // Counts successful calls too, so tests can check the total number of attempts.
    int calls = 0;
    KeyFileRead operator()(const fs::path& p) {
        if (++calls <= failures) return {KeyFileRead::Outcome::IoError, {}, std::strerror(EIO)};
        return read_key_file(p);
    }
};

// An I/O error says nothing about the content, so the loader tries again and finally returns an
// error instead of making a key. With three attempts allowed, two failures still end in the old
// key, while three or more do not.
TEST(EncryptionKey, ReadErrorsAreRetriedAndNeverReplaceTheKey) {
    const std::string text = "{\"encryption_key\":\"" + kKey + "\"}";
    struct Case {
        int failures;
        bool keyRead;  // false: every attempt failed
    };
    for (const Case c : {Case{1, true}, Case{2, true}, Case{3, false}, Case{10, false}}) {
        TempDir tmp;
        write_bytes(tmp / "secrets.json", text);
        std::ostringstream err;
        FlakyReader reader{c.failures};
        int randomCalls = 0;
        // The reader is passed through std::ref so that its count can be checked afterwards; a
        // copy would keep a count of its own.
        const auto key = load_or_create_encryption_key(
            tmp.path(), err, [&](std::span<std::uint8_t> out) {
                ++randomCalls;
                counting_bytes(out);
            },
            KeyFileOptions{std::ref(reader), 3, std::chrono::milliseconds(1)});
        if (c.keyRead) {
            ASSERT_TRUE(key.ok()) << c.failures;
            EXPECT_EQ(key.value(), kKey);
        } else {
            ASSERT_FALSE(key.ok()) << c.failures;
            EXPECT_EQ(key.error(), "read secrets.json: Input/output error");
        }
        // One failure gives min(1 + 1, 3) = 2 calls, and ten failures stop at 3.
        EXPECT_EQ(reader.calls, std::min(c.failures + 1, 3)) << c.failures;
        EXPECT_EQ(randomCalls, 0) << "no new key is made while the old one may be fine";
        EXPECT_EQ(read_bytes(tmp / "secrets.json"), text) << c.failures;
        EXPECT_TRUE(kept_files(tmp.path()).empty()) << c.failures;
    }
}

// Lowers the limit of open files so that the next open fails with EMFILE, a real
// read error of an intact file; restores it on destruction.
class NoFreeDescriptors {
public:
    // Duplicates descriptor 0 until dup fails, which takes up the free numbers below the limit.
    // Descriptor 0 must be open for this to work.
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        // Only the soft limit drops, so the destructor may raise it again without privileges. The
        // low value also keeps the loop short.
        low.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::dup(0)) >= 0;) held_.push_back(fd);
    }
    ~NoFreeDescriptors() {
        for (int fd : held_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> held_;
};

TEST(EncryptionKey, IntactFileThatCannotBeOpenedIsLeftInPlace) {
    TempDir tmp;
    const std::string text = "{\"encryption_key\":\"" + kKey + "\"}";
    write_bytes(tmp / "secrets.json", text);
    std::ostringstream err;
    // Declared outside the block so that the result outlives the descriptor shortage; the checks
    // below need to open files again.
    Result<std::string> key = Error{""};
    {
        NoFreeDescriptors full;
        key = load_or_create_encryption_key(tmp.path(), err, counting_bytes,
                                            KeyFileOptions{{}, 2, std::chrono::milliseconds(1)});
    }
    ASSERT_FALSE(key.ok()) << "a new key would lock the server out of data sealed with the old one";
    EXPECT_EQ(key.error(), "read secrets.json: Too many open files");
    EXPECT_EQ(read_bytes(tmp / "secrets.json"), text);
    EXPECT_TRUE(kept_files(tmp.path()).empty());
    // Once the file can be read again the same key comes back.
    EXPECT_EQ(load_or_create_encryption_key(tmp.path(), err, counting_bytes).value(), kKey);
}

// The target is never created, so a check that follows the link would report that nothing is
// there. The link itself must be moved aside, and the new key must land in a real file.
TEST(EncryptionKey, DanglingLinkIsKeptAsideLikeOtherNonFiles) {
    TempDir tmp;
    fs::create_symlink(tmp / "gone", tmp / "secrets.json");
    std::ostringstream err;
    const std::string key = load_or_create_encryption_key(tmp.path(), err, counting_bytes).value();
    EXPECT_EQ(read_bytes(tmp / "secrets.json"), "{\"encryption_key\":\"" + key + "\"}");
    const auto kept = kept_files(tmp.path());
    ASSERT_EQ(kept.size(), 1u);
    // is_symlink looks at the entry and not at its target, so it holds for a dangling link as
    // well.
    EXPECT_TRUE(fs::is_symlink(kept[0]));
}

}  // namespace
}  // namespace tavrin
