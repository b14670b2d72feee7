/*
 * Checks the small helper commands: setting the window title, reading HTML from the clipboard and
 * turning an image file into a data URL. The fixture registers the real commands against a fake
 * host and a fake clipboard, and invoke() sends a call through the command table and returns its
 * answer. The text and file functions behind the commands are also called directly, where a table
 * of inputs or a smaller size limit is easier to use. File cases use real files, links and FIFOs
 * in a TempDir, because the outcome depends on what the system reports about them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "shell/core/commands.h"
#include "shell/core/helpers.h"
#include "shell/core/task_pool.h"
#include "shell/platform/clipboard.h"
#include "shell/tests/support/fake_host.h"
#include "shell/tests/support/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeHost;
using testing::TempDir;

// The stream is a temporary that closes at the end of the statement, so the bytes are on file
// before the caller reads them.
void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A file of size bytes that takes no disk space.
void sparse_file(const fs::path& p, std::uint64_t size) {
    // Extending an empty file with ftruncate leaves a hole that reads back as zero bytes. The
    // function returns void because the ASSERT macros need that; a failure here ends this function
    // but not the calling test.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

class FakeClipboard : public Clipboard {
public:
    // Stays in place for every read until a test replaces it. The starting value is a successful
    // read of empty text, not an error.
    Result<std::string> next = std::string();
    Result<std::string> readHtml() override { return next; }
};

class HelperCommandTest : public ::testing::Test {
protected:
    void SetUp() override { register_helper_commands(table, host, &clipboard); }

    // The responder writes to locals of this function by reference, so it works only for commands
    // that answer before dispatch returns. A command that ran as a pool task could answer after
    // those locals are gone.
    Answer invoke(const std::string& command, json args = json::object(), const std::string& label = "main") {
        Answer got = Answer::fail("no answer");
        int answers = 0;
        table.dispatch(Invocation{command, std::move(args), label}, [&](Answer a) {
            got = std::move(a);
            ++answers;
        });
        EXPECT_EQ(answers, 1);
        return got;
    }

    // The commands are registered with the host and the clipboard's address, so both are declared
    // before the table and are destroyed after it.
    FakeHost host;
    FakeClipboard clipboard;
    TaskPool pool{1};
    CommandTable table{pool};
};

TEST_F(HelperCommandTest, WindowTitleGoesToMainFromAnyWindow) {
    EXPECT_EQ(invoke("set_window_title", {{"title", "Meeting notes"}}).value, nullptr);
    EXPECT_EQ(invoke("set_window_title", {{"title", ""}}, "popout-3").value, nullptr);
    EXPECT_EQ(host.titles(), (std::vector<std::string>{"Meeting notes \u2014 Tavrin", "Tavrin"}));
    EXPECT_EQ(invoke("set_window_title").error,
              "invalid args `title` for command `set_window_title`: missing required key");
    // Without a main window the command still succeeds, but no title is recorded and the count
    // stays at 2.
    host.setWindows({"popout-3"});
    EXPECT_EQ(invoke("set_window_title", {{"title", "x"}}).kind, Answer::Kind::Json);
    EXPECT_EQ(host.titles().size(), 2u);
}

TEST_F(HelperCommandTest, ClipboardAnswersTheCleanedHtmlOrTheError) {
    clipboard.next = std::string("\xEF\xBB\xBFVersion:0.9\r\nStartHTML:000\r\n<html><b>x</b></html>\r\n\r\n");
    EXPECT_EQ(invoke("read_clipboard_html").value, "<html><b>x</b></html>");
    clipboard.next = std::string();
    EXPECT_EQ(invoke("read_clipboard_html").value, "");
    clipboard.next = Error{"clipboard unavailable"};
    EXPECT_EQ(invoke("read_clipboard_html").error, "clipboard unavailable");
}

// Everything before the first "<" is dropped, and without one the result is empty. At the end only
// CR and LF are trimmed, so the space in "<b>x</b> " stays. An invalid UTF-8 byte inside the
// markup becomes U+FFFD (EF BF BD), while a byte order mark there is kept.
TEST(ClipboardCleaning, Table) {
    const struct {
        std::string raw;
        std::string clean;
    } cases[] = {
        {"", ""},
        {"no markup at all\r\n", ""},
        {"<p>a</p>", "<p>a</p>"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF<p>a</p>\n", "<p>a</p>"},
        {"Version:0.9\r\nStartHTML:0000000105\r\n<html>\r\n<body>x</body>\r\n</html>\r\n\n\r",
         "<html>\r\n<body>x</body>\r\n</html>"},
        {"head\xFF<i>\xC3</i>\r\n", "<i>\xEF\xBF\xBD</i>"},
        {"a\xEF\xBB\xBF<b>x</b> \n", "<b>x</b> "},
        {"<b>\xEF\xBB\xBF</b>", "<b>\xEF\xBB\xBF</b>"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_clipboard_html(c.raw), c.clean) << c.raw;
}

TEST(Base64, StandardAlphabetWithPadding) {
    const struct {
        // The bytes FB FF BF split into the 6-bit values 62, 63, 62, 63 and so cover both "+" and
        // "/". The two NUL bytes need an explicit length, or the string would be empty.
        std::string in, out;
    } cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},      {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"\xFB\xFF\xBF", "+/+/"}, {std::string("\0\0", 2), "AAA="}};
    for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out);
}

TEST(ImageFile, ExtensionTableIgnoresAsciiCase) {
    const struct {
        const char* ext;
        const char* mime;
    } cases[] = {{"png", "image/png"},   {"JPG", "image/jpeg"},  {"jpeg", "image/jpeg"}, {"Gif", "image/gif"},
                 {"webp", "image/webp"}, {"bmp", "image/bmp"},   {"tif", "image/tiff"},  {"TIFF", "image/tiff"},
                 {"svg", "image/svg+xml"}};
    for (const auto& c : cases) EXPECT_EQ(image_media_type(c.ext), c.mime) << c.ext;
    for (const char* no : {"", "txt", "pngx", "jpe", "svgz", "ico", "p ng"}) EXPECT_EQ(image_media_type(no), std::nullopt);

    // The extension follows the last dot of the last path component, ignoring a trailing slash or
    // "/.". A name whose only dot is its first character has none, so ".png" gives nothing while
    // "..png" gives png.
    const struct {
        const char* path;
        const char* ext;
    } names[] = {{"/a/b.png", "png"}, {"b.tar.JPG", "JPG"}, {"/a/.png", ""},  {"/a/b", ""},     {"/a.b/c", ""},
                 {"/a/b.", ""},       {"/a/x.png/", "png"}, {"..", ""},       {"/a/..png", "png"}, {"/x.gif/.", "gif"}};
    for (const auto& n : names) EXPECT_EQ(file_extension(n.path), n.ext) << n.path;
    EXPECT_EQ(file_extension("/a/b.\xFF"), "");
}

TEST_F(HelperCommandTest, ImageFilesBecomeDataUrls) {
    TempDir tmp;
    write_bytes(tmp / "photo.JPG", "\xFF\xD8\xFF\xE0jpeg");
    const Answer a = invoke("read_local_image_file", {{"path", (tmp / "photo.JPG").string()}});
    EXPECT_EQ(a.value, "data:image/jpeg;base64," + base64_encode("\xFF\xD8\xFF\xE0jpeg"));
    write_bytes(tmp / "i.svg", "<svg/>");
    EXPECT_EQ(invoke("read_local_image_file", {{"path", (tmp / "i.svg").string()}}).value,
              "data:image/svg+xml;base64,PHN2Zy8+");
    // Links are followed.
    fs::create_symlink(tmp / "i.svg", tmp / "link.png");
    // The media type comes from the name that was asked for, not from the link's target or the
    // content: the same SVG bytes are now labelled image/png.
    EXPECT_EQ(invoke("read_local_image_file", {{"path", (tmp / "link.png").string()}}).value,
              "data:image/png;base64,PHN2Zy8+");
}

TEST_F(HelperCommandTest, ImageFileRejectionsInOrder) {
    TempDir tmp;
    fs::create_directories(tmp / "dir.png");
    write_bytes(tmp / "real.txt", "text");
    const struct {
        fs::path path;
        std::string error;
    } cases[] = {
        {tmp / "a.txt", "unsupported image ext: txt"},  // missing, but the name decides first
        {tmp / "real.txt", "unsupported image ext: txt"},
        {tmp / "noext", "unsupported image ext: "},
        {tmp / "a.png", "stat failed: No such file or directory"},
        {tmp / "dir.png", "not a file"},
        {"/dev/null.png", "stat failed: No such file or directory"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(invoke("read_local_image_file", {{"path", c.path.string()}}).error, c.error) << c.path;
}

TEST(ImageFile, SizeLimitIsInclusive) {
    TempDir tmp;
    sparse_file(tmp / "exact.png", kMaxImageBytes);
    sparse_file(tmp / "over.png", kMaxImageBytes + 1);
    auto exact = read_local_image_file((tmp / "exact.png").string());
    ASSERT_TRUE(exact) << exact.error();
    const std::string prefix = "data:image/png;base64,";
    // Base64 writes 4 characters for every 3 bytes or part of them, and adding 2 before the
    // division rounds up: 4 bytes give (4+2)/3*4 = 8 characters. Zero bytes encode as "A", which
    // is why the data starts with a run of them.
    EXPECT_EQ(exact->size(), prefix.size() + (kMaxImageBytes + 2) / 3 * 4);
    EXPECT_EQ(exact->substr(0, prefix.size() + 8), prefix + "AAAAAAAA");
    auto over = read_local_image_file((tmp / "over.png").string());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "file too large (>64MB)");
}

TEST(ImageFile, ReadsOnlyRegularFilesUpToTheLimit) {
    // The limit is a parameter so the boundary is cheap to test; a device behind a
    // link is never read (it would never end).
    TempDir tmp;
    write_bytes(tmp / "small.gif", "GIF89a");
    // "GIF89a" is 6 bytes long, so a limit of 6 accepts it and 5 refuses it. The message names
    // 64MB whatever limit is passed.
    EXPECT_EQ(read_local_image_file((tmp / "small.gif").string(), 6).value(), "data:image/gif;base64,R0lGODlh");
    EXPECT_EQ(read_local_image_file((tmp / "small.gif").string(), 5).error(), "file too large (>64MB)");
    fs::create_symlink("/dev/zero", tmp / "zero.png");
    EXPECT_EQ(read_local_image_file((tmp / "zero.png").string()).error(), "not a file");
}

// Nothing writes to this FIFO, so an ordinary open for reading would wait. The image extension
// gets it past the name check, which leaves the file type to refuse it.
TEST(ImageFile, AFifoNamedLikeAnImageAnswersAtOnce) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "x.png").c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    auto r = read_local_image_file((tmp / "x.png").string());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "not a file");
}

}  // namespace
}  // namespace tavrin
