/*
 * Checks the rules that decide whether a window may use a framework service. Capability::check
 * takes the window label, the page origin, the command key and, for some commands, a URL or path;
 * it returns nullopt to allow the call or the refusal text. Each group of cases varies one of
 * these inputs and keeps the others acceptable, so a refusal can be put down to that input.
 * File-system paths also depend on state: bindAppLocalData has to be called before a path can be
 * accepted. The glob and URL helpers are tested on their own at the end.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/capability.h"

namespace tavrin {
namespace {

const std::string kLocal = "tavrin://localhost";

// The total and the per-service counts must agree: 8+3+4+12+5+22+16+8+1+1+12+6+34 = 132. Granting
// or removing a key means changing both the total and that service's count.
TEST(Capability, GrantsExactly132KeysPerService) {
    Capability cap;
    EXPECT_EQ(cap.grantedKeys().size(), 132u);
    std::map<std::string, int> perService;
    for (const auto& key : cap.grantedKeys()) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        const auto bar = key.find('|');
        ASSERT_NE(bar, std::string::npos) << key;
        // "plugin:" is 7 characters long, so the service name runs from index 7 to the bar. In
        // "plugin:app|framework_version" the bar is at 10, which leaves the 3 characters "app".
        ++perService[key.substr(7, bar - 7)];
    }
    EXPECT_EQ(perService, (std::map<std::string, int>{{"app", 8}, {"dialog", 3}, {"event", 4}, {"fs", 12},
                                                       {"image", 5}, {"menu", 22}, {"notification", 16},
                                                       {"path", 8}, {"resources", 1}, {"shell", 1}, {"tray", 12},
                                                       {"webview", 6}, {"window", 34}}));
    for (const char* key : {"plugin:app|framework_version", "plugin:fs|scope-app-recursive",
                            "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:window|scene_identifier",
                            "plugin:notification|show", "plugin:event|emit_to"})
        EXPECT_TRUE(cap.granted(key)) << key;
}

// "main" must match exactly, including case. The other two forms are prefixes that include the
// hyphen: "popout-" passes with nothing after it, while "popout" does not.
TEST(Capability, WindowLabels) {
    Capability cap;
    struct Case {
        const char* label;
        bool allowed;
    } cases[] = {
        {"main", true},           {"popout-x", true},      {"popout-", true},      {"meeting-n1", true},
        {"meeting-", true},       {"other", false},        {"Main", false},        {"main2", false},
        {"xpopout-a", false},     {"popout", false},       {"", false},            {"meeting", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cap.windowAllowed(c.label), c.allowed) << c.label;
        EXPECT_EQ(cap.check(c.label, kLocal, "plugin:event|listen").has_value(), !c.allowed) << c.label;
    }
    EXPECT_EQ(cap.check("other", kLocal, "plugin:event|listen"), "window `other` may not use framework services");
}

TEST(Capability, PopoutAndMeetingWindowsHaveTheSameGrantsAsMain) {
    Capability cap;
    for (const char* label : {"main", "popout-x", "popout-a/b c", "meeting-42"})
        for (const char* key : {"plugin:window|set_always_on_top", "plugin:webview|create_webview_window"})
            EXPECT_EQ(cap.check(label, kLocal, key), std::nullopt) << label << " " << key;
}

// Keys are compared whole, so a missing "plugin:" prefix or a trailing space is enough to refuse
// one.
TEST(Capability, CommandsOutsideTheListAreRefused) {
    Capability cap;
    for (const char* key : {"plugin:window|show", "plugin:window|hide", "plugin:window|set_size",
                            "plugin:window|set_position", "plugin:window|set_title", "plugin:shell|execute",
                            "plugin:fs|remove", "plugin:app|runtime_version", "window|close", "plugin:window|close "})
        EXPECT_EQ(cap.check("main", kLocal, key), "command `" + std::string(key) + "` is not allowed");
}

TEST(Capability, OnlyLocalOriginsAndTheDevServerInDevBuilds) {
    Capability release;
    EXPECT_EQ(release.check("main", kLocal, "plugin:event|emit"), std::nullopt);
    EXPECT_EQ(release.check("main", "tavrin://localhost/", "plugin:event|emit"), std::nullopt);
    for (const char* origin : {"https://evil.example", "http://localhost:5173", "tavrin://localhost.evil", "null", ""})
        EXPECT_TRUE(release.check("main", origin, "plugin:event|emit").has_value()) << origin;

    Capability dev("http://localhost:5173/");
    EXPECT_EQ(dev.check("main", "http://localhost:5173", "plugin:event|emit"), std::nullopt);
    EXPECT_EQ(dev.check("main", kLocal, "plugin:event|emit"), std::nullopt);
    EXPECT_TRUE(dev.check("main", "http://localhost:5174", "plugin:event|emit").has_value());
    EXPECT_TRUE(dev.check("main", "http://127.0.0.1:5173", "plugin:event|emit").has_value());
}

TEST(Capability, OpenScope) {
    Capability cap;
    struct Case {
        std::string url;
        bool allowed;
    } cases[] = {
        {"https://example.com/a?b#c", true},
        {"http://example.com", true},
        {"HTTPS://Example.com/x", true},
        {"https://user@example.com:8443/", true},
        {"mailto:someone@example.com", true},
        {"mailto:a.b+c/d@example.org?subject=hi%20there", true},
        {"MAILTO:x@y", true},
        {"ftp://example.com/file", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,hi", false},
        {"https:example.com", false},
        {"https://", false},
        {"https://:80/", false},
        {"mailto:", false},
        {"https://exa\nmple.com", false},
        {"https://example.com/\t", false},
        {std::string("https://example.com/\0x", 22), false},
        {"https:\\\\evil.com", false},
        {"//example.com", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cap.check("main", kLocal, "plugin:shell|open", c.url).has_value(), !c.allowed) << c.url;
    // The scheme is lower-cased, while host and path keep their case.
    EXPECT_EQ(normalize_open_url("HTTPS://Example.com/X").value(), "https://Example.com/X");
    EXPECT_EQ(cap.check("main", kLocal, "plugin:shell|open", "ftp://x"), "open refused: URL scheme `ftp` is not allowed");
}

TEST(Capability, FileSystemScope) {
    Capability cap;
    const char* key = "plugin:fs|read_file";
    // Until the data directory is bound, even a path that is accepted further down is refused.
    EXPECT_EQ(cap.check("main", kLocal, key, "/data/app/recordings/a.webm"),
              "file-system access refused: scope not configured");
    cap.bindAppLocalData("/data/app");
    // Dot segments are resolved before the path is compared: "recordings/./s1/../s2/x" ends up in
    // recordings/s2 and passes, while "recordings/../prefs.json" ends up beside the directory and
    // fails. The comparison respects directory boundaries, so "recordingsX" is outside although it
    // starts with the same text. Relative paths are refused.
    struct Case {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/data/app/recordings/a.webm", true},
        {"/data/app/recordings/s1/part/0001.webm", true},
        {"/data/app/recordings/./s1/../s2/x", true},
        {"/data/app/recordings", true},
        {"/data/app/recordings/", true},
        {"/data/app/recordings/../prefs.json", false},
        {"/data/app/recordings/../../etc/passwd", false},
        {"/data/app/recordingsX/a", false},
        {"/data/app/prefs.json", false},
        {"recordings/a", false},
        {"", false},
        {"/etc/passwd", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cap.check("main", kLocal, key, c.path).has_value(), !c.allowed) << c.path;
    // Commands that take no path are not scope-checked.
    EXPECT_EQ(cap.check("main", kLocal, "plugin:fs|read_text_file_lines_next", ""), std::nullopt);
    EXPECT_TRUE(cap.check("main", kLocal, "plugin:fs|write_file", "/data/app/secrets.json").has_value());
}

// The pattern has to cover the whole text: "a*c" fails on "abcd" because of the final d. A star
// may also match nothing, as in "a*" against "a".
TEST(Glob, StarMatchesAnyRun) {
    EXPECT_TRUE(glob_match("a*", "a"));
    EXPECT_TRUE(glob_match("a*c", "abbbc"));
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_TRUE(glob_match("a*b*c", "a-b-b-c"));
    EXPECT_FALSE(glob_match("a*c", "abcd"));
    EXPECT_FALSE(glob_match("abc", "ab"));
}

// An origin keeps scheme, host and port and drops the path, with the host lower-cased. Text
// without "://", such as a mailto URL, has none.
TEST(UrlOrigin, SchemeHostAndPort) {
    EXPECT_EQ(url_origin("http://LocalHost:5173/index.html"), "http://localhost:5173");
    EXPECT_EQ(url_origin("tavrin://localhost"), "tavrin://localhost");
    EXPECT_EQ(url_origin("mailto:x@y"), std::nullopt);
    EXPECT_EQ(url_origin("nonsense"), std::nullopt);
}

}  // namespace
}  // namespace tavrin
