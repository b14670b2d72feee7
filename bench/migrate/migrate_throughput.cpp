// Data-directory move throughput: the shell's copier beside `cp -a` on the same tree in
// the same run. Prints MB/s for each run and the ratio of the medians.
//   tavrin-migrate-bench [--bytes N] [--dir PARENT] [--runs K]
// Defaults: 1 GiB tree under $TMPDIR (or /tmp), 3 runs of each copier, alternating.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "shell/core/migrate.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A tree shaped like a data directory: a large database, recording sessions of
// mid-sized chunks, and many small files (metadata, thumbnails).
std::uint64_t make_tree(const fs::path& root, std::uint64_t bytes) {
    // The fixed seed gives the same file sizes and contents for the same byte count, so separate
    // runs copy equal trees.
    std::mt19937_64 rng(42);
    std::vector<char> block(1 << 20);
    for (auto& c : block) c = static_cast<char>(rng());
    std::uint64_t written = 0;
    auto write_file = [&](const fs::path& p, std::uint64_t size) {
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        for (std::uint64_t left = size; left > 0;) {
            const auto n = std::min<std::uint64_t>(left, block.size());
            // Vary the content a little so no two files are equal.
            block[rng() % block.size()] = static_cast<char>(rng());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        written += size;
    };
    // Database and recordings take 40% each and the small files get the remainder. For 1 GiB that
    // is 429496729 bytes twice, leaving 214748366.
    const std::uint64_t big = bytes * 4 / 10, mid = bytes * 4 / 10;
    write_file(root / "tavrin.db", big);
    std::uint64_t midDone = 0;
    for (int i = 0; midDone < mid; ++i) {
        // Chunks run from 256 to 2047 KiB; the last is cut so the recordings add up to mid
        // exactly.
        const std::uint64_t size = std::min<std::uint64_t>(mid - midDone, (256 + rng() % 1792) * 1024);
        // Twenty chunks go into each session directory: i = 25 becomes recordings/s1/5.webm.
        write_file(root / "recordings" / ("s" + std::to_string(i / 20)) / (std::to_string(i % 20) + ".webm"), size);
        midDone += size;
    }
    // Counts on from everything written so far, so what the integer division above dropped is made
    // up here and the total reaches bytes.
    for (int i = 0; written < bytes; ++i) {
        const std::uint64_t size = std::min<std::uint64_t>(bytes - written, 1024 + rng() % (63 * 1024));
        write_file(root / "attachments" / std::to_string(i % 64) / ("a" + std::to_string(i)), size);
    }
    return written;
}

std::size_t count_files(const fs::path& root) {
    std::size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) ++n;
    return n;
}

// The target must not exist yet, because cp -a would otherwise place the tree inside it. The
// measured time includes starting the process.
double run_cp(const fs::path& from, const fs::path& to) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("cp", "cp", "-a", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cp -a failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_ours(const fs::path& from, const fs::path& to, std::uint64_t expected) {
    std::uint64_t copied = 0;
    const auto start = Clock::now();
    auto r = tavrin::copy_dir_with_progress(from, to, [&](std::uint64_t n) {
        copied += n;
        return true;
    });
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    // Success alone is not enough: the counts reported through the callback must add up to the
    // tree's size, or the rate would be worked out from bytes that were not copied.
    if (!r || copied != expected) {
        std::fprintf(stderr, "copy failed: %s (%llu of %llu bytes)\n", r ? "short" : r.error().c_str(),
                     static_cast<unsigned long long>(copied), static_cast<unsigned long long>(expected));
        std::exit(1);
    }
    return secs;
}

// Taken by value because sorting reorders it. The list must not be empty; three values give the
// middle one, four the upper of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t bytes = 1ull << 30;
    const char* tmp = std::getenv("TMPDIR");
    fs::path parent = tmp && *tmp ? tmp : "/tmp";
    int runs = 3;
    // Options are read as pairs of flag and value. A flag at the end without a value is not read,
    // and an unknown pair is skipped.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--bytes")) bytes = std::strtoull(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--dir")) parent = argv[i + 1];
        else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    }
    // mkdtemp overwrites the X's in place, so afterwards this string holds the real directory
    // name.
    std::string pattern = (parent / "tavrin-migrate-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work(pattern);
    const fs::path source = work / "source";
    const std::uint64_t total = make_tree(source, bytes);
    std::printf("tree: %.1f MiB in %zu files under %s\n", total / 1048576.0, count_files(source), work.c_str());

    std::vector<double> cp, ours;
    for (int i = 0; i < runs; ++i) {
        const fs::path a = work / "cp-target", b = work / "our-target";
        cp.push_back(run_cp(source, a));
        // Removed before the other copier runs, so the disk holds at most one copy beside the
        // source.
        fs::remove_all(a);
        ours.push_back(run_ours(source, b, total));
        fs::remove_all(b);
        std::printf("run %d: cp -a %8.1f MB/s   shell copier %8.1f MB/s\n", i + 1, total / 1e6 / cp.back(),
                    total / 1e6 / ours.back());
    }
    // Rates use 1e6 bytes per MB, while the tree size above is printed in MiB. 1 GiB in 2 s gives
    // 536.9 MB/s.
    const double cpRate = total / 1e6 / median(cp), ourRate = total / 1e6 / median(ours);
    std::printf("median: cp -a %.1f MB/s, shell copier %.1f MB/s, ratio %.2f (target >= 0.80)\n", cpRate, ourRate,
                ourRate / cpRate);
    fs::remove_all(work);
    return 0;
}
