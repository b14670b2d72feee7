/*
 * Converts DNS messages between wire bytes and DnsMessage, including compressed names and the
 * class bits that multicast DNS reuses as flags. Decoding runs a bounds-checked Reader over the
 * packet: header counts first, then questions, then the three record sections, stopping at the
 * first error. Encoding mirrors that order with a Writer that remembers where each name suffix was
 * written so later names can point to it. DnsName keeps labels as raw bytes and compares them
 * ignoring ASCII case; dots and backslashes are escaped only in its text forms.
 */
#include "shell/core/lan/dns_message.h"

#include <algorithm>
#include <map>

namespace tavrin::lan {

namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first because std::equal reads as many characters from b as a has.
bool label_equals(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// A dot inside a label gets a backslash, so it cannot be mistaken for the separator between
// labels.
std::string escaped(const std::string& label, bool lower) {
    std::string out;
    out.reserve(label.size());
    for (char c : label) {
        if (c == '.' || c == '\\') out.push_back('\\');
        out.push_back(lower ? ascii_lower(c) : c);
    }
    return out;
}

// Reads a message with explicit bounds; every failure is reported, never thrown.
class Reader {
public:
    // Holds a view, not a copy: the packet must outlive the reader. pos_ never passes the end,
    // which keeps the subtraction in remaining() from wrapping.
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }

    // Like the wider reads below, this leaves the position where it was when too few bytes remain.
    bool u8(std::uint8_t& out) {
        if (remaining() < 1) return false;
        out = data_[pos_++];
        return true;
    }
    bool u16(std::uint16_t& out) {
        if (remaining() < 2) return false;
        out = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t& out) {
        if (remaining() < 4) return false;
        out = (std::uint32_t{data_[pos_]} << 24) | (std::uint32_t{data_[pos_ + 1]} << 16) |
              (std::uint32_t{data_[pos_ + 2]} << 8) | std::uint32_t{data_[pos_ + 3]};
        pos_ += 4;
        return true;
    }
    // Does no checking of its own; read_record compares rdlength with remaining() before calling
    // it.
    std::span<const std::uint8_t> slice(std::size_t from, std::size_t to) const {
        return data_.subspan(from, to - from);
    }
    bool skip(std::size_t n) {
        if (remaining() < n) return false;
        pos_ += n;
        return true;
    }

    // Reads a possibly compressed name starting at the current position. Each
    // compression pointer must point before the start of the labels read so far, so
    // the walk strictly moves backwards and always ends.
    std::optional<DecodeError> name(DnsName& out) {
        std::vector<std::string> labels;
        // Counts the length of the uncompressed name, one length byte per label plus the root:
        // "example.local" is 1 + 8 + 6 = 15. Labels reached through pointers count too, which
        // bounds how much a small packet can expand.
        std::size_t wire = 1;  // the root label
        std::size_t at = pos_;
        std::size_t lowest = pos_;  // start of the current run of labels
        std::optional<std::size_t> resume;
        for (;;) {
            if (at >= data_.size()) return DecodeError::Truncated;
            const std::uint8_t len = data_[at];
            // Two set top bits mark a pointer; the other 14 bits are an offset from the start of
            // the message. C0 0C points to offset 12.
            if ((len & 0xC0) == 0xC0) {
                if (at + 1 >= data_.size()) return DecodeError::Truncated;
                const std::size_t target = (std::size_t{len & 0x3Fu} << 8) | data_[at + 1];
                // Offsets below 12 lie in the message header, where no name can start.
                if (target >= lowest || target < 12) return DecodeError::BadPointer;
                // Only the first jump sets this: in the message the name ends right after its
                // first pointer, however many more are followed.
                if (!resume) resume = at + 2;
                at = lowest = target;
                continue;
            }
            // The remaining two top-bit patterns are neither a plain label nor a pointer.
            if ((len & 0xC0) != 0) return DecodeError::BadLabel;
            if (len == 0) {
                // The position moves only once the whole name has been read, so a failed name
                // leaves it unchanged.
                pos_ = resume ? *resume : at + 1;
                out = DnsName(std::move(labels));
                return std::nullopt;
            }
            wire += std::size_t{len} + 1;
            if (wire > kMaxNameWireLength) return DecodeError::NameTooLong;
            if (at + 1 + len > data_.size()) return DecodeError::Truncated;
            labels.emplace_back(reinterpret_cast<const char*>(data_.data() + at + 1), len);
            at += 1 + std::size_t{len};
        }
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

std::optional<DecodeError> read_question(Reader& r, Question& q) {
    if (auto e = r.name(q.name)) return e;
    std::uint16_t klass = 0;
    if (!r.u16(q.type) || !r.u16(klass)) return DecodeError::Truncated;
    // The flag shares the 16-bit class field. It is split off so that klass compares as a plain
    // class; encode_message puts it back.
    q.unicast_response = (klass & kUnicastResponseBit) != 0;
    q.klass = klass & ~kUnicastResponseBit;
    return std::nullopt;
}

std::optional<DecodeError> read_record(Reader& r, ResourceRecord& rr) {
    if (auto e = r.name(rr.name)) return e;
    std::uint16_t klass = 0;
    std::uint16_t rdlength = 0;
    if (!r.u16(rr.type) || !r.u16(klass) || !r.u32(rr.ttl) || !r.u16(rdlength)) {
        return DecodeError::Truncated;
    }
    rr.cache_flush = (klass & kCacheFlushBit) != 0;
    rr.klass = klass & ~kCacheFlushBit;
    if (r.remaining() < rdlength) return DecodeError::Truncated;
    const std::size_t start = r.pos();
    const std::size_t end = start + rdlength;
    const auto raw = r.slice(start, end);
    // The raw bytes are kept for known types too, but write_record uses them only for types it has
    // no case for.
    rr.data.raw.assign(raw.begin(), raw.end());
    Reader& rd = r;  // rdata names may point anywhere earlier in the message
    switch (rr.type) {
        case kTypeA:
            if (rdlength != 4) return DecodeError::BadRecordData;
            // The results can be ignored: rdlength is exactly the array's size, and that many
            // bytes are known to remain.
            for (auto& b : rr.data.a) rd.u8(b);
            break;
        case kTypeAaaa:
            if (rdlength != 16) return DecodeError::BadRecordData;
            for (auto& b : rr.data.aaaa) rd.u8(b);
            break;
        case kTypePtr:
            if (auto e = rd.name(rr.data.ptr)) return e;
            // The name is read against the whole message, not against rdlength, so it could run
            // into the next record or stop short. Ending exactly at end rules out both.
            if (rd.pos() != end) return DecodeError::BadRecordData;
            break;
        case kTypeSrv:
            // With rdlength below 6 these reads may succeed on bytes of the next record; the check
            // against end catches that.
            if (!rd.u16(rr.data.srv.priority) || !rd.u16(rr.data.srv.weight) ||
                !rd.u16(rr.data.srv.port) || rd.pos() > end) {
                return DecodeError::BadRecordData;
            }
            if (auto e = rd.name(rr.data.srv.target)) return e;
            if (rd.pos() != end) return DecodeError::BadRecordData;
            break;
        case kTypeTxt: {
            auto txt = parse_txt(raw);
            // Parses the bounded slice, so a text length cannot reach past this record. The reader
            // has not moved yet and is advanced separately.
            if (!txt) return DecodeError::BadRecordData;
            rr.data.txt = std::move(*txt);
            rd.skip(rdlength);
            break;
        }
        default:
            rd.skip(rdlength);
            break;
    }
    return std::nullopt;
}

}  // namespace

// A backslash makes the next character literal: "My\.Printer._ipp._tcp.local." gives the four
// labels "My.Printer", "_ipp", "_tcp" and "local".
DnsName DnsName::parse(std::string_view dotted) {
    std::vector<std::string> labels;
    std::string current;
    bool escape = false;
    for (char c : dotted) {
        if (escape) {
            current.push_back(c);
            escape = false;
        } else if (c == '\\') {
            escape = true;
        } else if (c == '.') {
            labels.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it must be cleared before the next
            // label is collected.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // A final dot has already closed the last label, so names with and without it parse alike.
    if (!current.empty()) labels.push_back(std::move(current));
    return DnsName(std::move(labels));
}

// Keeps the case of the labels and ends in a dot; a name without labels is written as ".".
std::string DnsName::text() const {
    std::string out;
    for (const auto& l : labels_) {
        out += escaped(l, false);
        out.push_back('.');
    }
    return out.empty() ? "." : out;
}

// Same form as text() but lower-cased, so names that equals() treats as the same share one key and
// can be looked up in a map.
std::string DnsName::key() const {
    std::string out;
    for (const auto& l : labels_) {
        out += escaped(l, true);
        out.push_back('.');
    }
    return out.empty() ? "." : out;
}

// The label is taken as it is: dots in it stay part of that one label and are escaped only when
// written as text.
DnsName DnsName::child(std::string label) const {
    std::vector<std::string> labels;
    labels.reserve(labels_.size() + 1);
    labels.push_back(std::move(label));
    labels.insert(labels.end(), labels_.begin(), labels_.end());
    return DnsName(std::move(labels));
}

// Direct children only: "x._ipp._tcp.local" is a child of "_ipp._tcp.local", but not of
// "_tcp.local".
bool DnsName::isChildOf(const DnsName& parent) const {
    if (labels_.size() != parent.labels_.size() + 1) return false;
    return std::equal(parent.labels_.begin(), parent.labels_.end(), labels_.begin() + 1,
                      label_equals);
}

bool DnsName::equals(const DnsName& other) const {
    return labels_.size() == other.labels_.size() &&
           std::equal(labels_.begin(), labels_.end(), other.labels_.begin(), label_equals);
}

// The views refer to string literals, so they stay valid for the life of the program.
std::string_view describe(DecodeError error) {
    switch (error) {
        case DecodeError::Truncated: return "truncated packet";
        case DecodeError::TooLarge: return "packet too large";
        case DecodeError::BadCounts: return "record counts do not fit the packet";
        case DecodeError::BadLabel: return "unsupported label type";
        case DecodeError::NameTooLong: return "name longer than 255 bytes";
        case DecodeError::BadPointer: return "compression pointer not pointing backwards";
        case DecodeError::BadRecordData: return "malformed record data";
    }
    return "malformed packet";
}

// Reads strings that each follow a length byte: 03 61 3D 62 gives key "a" with value "b". Repeated
// keys are kept in order, and empty data gives an empty list.
std::optional<std::vector<TxtEntry>> parse_txt(std::span<const std::uint8_t> rdata) {
    std::vector<TxtEntry> entries;
    std::size_t at = 0;
    while (at < rdata.size()) {
        const std::size_t len = rdata[at];
        if (at + 1 + len > rdata.size()) return std::nullopt;
        std::string_view s(reinterpret_cast<const char*>(rdata.data() + at + 1), len);
        at += 1 + len;
        // A zero length byte is how write_record stores a record without entries, so it must not
        // produce one.
        if (s.empty()) continue;
        TxtEntry e;
        // Splits at the first "=" only: "k=a=b" has the value "a=b". "k=" has an empty value,
        // while "k" has no value at all; write_record keeps that difference.
        if (auto eq = s.find('='); eq != std::string_view::npos) {
            e.key = std::string(s.substr(0, eq));
            e.value = std::string(s.substr(eq + 1));
        } else {
            e.key = std::string(s);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// Success is shown by the message being present, not by the error: a good result carries an error
// value as well. A failure returns no message, so partly read sections are never handed out.
DecodeResult decode_message(std::span<const std::uint8_t> packet) {
    auto fail = [](DecodeError e) { return DecodeResult{std::nullopt, e}; };
    if (packet.size() > kMaxMessageSize) return fail(DecodeError::TooLarge);
    Reader r(packet);
    DnsMessage m;
    std::uint16_t qd = 0, an = 0, ns = 0, ar = 0;
    if (!r.u16(m.id) || !r.u16(m.flags) || !r.u16(qd) || !r.u16(an) || !r.u16(ns) || !r.u16(ar)) {
        return fail(DecodeError::Truncated);
    }
    // The smallest question is 5 bytes (root name, type, class), the smallest
    // record 11: counts that cannot fit are rejected before anything is allocated.
    const std::size_t records = std::size_t{an} + ns + ar;
    // One question and two records need at least 5 + 22 = 27 bytes after the header. kMaxRecords
    // limits the total even when a large packet could hold more.
    if (std::size_t{qd} + records > kMaxRecords ||
        std::size_t{qd} * 5 + records * 11 > r.remaining()) {
        return fail(DecodeError::BadCounts);
    }
    m.questions.resize(qd);
    for (auto& q : m.questions) {
        if (auto e = read_question(r, q)) return fail(*e);
    }
    // The sections follow one another on the wire without markers, so this order must match the
    // header counts and the encoder.
    for (auto [section, count] : {std::pair{&m.answers, an}, std::pair{&m.authorities, ns},
                                  std::pair{&m.additionals, ar}}) {
        section->resize(count);
        for (auto& rr : *section) {
            if (auto e = read_record(r, rr)) return fail(*e);
        }
    }
    // Bytes after the last record are ignored: some stacks pad their packets.
    return DecodeResult{std::move(m), DecodeError::Truncated};
}

namespace {

// Offsets into out_ double as compression pointers, so one writer must build the whole message,
// starting with its header.
class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
        out_.push_back(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    std::size_t size() const { return out_.size(); }
    // Overwrites two bytes already written; it does not extend the buffer.
    void patch16(std::size_t at, std::uint16_t v) {
        out_[at] = static_cast<std::uint8_t>(v >> 8);
        out_[at + 1] = static_cast<std::uint8_t>(v);
    }

    // Writes a name, pointing at an earlier identical suffix when there is one.
    void name(const DnsName& n) {
        const auto& labels = n.labels();
        for (std::size_t i = 0; i < labels.size(); ++i) {
            // Each label is stored behind its length, as in "4:_tcp5:local", so a dot or colon
            // inside a label cannot make two different suffixes look alike. Case matters here, so
            // a pointer reproduces the exact spelling.
            std::string suffix;
            for (std::size_t j = i; j < labels.size(); ++j) {
                suffix += std::to_string(labels[j].size());
                suffix.push_back(':');
                suffix += labels[j];
            }
            // If "_ipp._tcp.local" starts at offset 12, then "_tcp.local" is at 17, and a later
            // "x._tcp.local" is written as 01 78 C0 11. The pointer ends the name, so no root byte
            // follows.
            if (auto it = suffixes_.find(suffix); it != suffixes_.end()) {
                u16(static_cast<std::uint16_t>(0xC000 | it->second));
                return;
            }
            // A pointer has only 14 bits for the offset, so suffixes further on are written but
            // not remembered.
            if (out_.size() < 0x3FFF) suffixes_.emplace(suffix, out_.size());
            // The top two bits of the length byte mark pointers, so a label longer than
            // kMaxLabelLength is cut rather than given a larger length.
            const auto len = std::min(labels[i].size(), kMaxLabelLength);
            u8(static_cast<std::uint8_t>(len));
            out_.insert(out_.end(), labels[i].begin(), labels[i].begin() + static_cast<long>(len));
        }
        u8(0);
    }

    // The writer is spent after this: suffixes_ still describes the buffer that was moved out.
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
    std::map<std::string, std::size_t> suffixes_;
};

void write_record(Writer& w, const ResourceRecord& rr) {
    w.name(rr.name);
    w.u16(rr.type);
    w.u16(static_cast<std::uint16_t>(rr.klass | (rr.cache_flush ? kCacheFlushBit : 0)));
    w.u32(rr.ttl);
    // The data length is known only after writing, because names may compress. Two bytes are held
    // here and filled in at the end; an A record gets 4.
    const std::size_t len_at = w.size();
    w.u16(0);
    switch (rr.type) {
        case kTypeA: w.bytes(rr.data.a); break;
        case kTypeAaaa: w.bytes(rr.data.aaaa); break;
        case kTypePtr: w.name(rr.data.ptr); break;
        case kTypeSrv:
            w.u16(rr.data.srv.priority);
            w.u16(rr.data.srv.weight);
            w.u16(rr.data.srv.port);
            w.name(rr.data.srv.target);
            break;
        case kTypeTxt:
            // Puts one empty string in the record so that its data is not empty; parse_txt turns
            // it back into an empty list.
            if (rr.data.txt.empty()) w.u8(0);
            for (const auto& e : rr.data.txt) {
                std::string s = e.key;
                if (e.value) s += "=" + *e.value;
                // The length is a single byte, so a longer entry is cut to its first 255 bytes,
                // key included.
                if (s.size() > 255) s.resize(255);
                w.u8(static_cast<std::uint8_t>(s.size()));
                w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
            }
            break;
        default: w.bytes(rr.data.raw); break;
    }
    w.patch16(len_at, static_cast<std::uint16_t>(w.size() - len_at - 2));
}

}  // namespace

// Flags and counts come from the message as it stands: the counts are taken from the section
// sizes, and m.flags is written unchanged.
std::vector<std::uint8_t> encode_message(const DnsMessage& m) {
    Writer w;
    w.u16(m.id);
    w.u16(m.flags);
    w.u16(static_cast<std::uint16_t>(m.questions.size()));
    w.u16(static_cast<std::uint16_t>(m.answers.size()));
    w.u16(static_cast<std::uint16_t>(m.authorities.size()));
    w.u16(static_cast<std::uint16_t>(m.additionals.size()));
    for (const auto& q : m.questions) {
        w.name(q.name);
        w.u16(q.type);
        w.u16(static_cast<std::uint16_t>(q.klass | (q.unicast_response ? kUnicastResponseBit : 0)));
    }
    for (const auto* section : {&m.answers, &m.authorities, &m.additionals}) {
        for (const auto& rr : *section) write_record(w, rr);
    }
    return w.take();
}

}  // namespace tavrin::lan
