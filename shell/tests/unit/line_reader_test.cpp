#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "shell/core/line_reader.h"

namespace tavrin {
namespace {

using Lines = std::vector<std::string>;

// Feeds input in pieces of chunk bytes, then finishes.
Lines split(const std::string& input, std::size_t chunk, std::size_t maxLine = LineSplitter::kMaxLine) {
    Lines lines;
    LineSplitter splitter(maxLine);
    const LineSplitter::Sink sink = [&](std::string_view l) { lines.emplace_back(l); };
    for (std::size_t i = 0; i < input.size(); i += chunk) splitter.feed(std::string_view(input).substr(i, chunk), sink);
    splitter.finish(sink);
    return lines;
}

// Writes input into a pipe from another thread and reads it back with read_lines.
Lines through_pipe(const std::string& input, std::size_t maxLine = LineSplitter::kMaxLine) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread writer([&] {
        std::string_view rest(input);
        while (!rest.empty()) {
            const ssize_t n = ::write(fds[1], rest.data(), std::min<std::size_t>(rest.size(), 5000));
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fds[1]);
    });
    Lines lines;
    read_lines(fds[0], [&](std::string_view l) { lines.emplace_back(l); }, maxLine);
    writer.join();
    ::close(fds[0]);
    return lines;
}

TEST(LineSplitter, Table) {
    struct Case {
        std::string input;
        Lines lines;
    };
    const Case cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"crlf\r\nnext\r\n", {"crlf", "next"}},
        {"last without newline", {"last without newline"}},
        {"a\n\nb", {"a", "", "b"}},
        {"inner\rcr\n", {"inner\rcr"}},
        {"cr at end\r", {"cr at end\r"}},  // no "\n" follows: the "\r" is text
        {"", {}},
    };
    for (const auto& c : cases)
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{8192}})
            EXPECT_EQ(split(c.input, chunk), c.lines) << c.input << " chunk " << chunk;
}

TEST(LineSplitter, LongLinesAreSplitAtTheCapAndNothingIsLost) {
    // Cap 10: a 25-byte line arrives as 10 + 10 + 5.
    EXPECT_EQ(split(std::string(25, 'x') + "\nafter\n", 4, 10),
              (Lines{std::string(10, 'x'), std::string(10, 'x'), std::string(5, 'x'), "after"}));
    // Exactly at the cap (also with "\r\n" around the boundary) is one line.
    EXPECT_EQ(split(std::string(10, 'y') + "\r\n", 1, 10), (Lines{std::string(10, 'y')}));
    EXPECT_EQ(split(std::string(10, 'y') + "\n", 1, 10), (Lines{std::string(10, 'y')}));
    // A cut never splits a code point: "é" (2 bytes) at the cap moves to the next piece.
    EXPECT_EQ(split("abcdefghi\xC3\xA9z\n", 2, 10), (Lines{"abcdefghi", "\xC3\xA9z"}));
}

TEST(ReadLines, SkipsInvalidUtf8LinesAndKeepsReading) {
    EXPECT_EQ(through_pipe("good\nbad \xFF byte\n\xE4\xB8\xAD\xE6\x96\x87\ntrailing"),
              (Lines{"good", "\xE4\xB8\xAD\xE6\x96\x87", "trailing"}));
}

TEST(ReadLines, LinesAcrossTheReadBufferBoundary) {
    // The first line ends a few bytes before 8192, the second crosses it, a CRLF pair
    // is split by the boundary.
    const std::string first(8190, 'a');
    const std::string second(300, 'b');
    const std::string third(8192 * 2 - 1 - (first.size() + 1 + second.size() + 1), 'c');
    const std::string input = first + "\n" + second + "\n" + third + "\r\n" + "tail";
    ASSERT_EQ(input[8192 * 2 - 1], '\r');
    ASSERT_EQ(input[8192 * 2], '\n');
    const Lines expected{first, second, third, "tail"};
    EXPECT_EQ(split(input, 8192), expected);
    EXPECT_EQ(through_pipe(input), expected);
}

TEST(ReadLines, AGiantLineWithoutNewlineIsRelayedInOneMebibytePieces) {
    const std::size_t cap = LineSplitter::kMaxLine;
    const std::string input = std::string(cap * 3 + 17, 'z') + "\nend\n";
    const Lines lines = through_pipe(input);
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i].size(), cap);
    EXPECT_EQ(lines[3], std::string(17, 'z'));
    EXPECT_EQ(lines[4], "end");
}

}  // namespace
}  // namespace tavrin
