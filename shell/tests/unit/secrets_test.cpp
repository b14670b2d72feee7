#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "shell/core/secrets.h"
#include "shell/tests/support/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Deterministic "random" bytes 0x00, 0x01, ... so the new key is known.
void counting_bytes(std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
}

std::string counting_key() {
    std::uint8_t bytes[32];
    counting_bytes(bytes);
    return hex_lower(bytes);
}

std::vector<fs::path> kept_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("secrets.json.invalid-", 0) == 0) out.push_back(e.path());
    return out;
}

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

TEST(EncryptionKey, HexIsLowerCaseTwoDigitsPerByte) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_lower(bytes), "000fa0ff");
}

TEST(EncryptionKey, ValidUpperCaseKeyWithNewlineIsUsedAndFileUntouched) {
    TempDir tmp;
    const std::string text = "{\"encryption_key\": \"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF\\n\", "
                             "\"other\": 1}\n";
    write_bytes(tmp / "secrets.json", text);
    const auto before = fs::last_write_time(tmp / "secrets.json");
    std::ostringstream err;
    int randomCalls = 0;
    const std::string key = load_or_create_encryption_key(tmp.path(), err, [&](std::span<std::uint8_t> out) {
        ++randomCalls;
        counting_bytes(out);
    });
    EXPECT_EQ(key, kKey);
    EXPECT_EQ(read_bytes(tmp / "secrets.json"), text);
    EXPECT_EQ(fs::last_write_time(tmp / "secrets.json"), before);
    EXPECT_EQ(randomCalls, 0);
    EXPECT_EQ(err.str(), "");
}

TEST(EncryptionKey, MissingFileGetsANewKeyInExactCompactFormWithMode0600) {
    TempDir tmp;
    std::ostringstream err;
    const std::string key = load_or_create_encryption_key(tmp / "nested", err, counting_bytes);
    EXPECT_EQ(key, counting_key());
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(read_bytes(tmp / "nested" / "secrets.json"), "{\"encryption_key\":\"" + key + "\"}");
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "nested" / "secrets.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(kept_files(tmp / "nested").empty());
    EXPECT_EQ(err.str(), "");
    // The next start reads the same key back.
    EXPECT_EQ(load_or_create_encryption_key(tmp / "nested", err, [](std::span<std::uint8_t>) { FAIL(); }), key);
}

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
        const std::string key = load_or_create_encryption_key(tmp.path(), err, counting_bytes);
        EXPECT_EQ(key, counting_key()) << old;
        EXPECT_EQ(read_bytes(tmp / "secrets.json"), "{\"encryption_key\":\"" + key + "\"}") << old;
        const auto kept = kept_files(tmp.path());
        ASSERT_EQ(kept.size(), 1u) << old;
        EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex(R"(secrets\.json\.invalid-\d{13})")))
            << kept[0];
        EXPECT_EQ(read_bytes(kept[0]), old);
        EXPECT_EQ(err.str().find(key), std::string::npos) << "the key must never be logged";
    }
}

TEST(EncryptionKey, EmptyFileIsSimplyReplaced) {
    TempDir tmp;
    write_bytes(tmp / "secrets.json", "");
    std::ostringstream err;
    const std::string key = load_or_create_encryption_key(tmp.path(), err, counting_bytes);
    EXPECT_EQ(read_bytes(tmp / "secrets.json"), "{\"encryption_key\":\"" + key + "\"}");
    EXPECT_TRUE(kept_files(tmp.path()).empty());
}

TEST(EncryptionKey, TwoDamagedFilesInARowAreBothKept) {
    TempDir tmp;
    std::ostringstream err;
    write_bytes(tmp / "secrets.json", "first damaged");
    (void)load_or_create_encryption_key(tmp.path(), err, counting_bytes);
    write_bytes(tmp / "secrets.json", "second damaged");
    (void)load_or_create_encryption_key(tmp.path(), err, counting_bytes);
    std::vector<std::string> contents;
    for (const auto& p : kept_files(tmp.path())) contents.push_back(read_bytes(p));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first damaged", "second damaged"}));
}

TEST(EncryptionKey, UnwritableLocationWarnsAndStillAnswersAKey) {
    TempDir tmp;
    // A regular file where the directory should be: nothing can be created below it.
    write_bytes(tmp / "blocker", "x");
    std::ostringstream err;
    const std::string key = load_or_create_encryption_key(tmp / "blocker", err, counting_bytes);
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
    const std::string key = load_or_create_encryption_key(tmp.path(), err, counting_bytes);
    EXPECT_EQ(read_bytes(tmp / "secrets.json"), "{\"encryption_key\":\"" + key + "\"}");
    const auto kept = kept_files(tmp.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_bytes(kept[0] / "inside"), "precious");
}

}  // namespace
}  // namespace tavrin
