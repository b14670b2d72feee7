// Writes chunks and metadata of one session through the session store as fast as
// it can and prints an acknowledgement line after each successful write:
//   chunk <seq>        meta <durationMs>
// Usage: tavrin_recording_store_driver <data dir> <session id>
#include <cstdio>
#include <vector>

#include "chunk_pattern.h"
#include "recording/core/session_store.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <data dir> <session id>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path data = argv[1];
    const std::string id = argv[2];
    tavrin::recording::SessionStore store([&] { return data; });
    for (std::uint32_t seq = 0;; ++seq) {
        if (auto r = store.writeChunk(id, seq, tavrin::recording::testing::chunk_pattern(seq)); !r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 1;
        }
        std::printf("chunk %u\n", seq);
        std::fflush(stdout);
        if (auto r = store.writeMeta(id, "note", seq, 1700000000000ull); !r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 1;
        }
        std::printf("meta %u\n", seq);
        std::fflush(stdout);
    }
}
