/*
 * Writes a recording's metadata as compact JSON and reads it back through a SAX handler that
 * stores known values as they arrive. parse_meta drives the parser, which calls MetaReader token
 * by token: open() and close() track nesting, key() remembers the current name, and assign() puts
 * a value at depth 1 into the result. A handler method that returns false ends the parse. The
 * result counts only when the parser succeeded and the top-level container was closed.
 */
#include "recording/core/stored_meta.h"

#include <set>

#include <nlohmann/json.hpp>

namespace tavrin::recording {

std::string serialise_meta(std::string_view noteId, std::uint64_t durationMs, std::uint64_t startedAt) {
    nlohmann::json j = nlohmann::json::object();  // std::map: keys come out sorted
    j["durationMs"] = durationMs;
    j["noteId"] = std::string(noteId);
    j["startedAt"] = startedAt;
    // A note id with malformed UTF-8 is written with U+FFFD in place of the bad bytes; the
    // library's default handler would throw here.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// A SAX reader that fills StoredMeta and refuses anything the format does not allow,
// without building a DOM of unknown content.
class MetaReader {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    StoredMeta meta;
    bool complete = false;

    bool null() { return scalar(Kind::Null); }
    bool boolean(bool) { return scalar(Kind::Other); }
    bool number_integer(number_integer_t v) {
        // The parser reports plain non-negative integers through number_unsigned, so this covers a
        // zero that arrives as signed, such as -0.
        if (v >= 0) { unsignedValue_ = static_cast<std::uint64_t>(v); return scalar(Kind::Unsigned); }
        return scalar(Kind::Other);
    }
    bool number_unsigned(number_unsigned_t v) { unsignedValue_ = v; return scalar(Kind::Unsigned); }
    // Integers too large for 64 bits also arrive here, as does 5.0, so the numeric fields refuse
    // them.
    bool number_float(number_float_t, const string_t&) { return scalar(Kind::Other); }
    bool string(string_t& v) { stringValue_ = std::move(v); return scalar(Kind::String); }
    bool binary(binary_t&) { return scalar(Kind::Other); }

    bool start_object(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        // Only top-level names matter: a noteId nested inside an ignored value must neither
        // replace key_ nor count as a duplicate.
        if (depth_ != 1) return true;
        // Unknown names are checked as well, so {"x":1,"x":2} is refused.
        if (!keys_.insert(k).second) return false;  // given twice
        key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Kind { Null, Unsigned, String, Other, Container };
    enum class Field { NoteId, DurationMs, StartedAt, Ignored };

    // The field the value at depth 1 belongs to.
    Field field() const {
        if (topIsObject_) {
            if (key_ == "noteId") return Field::NoteId;
            if (key_ == "durationMs") return Field::DurationMs;
            if (key_ == "startedAt") return Field::StartedAt;
            return Field::Ignored;
        }
        switch (index_) {
            case 0: return Field::NoteId;
            case 1: return Field::DurationMs;
            case 2: return Field::StartedAt;
            default: return Field::Ignored;
        }
    }

    bool assign(Kind kind) {
        // A fourth element is refused as it arrives; an array that is too short is caught in
        // close().
        if (!topIsObject_ && index_ >= 3) return false;  // the array form has exactly three elements
        Field f = field();
        // Object members are counted too, but only the array form reads the count.
        ++index_;
        switch (f) {
            case Field::Ignored: return true;
            case Field::NoteId:
                if (kind == Kind::Null) meta.noteId.reset();
                else if (kind == Kind::String) meta.noteId = stringValue_;
                else return false;
                return true;
            case Field::DurationMs:
            case Field::StartedAt: {
                auto& slot = f == Field::DurationMs ? meta.durationMs : meta.startedAt;
                if (kind == Kind::Null) slot.reset();
                else if (kind == Kind::Unsigned) slot = unsignedValue_;
                else return false;
                return true;
            }
        }
        return false;
    }

    bool scalar(Kind kind) {
        if (depth_ == 0) return false;  // a bare scalar is not a meta record
        if (depth_ == 1) return assign(kind);
        return true;  // inside an ignored value
    }

    bool open(bool object) {
        // A container is itself a value of the enclosing level, so it is assigned before depth_
        // grows. {"noteId":[1]} therefore fails at the bracket, while {"x":[1]} goes on and its 1
        // is passed over at depth 2.
        if (depth_ == 0) {
            topIsObject_ = object;
        } else if (depth_ == 1 && !assign(Kind::Container)) {
            return false;
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 0) {
            // [null,5] closes with index_ at 2 and is refused; [null,5,7] closes with 3.
            if (!topIsObject_ && index_ != 3) return false;
            complete = true;
        }
        return true;
    }

    int depth_ = 0;
    bool topIsObject_ = true;
    std::size_t index_ = 0;
    std::string key_;
    std::set<std::string> keys_;
    std::string stringValue_;
    std::uint64_t unsignedValue_ = 0;
};

}  // namespace

std::optional<StoredMeta> parse_meta(std::string_view text) {
    MetaReader reader;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                       /*strict=*/true);
    } catch (const nlohmann::json::exception&) {
        ok = false;
    }
    if (!ok || !reader.complete) return std::nullopt;
    return reader.meta;
}

}  // namespace tavrin::recording
