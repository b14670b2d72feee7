/*
 * Tests the asset pack from both ends. Packs built from temporary web builds are read back through
 * the table, while packs assembled by hand, each with a chosen defect, must be refused or read as
 * missing. The scan is tried against links and special files, and the packing tool runs as a
 * separate process so that its exit codes and output files can be checked. The tests share helpers
 * that create throwaway directories, but each test makes its own, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/assets/asset_pack_format.h"
#include "app/assets/asset_pack_writer.h"
#include "app/assets/asset_table.h"

namespace fs = std::filesystem;
using tavrin::AssetPackError;
using tavrin::AssetTable;
using tavrin::AssetTableError;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A file that cannot be opened reads as empty, so a missing output shows up as a mismatch in the
// comparison.
Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Owns a fresh directory and deletes it with its contents when it goes out of scope. Do not copy
// it: each copy's destructor would remove the same directory.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tavrin-assets-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why it gets the string's own writable
        // buffer.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

    // Creates missing parent directories and replaces an existing file. The stream closes on
    // return, so the caller finds the bytes on disk.
    fs::path write(const std::string& rel, const Bytes& bytes) const {
        const fs::path p = path_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    fs::path path_;
};

Bytes pack_dir(const fs::path& dir, unsigned threads = 0) {
    return tavrin::build_asset_pack(tavrin::scan_web_build(dir).sources, threads);
}

// A small web build: an index, a script in a nested folder with its Brotli twin
// made the way the web build makes them, an empty file and incompressible data.
struct FixtureDist {
    TempDir dir;
    Bytes index =
        bytes_of("<!doctype html><title>会议录音</title><script src=\"/assets/nested/app.js\"></script>");
    Bytes script;
    Bytes twin;
    Bytes noise;

    // Fills `script` before compressing it into `twin`, and all contents before writing them out.
    // The members stay available as the expected values for the tests.
    FixtureDist() {
        for (int i = 0; i < 2000; ++i) {
            const std::string line =
                "export const v" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
            script.insert(script.end(), line.begin(), line.end());
        }
        twin = tavrin::brotli_compress(script, "app.js");
        // A fixed seed gives the same noise on each run, so comparisons between packs are
        // repeatable.
        std::mt19937 rng(7);
        noise.resize(100000);
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
        dir.write("index.html", index);
        dir.write("assets/nested/app.js", script);
        dir.write("assets/nested/app.js.br", twin);
        dir.write("empty.txt", {});
        dir.write("data/noise.bin", noise);
    }
};

}  // namespace

TEST(AssetPack, RoundTripsEveryFileUnderItsKey) {
    FixtureDist dist;
    const Bytes pack = pack_dir(dist.dir.path());
    const AssetTable table(pack);

    EXPECT_EQ(table.size(), 5u);
    // Byte order puts "app.js" before "app.js.br", since a key sorts ahead of any longer key that
    // starts with it.
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"/assets/nested/app.js", "/assets/nested/app.js.br",
                                                      "/data/noise.bin", "/empty.txt", "/index.html"}));
    EXPECT_EQ(table.read("/index.html"), dist.index);
    EXPECT_EQ(table.read("/assets/nested/app.js"), dist.script);
    EXPECT_EQ(table.read("/empty.txt"), Bytes{});
    EXPECT_EQ(table.read("/data/noise.bin"), dist.noise);
    // The twin is stored as the build made it: its entry decompresses to the
    // twin's own bytes (a Brotli file), not to the plain script.
    EXPECT_EQ(table.read("/assets/nested/app.js.br"), dist.twin);
    EXPECT_EQ(table.raw_size("/assets/nested/app.js.br"), dist.twin.size());

    // Values are compressed: the text script shrinks a lot.
    ASSERT_TRUE(table.find("/assets/nested/app.js"));
    // Guards against entries being stored uncompressed, which a round trip alone might not reveal.
    EXPECT_LT(table.find("/assets/nested/app.js")->size(), dist.script.size() / 4);
}

TEST(AssetPack, LookupIsExact) {
    FixtureDist dist;
    // A ".br" file with no plain counterpart shows that asking for "/only.js" does not fall back
    // to it. Its text is not a Brotli stream, which is fine: the packer compresses the bytes of
    // any file.
    dist.dir.write("only.js.br", bytes_of("twin only"));
    const Bytes pack = pack_dir(dist.dir.path());
    const AssetTable table(pack);

    // Each miss is a near variant of a real key: no leading slash, other case, a doubled or
    // trailing slash, a missing extension, dot segments. The table does no normalising, so none
    // may match.
    for (const char* miss : {"index.html", "/", "", "/INDEX.HTML", "/index.html/", "/assets/nested/",
                             "/assets//nested/app.js", "/assets/nested/app", "/./index.html",
                             "/assets/nested/../../index.html", "/only.js", "/empty.txt.br"}) {
        SCOPED_TRACE(miss);
        EXPECT_FALSE(table.find(miss));
        EXPECT_FALSE(table.read(miss));
    }
    EXPECT_EQ(table.read("/only.js.br"), bytes_of("twin only"));
}

TEST(AssetPack, OutputDependsOnlyOnContent) {
    FixtureDist dist;
    const Bytes one_thread = pack_dir(dist.dir.path(), 1);
    // Asks for 8 threads with 5 files, so the builder uses one per file. Whichever finishes first,
    // the pack must equal the single-threaded one.
    const Bytes many_threads = pack_dir(dist.dir.path(), 8);
    EXPECT_EQ(one_thread, many_threads);

    // The same files written in another order give the same pack.
    TempDir other;
    // The directory listing may come back in another order here; sorting in the scan has to hide
    // that.
    other.write("empty.txt", {});
    other.write("data/noise.bin", dist.noise);
    other.write("index.html", dist.index);
    other.write("assets/nested/app.js.br", dist.twin);
    other.write("assets/nested/app.js", dist.script);
    EXPECT_EQ(pack_dir(other.path()), one_thread);
}

// Cuts the pack at each length from 0 to one byte short. A cut inside an entry runs out of bytes,
// and one exactly between the two entries still fails because the header promises a second.
TEST(AssetPack, TruncatedPackIsRejectedAtEveryLength) {
    TempDir dir;
    dir.write("index.html", bytes_of("<p>hi</p>"));
    dir.write("a/b.js", bytes_of("console.log(1)"));
    const Bytes pack = pack_dir(dir.path());
    // Without this check the loop could pass merely because the full pack was refused as well.
    ASSERT_NO_THROW(AssetTable{pack});
    for (std::size_t n = 0; n < pack.size(); ++n) {
        const Bytes cut(pack.begin(), pack.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_THROW(AssetTable{cut}, AssetTableError) << "length " << n;
    }
}

namespace {

// Describes one entry for make_pack. An override of 0 means "write the true length", so a zero
// length is made by leaving the key or value itself empty.
struct RawEntry {
    std::string key;
    Bytes value;
    std::uint64_t raw_size;
    std::uint32_t key_len_override = 0;
    std::uint64_t value_len_override = 0;
};

// Kept separate from the writer's own helpers, so the expected layout is spelled out independently
// of the code under test.
void put_le(Bytes& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Assembles a pack exactly as told, without the order and key checks of build_asset_pack, which
// would refuse most of these inputs. A count_override of 0 writes the real number of entries.
Bytes make_pack(const std::vector<RawEntry>& entries, std::uint32_t count_override = 0,
                std::string_view magic = tavrin::asset_pack::kMagic) {
    Bytes out(magic.begin(), magic.end());
    put_le(out, count_override ? count_override : entries.size(), 4);
    for (const RawEntry& e : entries) {
        put_le(out, e.key_len_override ? e.key_len_override : e.key.size(), 4);
        put_le(out, e.raw_size, 8);
        put_le(out, e.value_len_override ? e.value_len_override : e.value.size(), 8);
        out.insert(out.end(), e.key.begin(), e.key.end());
        out.insert(out.end(), e.value.begin(), e.value.end());
    }
    return out;
}

}  // namespace

TEST(AssetPack, MalformedPacksAreRejected) {
    const Bytes hello = bytes_of("hello");
    const Bytes value = tavrin::brotli_compress(hello, "a.txt");
    const RawEntry good{"/a.txt", value, hello.size()};
    // Proves the unmodified entry is accepted, so the rejections below come from the one thing
    // each case changes.
    ASSERT_EQ(AssetTable(make_pack({good})).read("/a.txt"), hello);

    Bytes trailing = make_pack({good});
    trailing.push_back(0);

    // The oversized key length is stopped by the range check, as 0x7fffffff is far above 4096,
    // before the remaining bytes are considered. The value length of 2^64 - 1 would wrap a plain
    // position-plus-length sum, so it tests that the reader compares with the remaining bytes
    // instead. The count of 0xffffffff must be refused before memory is reserved for it.
    const struct {
        const char* name;
        Bytes pack;
    } cases[] = {
        {"bad magic", make_pack({good}, 0, "TAVRPAK2")},
        {"count larger than the entries", make_pack({good}, 2)},
        {"count no pack could hold", make_pack({good}, 0xffffffffu)},
        {"empty key", make_pack({{"", value, hello.size()}})},
        {"key without leading slash", make_pack({{"a.txt", value, hello.size()}})},
        {"key length past the end", make_pack({{"/a.txt", value, hello.size(), 0x7fffffffu}})},
        {"value length past the end", make_pack({{"/a.txt", value, hello.size(), 0, ~std::uint64_t{0}}})},
        {"duplicate key", make_pack({good, good})},
        {"trailing bytes", trailing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(AssetTable{c.pack}, AssetTableError);
    }
}

// Each bad entry fails at its own point in read(). The text has 19 bytes: a claim of 18 fills the
// buffer while the decoder wants more room, and a claim of 20 ends with one byte too few. The huge
// claim must fail without an allocation of that size. The cut stream asks for input that is not
// there, and the extra byte is left over after a proper end.
TEST(AssetPack, ValuesThatDoNotDecodeToTheRecordedSizeReadAsMissing) {
    const Bytes hello = bytes_of("hello, hello, hello");
    const Bytes value = tavrin::brotli_compress(hello, "a.txt");
    Bytes cut(value.begin(), value.end() - 1);
    Bytes extra = value;
    extra.push_back(0);

    // The raw size 28 is the length of the plain text itself, so returning the stored bytes
    // undecoded would also be caught.
    const Bytes pack = make_pack({
        {"/claims-less", value, hello.size() - 1},
        {"/claims-more", value, hello.size() + 1},
        {"/claims-huge", value, ~std::uint64_t{0} >> 1},
        {"/cut", cut, hello.size()},
        {"/extra", extra, hello.size()},
        {"/not-brotli", bytes_of("plain text, never compressed"), 28},
        {"/ok", value, hello.size()},
    });
    const AssetTable table(pack);
    for (const char* key :
         {"/claims-less", "/claims-more", "/claims-huge", "/cut", "/extra", "/not-brotli"}) {
        SCOPED_TRACE(key);
        // The layout is intact, so the entries are indexed and found; the damage surfaces only
        // when the stream is decoded.
        EXPECT_TRUE(table.find(key));
        EXPECT_FALSE(table.read(key));
    }
    EXPECT_EQ(table.read("/ok"), hello);
}

// Links that stay inside the build are packed under the link's name with the target's bytes. Those
// that leave it, dangle or loop must stop the scan, as must a FIFO.
TEST(AssetPackScan, SymlinksMayNotLeaveTheWebBuild) {
    TempDir outside;
    const fs::path secret = outside.write("secret.txt", bytes_of("secret"));

    {
        TempDir dist;
        dist.write("index.html", bytes_of("<p>"));
        dist.write("real/inside.txt", bytes_of("inside"));
        // A relative target is resolved from the directory holding the link, here the root of the
        // build.
        fs::create_symlink("real/inside.txt", dist.path() / "alias.txt");
        fs::create_directory_symlink("real", dist.path() / "linked");
        const AssetTable table(pack_dir(dist.path()));
        EXPECT_EQ(table.read("/alias.txt"), bytes_of("inside"));
        EXPECT_EQ(table.read("/linked/inside.txt"), bytes_of("inside"));
    }

    // Each case adds one offending entry to an otherwise good build. The loop links "sub/again"
    // back to "sub", which is already among the directories being walked.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } bad[] = {
        {"file link leaving", [&](const fs::path& d) { fs::create_symlink(secret, d / "leak.txt"); }},
        {"relative link leaving",
         [&](const fs::path& d) {
             // Works because both temporary directories are created side by side, so ".." from the
             // build leads to the other one.
             fs::create_symlink("../" + outside.path().filename().string() + "/secret.txt", d / "leak.txt");
         }},
        {"directory link leaving",
         [&](const fs::path& d) { fs::create_directory_symlink(outside.path(), d / "leak"); }},
        {"dangling link", [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "gone.txt"); }},
        {"directory loop",
         [](const fs::path& d) { fs::create_directory_symlink(d / "sub", d / "sub" / "again"); }},
        {"fifo", [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0600), 0); }},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        TempDir dist;
        dist.write("index.html", bytes_of("<p>"));
        dist.write("sub/x.js", bytes_of("x"));
        // Done after the ordinary files are in place, because the loop case needs "sub" to exist.
        c.make(dist.path());
        EXPECT_THROW(tavrin::scan_web_build(dist.path()), AssetPackError);
    }
}

// Covers both ways to fail: a path that cannot be resolved, and one that resolves to a regular
// file.
TEST(AssetPackScan, MissingDirectoryIsAnError) {
    TempDir dir;
    EXPECT_THROW(tavrin::scan_web_build(dir.path() / "dist"), AssetPackError);
    dir.write("file", bytes_of("x"));
    EXPECT_THROW(tavrin::scan_web_build(dir.path() / "file"), AssetPackError);
}

namespace {

// Runs the tool through the shell and returns its exit code, or -1 if it did not exit normally.
// Arguments are wrapped in single quotes, so they may contain spaces but not a single quote.
// Output is discarded; tests judge by exit code and files.
int run_tool(const std::vector<std::string>& args) {
    std::string cmd = TAVRIN_ASSET_PACK_TOOL;
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(AssetPackTool, WritesPackAndDepfileAndKeepsAnUnchangedPack) {
    FixtureDist dist;
    TempDir out;
    const fs::path pack = out.path() / "assets.pack";
    const fs::path dep = out.path() / "assets.pack.d";

    ASSERT_EQ(run_tool({"--depfile", dep.string(), dist.dir.path().string(), pack.string()}), 0);
    // The tool must write the same bytes as the library called in this process.
    EXPECT_EQ(read_all(pack), pack_dir(dist.dir.path()));

    const Bytes depfile = read_all(dep);
    const std::string deps(depfile.begin(), depfile.end());
    // rfind with position 0 tests for a prefix. The target is compared unescaped, so the temporary
    // path must be free of spaces, '#' and '$'.
    EXPECT_EQ(deps.rfind(pack.string() + ":", 0), 0u) << deps;
    // The scan resolves the root before walking, so the depfile lists resolved paths, which differ
    // if the temporary directory is itself behind a link.
    const fs::path root = fs::canonical(dist.dir.path());
    for (const fs::path& p : {root, root / "assets", root / "assets" / "nested", root / "data",
                              root / "assets" / "nested" / "app.js.br", root / "index.html"}) {
        // A listed path is followed by a space when the rule continues and by a newline when it is
        // last. Checking both ends keeps "assets" from matching merely as the start of
        // "assets/nested".
        const bool listed = deps.find(" " + p.string() + " ") != std::string::npos ||
                            deps.find(" " + p.string() + "\n") != std::string::npos;
        EXPECT_TRUE(listed) << p << "\n" << deps;
    }

    // An unchanged build leaves the pack file alone, so nothing relinks.
    const auto before = fs::last_write_time(pack);
    // Gives the clock time to advance, so a needless rewrite would show as a newer timestamp.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(run_tool({"--depfile", dep.string(), dist.dir.path().string(), pack.string()}), 0);
    EXPECT_EQ(fs::last_write_time(pack), before);

    // A changed file changes the pack.
    dist.dir.write("index.html", bytes_of("<p>changed</p>"));
    ASSERT_EQ(run_tool({"--depfile", dep.string(), dist.dir.path().string(), pack.string()}), 0);
    // Kept in a named variable because the table only views these bytes.
    const Bytes repacked = read_all(pack);
    EXPECT_EQ(AssetTable(repacked).read("/index.html"), bytes_of("<p>changed</p>"));
}

// The scan throws before the tool writes anything, so no pack may appear. Exit code 1 stands for a
// failed build and 2 for a wrong number of arguments.
TEST(AssetPackTool, FailsWithoutWritingOnABadBuild) {
    TempDir outside;
    outside.write("secret.txt", bytes_of("secret"));
    TempDir dist;
    dist.write("index.html", bytes_of("<p>"));
    fs::create_symlink(outside.path() / "secret.txt", dist.path() / "leak.txt");
    TempDir out;
    const fs::path pack = out.path() / "assets.pack";

    EXPECT_EQ(run_tool({dist.path().string(), pack.string()}), 1);
    EXPECT_FALSE(fs::exists(pack));
    EXPECT_EQ(run_tool({(dist.path() / "missing").string(), pack.string()}), 1);
    EXPECT_EQ(run_tool({dist.path().string()}), 2);
}

// Besides the common types, the cases cover an upper-case extension, a double extension, a dot in
// a directory name, a trailing dot and an empty path. "unknownextension" has exactly 16 letters,
// so it fills the lookup buffer and reaches the table search instead of being dropped for its
// length.
TEST(MimeType, ByExtension) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-CGz17GuY.js", "text/javascript"},
        {"/assets/chunk.MJS", "text/javascript"},
        {"/assets/index.css", "text/css"},
        {"/manifest.json", "application/json"},
        {"/assets/index.js.map", "application/json"},
        {"/site.webmanifest", "application/manifest+json"},
        {"/icon-old.svg", "image/svg+xml"},
        {"/icon-192.png", "image/png"},
        {"/favicon.ico", "image/x-icon"},
        {"/assets/font.woff", "font/woff"},
        {"/assets/font.woff2", "font/woff2"},
        {"/assets/font.ttf", "font/ttf"},
        {"/assets/mod.wasm", "application/wasm"},
        {"/robots.txt", "text/plain"},
        {"/assets/index.js.gz", "application/gzip"},
        {"/assets/index.js.br", "application/x-brotli"},
        {"/LICENSE", "application/octet-stream"},
        {"/assets.d/noext", "application/octet-stream"},
        {"/trailing.", "application/octet-stream"},
        {"/x.unknownextension", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavrin::mime_type_for(c.path), c.type) << c.path;
    }
}
