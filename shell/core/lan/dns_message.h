#pragma once

// DNS message codec for multicast DNS. Decoding treats every packet as hostile:
// every read is bounds-checked, compression pointers may only point backwards
// (so they cannot loop), names and labels are length-limited and record counts
// must fit the packet.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin::lan {

inline constexpr std::size_t kMaxNameWireLength = 255;  // including length octets and the root
inline constexpr std::size_t kMaxLabelLength = 63;
inline constexpr std::size_t kMaxMessageSize = 9000;    // largest mDNS message a host may send
inline constexpr std::size_t kMaxRecords = 512;         // questions + records of all sections

enum RecordType : std::uint16_t {
    kTypeA = 1,
    kTypePtr = 12,
    kTypeTxt = 16,
    kTypeAaaa = 28,
    kTypeSrv = 33,
    kTypeAny = 255,
};
inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::uint16_t kCacheFlushBit = 0x8000;  // top bit of the class in mDNS records
inline constexpr std::uint16_t kUnicastResponseBit = 0x8000;  // top bit of the class in questions

// A domain name as its labels (raw bytes, without the root label). Labels may hold
// any byte, dots included, so names are kept as labels rather than dotted text.
class DnsName {
public:
    DnsName() = default;
    explicit DnsName(std::vector<std::string> labels) : labels_(std::move(labels)) {}
    // Splits dotted text at unescaped dots; "\." and "\\" stand for a literal dot and
    // backslash. A trailing dot is optional.
    static DnsName parse(std::string_view dotted);

    const std::vector<std::string>& labels() const { return labels_; }
    bool empty() const { return labels_.empty(); }
    // Dotted form with a trailing dot; dots and backslashes inside labels escaped.
    std::string text() const;
    // Lower-cased dotted form: the key for comparisons (DNS names ignore ASCII case).
    std::string key() const;
    // This name with `label` put in front.
    DnsName child(std::string label) const;
    // Whether this name is `parent` with exactly one more label in front.
    bool isChildOf(const DnsName& parent) const;
    bool equals(const DnsName& other) const;  // ASCII case-insensitive

private:
    std::vector<std::string> labels_;
};

struct SrvData {
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
    std::uint16_t port = 0;
    DnsName target;
};

// One TXT character-string split as "key=value" ("key" alone has no value).
struct TxtEntry {
    std::string key;
    std::optional<std::string> value;
    bool operator==(const TxtEntry&) const = default;
};

struct RecordData {
    std::array<std::uint8_t, 4> a{};    // kTypeA
    std::array<std::uint8_t, 16> aaaa{};  // kTypeAaaa
    DnsName ptr;                        // kTypePtr
    SrvData srv;                        // kTypeSrv
    std::vector<TxtEntry> txt;          // kTypeTxt
    std::vector<std::uint8_t> raw;      // the undecoded rdata, for every type
};

struct Question {
    DnsName name;
    std::uint16_t type = 0;
    std::uint16_t klass = kClassIn;  // without the unicast-response bit
    bool unicast_response = false;
};

struct ResourceRecord {
    DnsName name;
    std::uint16_t type = 0;
    std::uint16_t klass = kClassIn;  // without the cache-flush bit
    bool cache_flush = false;
    std::uint32_t ttl = 0;
    RecordData data;
};

struct DnsMessage {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<ResourceRecord> answers;
    std::vector<ResourceRecord> authorities;
    std::vector<ResourceRecord> additionals;

    bool is_response() const { return (flags & 0x8000) != 0; }
    unsigned opcode() const { return (flags >> 11) & 0xF; }
    unsigned rcode() const { return flags & 0xF; }
};

enum class DecodeError {
    Truncated,
    TooLarge,
    BadCounts,
    BadLabel,
    NameTooLong,
    BadPointer,
    BadRecordData,
};
std::string_view describe(DecodeError error);

struct DecodeResult {
    std::optional<DnsMessage> message;
    DecodeError error = DecodeError::Truncated;  // meaningful when there is no message
};

DecodeResult decode_message(std::span<const std::uint8_t> packet);

// Builds messages; names are compressed against earlier names of the message.
// TXT data is written from `data.txt`; unknown types from `data.raw`.
std::vector<std::uint8_t> encode_message(const DnsMessage& message);

// Splits TXT rdata into entries; empty strings are skipped. Nothing when a length
// runs past the end.
std::optional<std::vector<TxtEntry>> parse_txt(std::span<const std::uint8_t> rdata);

}  // namespace tavrin::lan
