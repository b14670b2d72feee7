/*
 * Pins down the contract of the blob store: tokens are 32 lower-case hex digits, each one yields
 * its bytes once, and entries lapse after a lifetime. Every test builds its own store, and the
 * expiry test drives time through an injected clock instead of sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "shell/qt/blob_store.h"

using tavrin::BlobStore;
using Bytes = std::vector<std::uint8_t>;

TEST(BlobStore, ServesEachTokenOnce) {
    BlobStore store;
    const Bytes data{0, 1, 2, 0x7f, 0x80, 0xff};
    const std::string token = store.put(data);

    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_EQ(tavrin::blob_path(token), "/__ipc/blob/" + token);
    EXPECT_EQ(store.size(), 1u);

    // A miss comes before the real take to show that it leaves the parked entry alone.
    EXPECT_FALSE(store.take(std::string(32, '0')));
    EXPECT_EQ(store.take(token), data);
    EXPECT_FALSE(store.take(token));
    EXPECT_EQ(store.size(), 0u);
}

TEST(BlobStore, TokensDoNotRepeat) {
    BlobStore store;
    std::set<std::string> seen;
    // The payloads are all empty, so distinct tokens cannot come from the content.
    for (int i = 0; i < 2000; ++i) seen.insert(store.put({}));
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(BlobStore, EntriesExpireAfterTheirLifetime) {
    auto now = BlobStore::Clock::time_point{} + std::chrono::hours(1);
    BlobStore store(std::chrono::seconds(60), [&] { return now; });

    const std::string early = store.put({1});
    const std::string late_take = store.put({2});
    now += std::chrono::seconds(59);
    EXPECT_EQ(store.take(early), Bytes{1});
    const std::string young = store.put({3});

    now += std::chrono::seconds(1);  // 60 s after the first two
    // An age of exactly 60 s already counts as expired; 59 s above did not.
    EXPECT_FALSE(store.take(late_take));
    EXPECT_EQ(store.size(), 1u);

    // The young entry was parked at 59 s and the clock now reads 118 s, so it is 59 s old.
    now += std::chrono::seconds(58);
    EXPECT_EQ(store.drop_expired(), 0u);
    now += std::chrono::seconds(1);
    EXPECT_EQ(store.drop_expired(), 1u);
    EXPECT_FALSE(store.take(young));

    // Parking new bytes also drops what has expired.
    store.put({4});
    now += std::chrono::seconds(60);
    store.put({5});
    EXPECT_EQ(store.size(), 1u);
}

TEST(BlobStore, ConcurrentPutAndTake) {
    BlobStore store;
    std::atomic<int> served{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const Bytes data{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i)};
                const std::string token = store.put(data);
                if (store.take(token) == data) ++served;
            }
        });
    }
    // Destroying the jthreads joins them, so the counts below are final.
    threads.clear();
    EXPECT_EQ(served, 8 * 300);
    EXPECT_EQ(store.size(), 0u);
}
