/*
 * Tests the DNS message decoder and encoder with packets built byte by byte and with the canned
 * announcements from lan_packets.h. The small builders at the top and in the middle produce raw
 * wire data, which lets a test state wrong lengths, counts and pointers that an encoder would not
 * write. Malformed packets are checked for the exact error, and the size limits are checked on
 * both sides.
 */
#include "shell/core/lan/dns_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/tests/lan/lan_packets.h"

namespace tavrin::lan {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Twelve header bytes: a zero id, flags 0x8400 (authoritative response), then the four section
// counts, high byte first. An answer count of 1 becomes the bytes 0, 1. Nothing ties the counts to
// the records that follow.
Bytes header(std::uint16_t qd, std::uint16_t an, std::uint16_t ns, std::uint16_t ar) {
    return {0, 0, 0x84, 0, static_cast<std::uint8_t>(qd >> 8), static_cast<std::uint8_t>(qd),
            static_cast<std::uint8_t>(an >> 8), static_cast<std::uint8_t>(an),
            static_cast<std::uint8_t>(ns >> 8), static_cast<std::uint8_t>(ns),
            static_cast<std::uint8_t>(ar >> 8), static_cast<std::uint8_t>(ar)};
}

void append(Bytes& b, std::initializer_list<int> v) {
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
}

// The length byte is written unchecked. Up to 63 it makes an ordinary label; above that the top
// bits would change its meaning. No terminator is added, so callers end the name with a zero byte
// or a pointer.
void append_label(Bytes& b, const std::string& s) {
    b.push_back(static_cast<std::uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// A response written out by hand: the TXT record's name points into the PTR's rdata,
// which itself points back at the PTR's owner name.
Bytes handwritten_response() {
    Bytes b = header(0, 1, 0, 1);
    append_label(b, "_tavrin");  // offset 12
    append_label(b, "_tcp");
    append_label(b, "local");
    append(b, {0});
    // Type 12 (PTR), class 1, TTL 0x1194 = 4500 and rdata length 6: four bytes for "Box" with its
    // length and two for the pointer. The owner name takes 20 bytes from offset 12, and these 10
    // end at 42, where the rdata starts.
    append(b, {0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x11, 0x94, 0x00, 0x06});
    append_label(b, "Box");      // offset 42
    append(b, {0xC0, 0x0C});
    append(b, {0xC0, 0x2A});     // TXT owner: "Box" + pointer
    // Class 0x8001 is class IN with the top bit as the cache-flush flag. The rdata length 8 is one
    // length byte plus the seven characters of "SID=abc".
    append(b, {0x00, 0x10, 0x80, 0x01, 0x00, 0x00, 0x11, 0x94, 0x00, 0x08});
    append_label(b, "SID=abc");
    return b;
}

TEST(DnsMessage, DecodesCompressedNamesInHandwrittenPacket) {
    auto r = decode_message(handwritten_response());
    ASSERT_TRUE(r.message) << describe(r.error);
    const auto& m = *r.message;
    EXPECT_TRUE(m.is_response());
    ASSERT_EQ(m.answers.size(), 1u);
    ASSERT_EQ(m.additionals.size(), 1u);
    EXPECT_EQ(m.answers[0].name.text(), "_tavrin._tcp.local.");
    EXPECT_EQ(m.answers[0].type, kTypePtr);
    EXPECT_EQ(m.answers[0].ttl, 4500u);
    EXPECT_FALSE(m.answers[0].cache_flush);
    EXPECT_EQ(m.answers[0].data.ptr.text(), "Box._tavrin._tcp.local.");
    const auto& txt = m.additionals[0];
    EXPECT_EQ(txt.name.text(), "Box._tavrin._tcp.local.");
    EXPECT_TRUE(txt.cache_flush);
    EXPECT_EQ(txt.klass, kClassIn);
    ASSERT_EQ(txt.data.txt.size(), 1u);
    EXPECT_EQ(txt.data.txt[0].key, "SID");
    EXPECT_EQ(txt.data.txt[0].value, std::optional<std::string>("abc"));
}

TEST(DnsMessage, EncoderCompressesAndRoundTrips) {
    testing::Service s;
    s.instance = "Büro.Server";  // a dot inside the instance label survives
    s.v6 = {"fe80::1"};
    const auto m = testing::announcement(s);
    const Bytes wire = encode_message(m);
    // "_tavrin._tcp.local" is written once; later names point at it.
    const std::string text(wire.begin(), wire.end());
    // First and last occurrence are the same position only if the text appears once.
    EXPECT_EQ(text.find("_tavrin"), text.rfind("_tavrin"));
    auto r = decode_message(wire);
    ASSERT_TRUE(r.message) << describe(r.error);
    const auto& d = *r.message;
    // SRV, TXT, A and AAAA, in the order announcement() adds them; the indexes below depend on it.
    ASSERT_EQ(d.additionals.size(), 4u);
    EXPECT_EQ(d.answers[0].data.ptr.text(), "Büro\\.Server._tavrin._tcp.local.");
    // labels() holds the raw label, while text() escapes the dot so that it does not read as a
    // separator.
    EXPECT_EQ(d.answers[0].data.ptr.labels()[0], "Büro.Server");
    EXPECT_EQ(d.additionals[0].data.srv.port, 8443);
    EXPECT_EQ(d.additionals[0].data.srv.target.text(), "box.local.");
    EXPECT_EQ(d.additionals[1].data.txt, s.txt);
    EXPECT_EQ(d.additionals[2].data.a, (std::array<std::uint8_t, 4>{192, 168, 1, 20}));
    EXPECT_EQ(d.additionals[3].type, kTypeAaaa);
    EXPECT_EQ(d.additionals[3].data.aaaa[0], 0xFE);
}

TEST(DnsMessage, NamesCompareWithoutCaseAndEscapeDots) {
    const auto a = DnsName::parse("My\\.Box._Tavrin._TCP.local");
    // The escaped dot stays inside the first label, giving four labels instead of five.
    EXPECT_EQ(a.labels().size(), 4u);
    EXPECT_EQ(a.text(), "My\\.Box._Tavrin._TCP.local.");
    EXPECT_EQ(a.key(), "my\\.box._tavrin._tcp.local.");
    EXPECT_TRUE(a.isChildOf(DnsName::parse("_tavrin._tcp.local.")));
    // A child has exactly one label more than its parent; x.y adds two and is refused.
    EXPECT_FALSE(DnsName::parse("x.y._tavrin._tcp.local.").isChildOf(DnsName::parse("_tavrin._tcp.local.")));
    EXPECT_TRUE(a.equals(DnsName::parse("my\\.box._tavrin._tcp.LOCAL.")));
}

TEST(DnsMessage, SplitsTxtStrings) {
    // Each string starts with its length. The zero-length one yields no entry, "flag" without an
    // equals sign has no value, "k=" has an empty value, and "=xy" is kept with an empty key.
    const Bytes rdata = {7, 's', 'i', 'd', '=', 'a', 'b', 'c', 0, 4, 'f', 'l', 'a', 'g',
                         2, 'k', '=', 3, '=', 'x', 'y'};
    auto txt = parse_txt(rdata);
    ASSERT_TRUE(txt);
    const std::vector<TxtEntry> expected = {{"sid", std::string("abc")},
                                            {"flag", std::nullopt},
                                            {"k", std::string()},
                                            {"", std::string("xy")}};
    EXPECT_EQ(*txt, expected);
    // Length 5 with only two bytes left fails the whole parse instead of returning a partial list.
    EXPECT_FALSE(parse_txt(Bytes{5, 'a', 'b'}));
}

// Builds an uncompressed name. Each full label takes 64 bytes with its length and the root takes
// one, so four labels give 4 x 64 + 1 = 257. A last_len of 0 leaves the shorter final label out.
Bytes long_label_name(int labels, int last_len) {
    Bytes b;
    for (int i = 0; i < labels; ++i) append_label(b, std::string(63, 'a'));
    if (last_len) append_label(b, std::string(static_cast<std::size_t>(last_len), 'b'));
    b.push_back(0);
    return b;
}

Bytes question_packet(const Bytes& name) {
    Bytes b = header(1, 0, 0, 0);
    b.insert(b.end(), name.begin(), name.end());
    append(b, {0, 12, 0, 1});
    return b;
}

// One answer owned by "x" with TTL 120. The leading 0 in the next list ends that name. A
// non-negative rdlength replaces the real size, so the record can claim more or less data than it
// carries.
Bytes record_packet(std::uint16_t type, const Bytes& rdata, int rdlength = -1) {
    Bytes b = header(0, 1, 0, 0);
    append_label(b, "x");
    append(b, {0, type >> 8, type & 0xFF, 0, 1, 0, 0, 0, 120});
    const int len = rdlength < 0 ? static_cast<int>(rdata.size()) : rdlength;
    append(b, {len >> 8, len & 0xFF});
    b.insert(b.end(), rdata.begin(), rdata.end());
    return b;
}

struct Malformed {
    const char* what;
    Bytes packet;
    DecodeError error;
};

TEST(DnsMessage, RejectsHostilePackets) {
    Bytes self_pointer = header(1, 0, 0, 0);
    // The name starts at offset 12, right after the header, and its pointer leads to 12 again.
    append(self_pointer, {0xC0, 12, 0, 12, 0, 1});
    Bytes forward_pointer = header(1, 0, 0, 0);
    // Offset 20 lies after the pointer itself, which sits at 12.
    append(forward_pointer, {0xC0, 20, 0, 12, 0, 1, 0, 0});
    Bytes label_then_loop = header(1, 0, 0, 0);
    // The pointer at offset 14 does lead backwards, to 12, but that is the start of the same name.
    // Checking only that a target lies before its pointer would loop here.
    append(label_then_loop, {1, 'a', 0xC0, 12, 0, 12, 0, 1});
    // Two questions; the second is a 63-byte label plus a pointer to the first, a name
    // of 3 x 63-byte labels: 257 bytes in all.
    Bytes long_via_pointer = header(2, 0, 0, 0);
    const Bytes first = long_label_name(3, 0);
    long_via_pointer.insert(long_via_pointer.end(), first.begin(), first.end());
    append(long_via_pointer, {0, 12, 0, 1});
    append_label(long_via_pointer, std::string(63, 'c'));
    append(long_via_pointer, {0xC0, 12, 0, 12, 0, 1});
    // The data is 11 bytes but 7 are declared: six fixed SRV bytes and the length byte of "box".
    // The rest of the name is present in the packet, so the decoder has to stop at the end of the
    // rdata, not of the packet.
    Bytes srv_overrun = record_packet(kTypeSrv, {0, 0, 0, 0, 0x1F, 0x90, 3, 'b', 'o', 'x', 0}, 7);

    // The 9000-byte packet must fail on its counts and the 9001-byte one on its size, which pins
    // the size limit between them.
    const std::vector<Malformed> cases = {
        {"empty", {}, DecodeError::Truncated},
        {"short header", {0, 0, 0x84, 0, 0, 0}, DecodeError::Truncated},
        {"record count without records", header(0, 1, 0, 0), DecodeError::BadCounts},
        {"absurd record count", [] { Bytes b = header(0, 0xFFFF, 0xFFFF, 0xFFFF); b.resize(9000); return b; }(),
         DecodeError::BadCounts},
        {"pointer to itself", self_pointer, DecodeError::BadPointer},
        {"pointer forwards", forward_pointer, DecodeError::BadPointer},
        {"pointer loop after a label", label_then_loop, DecodeError::BadPointer},
        {"extended label type 0x40", question_packet({0x41, 'a', 0}), DecodeError::BadLabel},
        {"label type 0x80", question_packet({0x80, 'a', 0}), DecodeError::BadLabel},
        {"name of 257 bytes", question_packet(long_label_name(4, 0)), DecodeError::NameTooLong},
        {"name of 257 bytes through a pointer", long_via_pointer, DecodeError::NameTooLong},
        {"label past the end", question_packet({9, 'a', 'b'}), DecodeError::Truncated},
        {"A record of 5 bytes", record_packet(kTypeA, {1, 2, 3, 4, 5}), DecodeError::BadRecordData},
        {"AAAA record of 4 bytes", record_packet(kTypeAaaa, {1, 2, 3, 4}), DecodeError::BadRecordData},
        {"rdata past the end", record_packet(kTypeA, {1, 2, 3, 4}, 40), DecodeError::Truncated},
        {"TXT string past its rdata", record_packet(kTypeTxt, {9, 'a'}), DecodeError::BadRecordData},
        {"SRV target past its rdata", srv_overrun, DecodeError::BadRecordData},
        {"PTR with bytes after the name", record_packet(kTypePtr, {1, 'a', 0, 7}), DecodeError::BadRecordData},
        {"oversized packet", [] { Bytes b = header(0, 0, 0, 0); b.resize(9001); return b; }(),
         DecodeError::TooLarge},
    };
    for (const auto& c : cases) {
        auto r = decode_message(c.packet);
        EXPECT_FALSE(r.message) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what << ": " << describe(r.error);
    }
}

TEST(DnsMessage, AcceptsLimitsExactly) {
    // 3 x 63 + 61-byte labels: 255 bytes with length octets and root.
    auto r = decode_message(question_packet(long_label_name(3, 61)));
    ASSERT_TRUE(r.message) << describe(r.error);
    EXPECT_EQ(r.message->questions[0].name.labels().size(), 4u);
    // One byte more in the last label makes 256, just over the limit.
    EXPECT_FALSE(decode_message(question_packet(long_label_name(3, 62))).message);
}

TEST(DnsMessage, EveryTruncationOfAValidPacketIsRejected) {
    testing::Service s;
    s.v6 = {"fe80::1"};
    const Bytes full = encode_message(testing::announcement(s));
    ASSERT_TRUE(decode_message(full).message);
    // The header counts promise all records, so a cut at any point leaves a promised one
    // incomplete. The span ends exactly at n, which lets a memory checker notice reads beyond the
    // prefix.
    for (std::size_t n = 0; n < full.size(); ++n) {
        EXPECT_FALSE(decode_message(std::span(full.data(), n)).message) << "prefix of " << n;
    }
}

}  // namespace
}  // namespace tavrin::lan
