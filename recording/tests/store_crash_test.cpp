/*
 * Starts a driver process that writes one session, kills it with SIGKILL in mid-stream and checks
 * the files left on disk against the acknowledgements read from its stdout. read_acks gathers
 * those lines into Acks twice, before the kill and again after it. The disk is then examined both
 * directly, part by part, and through a fresh SessionStore in this process.
 */
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "chunk_pattern.h"
#include "recording/core/session_store.h"
#include "recording/core/stored_meta.h"
#include "shell/platform/posix/spawn_posix.h"
#include "temp_dir.h"
#include "test_util.h"

namespace tavrin::recording {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;

struct Acks {
    // Sequence numbers from the chunk lines; lastMeta keeps the value of the latest meta line and
    // is empty until one arrives.
    std::set<std::uint32_t> chunks;
    std::optional<std::uint64_t> lastMeta;
};

// Reads acknowledgement lines from fd until the deadline passes, EOF, or (when
// enough is given) that many chunks have been acknowledged.
void read_acks(int fd, std::string& pending, Acks& acks, std::chrono::steady_clock::time_point until,
               std::size_t enough = SIZE_MAX) {
    char buf[4096];
    while (acks.chunks.size() < enough) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // Clamped at 0 because a negative timeout would make poll wait forever. With 0, data that
        // is already there is still read.
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        // A read may end in mid-line, so only lines with their newline are parsed. The rest stays
        // in pending, which the caller must hand to the next call.
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::istringstream line(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            std::string kind;
            std::uint64_t v = 0;
            line >> kind >> v;
            if (kind == "chunk") acks.chunks.insert(static_cast<std::uint32_t>(v));
            if (kind == "meta") acks.lastMeta = v;
        }
    }
}

// SIGKILL while chunks and metadata are written back to back: every acknowledged
// chunk is there byte for byte, and meta.json is a whole record.
TEST(StoreCrash, AcknowledgedWritesSurviveSigkill) {
    // The rounds wait for at least 20, 35, 50 and 65 acknowledged chunks, unless 20 seconds pass
    // first.
    for (int round = 0; round < 4; ++round) {
        ::tavrin::testing::TempDir tmp;
        const std::string id = "rec_crash" + std::to_string(round);
        SpawnOptions o;
        o.argv = {TAVRIN_STORE_DRIVER, (tmp / "data").string(), id};
        o.err = StdioMode::Inherit;
        auto spawned = spawn_process(o);
        ASSERT_TRUE(spawned.ok()) << spawned.error();
        auto child = std::move(spawned).value();

        Acks acks;
        std::string pending;
        // Kill at a different point each round; count acknowledgements rather than time,
        // so a loaded machine (slow fsync) still kills mid-stream.
        read_acks(child->stdoutFd(), pending, acks, std::chrono::steady_clock::now() + 20s, 20 + round * 15);
        child->kill();
        auto status = child->wait();
        ASSERT_TRUE(status.has_value());
        // Shows that the driver was still running when killed and had not stopped on an error of
        // its own.
        EXPECT_EQ(status->signal, SIGKILL);
        // Lines printed before the kill may still sit in the pipe. They count as acknowledged too,
        // and without them the upper bound on listed below could fail.
        read_acks(child->stdoutFd(), pending, acks, std::chrono::steady_clock::now() + 200ms);
        ASSERT_GT(acks.chunks.size(), 3u) << "the driver wrote too little to test anything";

        const fs::path dir = session_dir(tmp / "data", id);
        auto parts = list_session_parts(dir);
        ASSERT_TRUE(parts.ok());
        std::set<std::uint32_t> listed;
        // "7.part" has the stem "7". Kept as numbers, the set puts chunk 10 after chunk 9, which
        // text order would not.
        for (const auto& p : *parts) listed.insert(static_cast<std::uint32_t>(std::stoul(p.stem().string())));
        for (std::uint32_t seq : acks.chunks) {
            ASSERT_TRUE(listed.count(seq)) << "acknowledged chunk " << seq << " is missing";
            EXPECT_EQ(read_bytes(dir / (std::to_string(seq) + ".part")), chunk_pattern(seq)) << "chunk " << seq;
        }
        // At most the one chunk in flight beyond the acknowledged ones.
        EXPECT_LE(listed.size(), acks.chunks.size() + 1);

        SessionStore store([&] { return tmp / "data"; });
        auto all = store.readSession(id);
        ASSERT_TRUE(all.ok());
        std::vector<std::uint8_t> expected;
        // Built from listed, not from acks.chunks: a chunk may have been stored whole just before
        // the kill without its line being printed.
        for (std::uint32_t seq : listed) {
            auto c = chunk_pattern(seq);
            expected.insert(expected.end(), c.begin(), c.end());
        }
        EXPECT_EQ(*all, expected);

        ASSERT_TRUE(acks.lastMeta.has_value());
        auto meta = parse_meta(std::string(reinterpret_cast<const char*>(read_bytes(dir / "meta.json").data()),
                                           read_bytes(dir / "meta.json").size()));
        ASSERT_TRUE(meta.has_value()) << "meta.json is torn";
        EXPECT_EQ(meta->noteId, "note");
        ASSERT_TRUE(meta->durationMs.has_value());
        // The driver passes the sequence number as the duration. The kill can fall between a write
        // and its line, so after "meta 40" the file may hold 40 or 41.
        EXPECT_GE(*meta->durationMs, *acks.lastMeta);
        EXPECT_LE(*meta->durationMs, *acks.lastMeta + 1);

        auto list = store.listSessions();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["sessionId"], id);
    }
}

}  // namespace
}  // namespace tavrin::recording
