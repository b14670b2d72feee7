#include "shell/core/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shell/core/json_util.h"

namespace tavrin {

namespace {

constexpr std::size_t kReadBuffer = 8192;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

LineSplitter::LineSplitter(std::size_t maxLine) : maxLine_(maxLine < 4 ? 4 : maxLine) {}

void LineSplitter::emitPiece(const Sink& sink) {
    // Cut before a code point that would not fit whole, so valid text stays valid.
    std::size_t cut = maxLine_;
    if (is_continuation(pending_[cut])) {
        std::size_t lead = cut;
        while (lead > 0 && cut - lead < 3 && is_continuation(pending_[lead])) --lead;
        if (lead > 0 && !is_continuation(pending_[lead])) cut = lead;
    }
    sink(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
}

bool LineSplitter::overLimit() const {
    // A trailing "\r" may still turn out to end the line, so it does not count yet.
    const std::size_t effective = pending_.size() - (!pending_.empty() && pending_.back() == '\r' ? 1 : 0);
    return effective > maxLine_;
}

void LineSplitter::feed(std::string_view bytes, const Sink& sink) {
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        const std::string_view part = bytes.substr(0, nl);
        // The pending line never holds more than its cap plus a possible "\r" and one
        // byte, however much arrives at once.
        const std::size_t take = std::min(part.size(), maxLine_ + 2 - pending_.size());
        pending_.append(part.substr(0, take));
        bytes.remove_prefix(take);
        if (take == part.size() && nl != std::string_view::npos) {
            bytes.remove_prefix(1);
            if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
            while (pending_.size() > maxLine_) emitPiece(sink);
            sink(pending_);
            pending_.clear();
            continue;
        }
        while (overLimit()) emitPiece(sink);
    }
}

void LineSplitter::finish(const Sink& sink) {
    while (pending_.size() > maxLine_) emitPiece(sink);
    if (!pending_.empty()) sink(pending_);
    pending_.clear();
}

void read_lines(int fd, const LineSplitter::Sink& sink, std::size_t maxLine) {
    LineSplitter splitter(maxLine);
    const LineSplitter::Sink valid = [&sink](std::string_view line) {
        if (is_valid_utf8(line)) sink(line);
    };
    char buf[kReadBuffer];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The end of the pipe and a failing pipe both end the stream: nothing more
        // can come, and retrying a failing read would only spin.
        if (n <= 0) break;
        splitter.feed(std::string_view(buf, static_cast<std::size_t>(n)), valid);
    }
    splitter.finish(valid);
}

}  // namespace tavrin
