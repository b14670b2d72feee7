#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tavrin {

// Splits a byte stream into lines. A line ends at "\n"; a "\r" right before it is
// dropped too; a last line without "\n" counts once finish() is called. A line longer
// than maxLine bytes is handed on in pieces of at most maxLine bytes (cut on a UTF-8
// code point boundary where there is one), so a stream without line breaks never
// grows memory without bound and loses nothing.
class LineSplitter {
public:
    static constexpr std::size_t kMaxLine = 1 << 20;
    using Sink = std::function<void(std::string_view line)>;

    explicit LineSplitter(std::size_t maxLine = kMaxLine);

    void feed(std::string_view bytes, const Sink& sink);
    // Hands on a pending unterminated line, if any.
    void finish(const Sink& sink);

private:
    void emitPiece(const Sink& sink);
    bool overLimit() const;

    std::size_t maxLine_;
    std::string pending_;
};

// Reads fd through an 8192-byte buffer until its end (or a read error other than an
// interruption) and calls sink for every line that is valid UTF-8; other lines are
// skipped. Does not close fd.
void read_lines(int fd, const LineSplitter::Sink& sink, std::size_t maxLine = LineSplitter::kMaxLine);

}  // namespace tavrin
