/*
 * Tests the menu code from label decoding to menu clicks. Labels come in as JSON,
 * decode_menu_labels turns them into MenuLabels, build_menu makes a MenuModel from those, and the
 * set_menu_language command hands the model to the host. FakeHost records menus, evaluated scripts
 * and exit codes, so a test acts first and then reads the records back. Further tests send menu
 * ids to handle_menu_event and expect a script in the page or, for quit, a stopped server followed
 * by exit code 0.
 */
#include <gtest/gtest.h>

#include <memory>

#include "shell/core/app_state.h"
#include "shell/core/commands.h"
#include "shell/core/menu.h"
#include "shell/core/task_pool.h"
#include "shell/tests/support/fake_host.h"

namespace tavrin {
namespace {

using nlohmann::json;
using testing::FakeHost;

// Gives labels in the object form of the command's argument. The key at index i of kMenuTextKeys
// gets the text at index i, so both tables have to keep the same order.
json labels_object(const MenuLabels& labels) {
    json obj = json::object();
    for (std::size_t i = 0; i < kMenuTextCount; ++i) obj[std::string(kMenuTextKeys[i])] = labels.texts[i];
    return obj;
}

// Text i becomes "L" plus i, so no two texts are equal and one that lands in the wrong field shows
// up in a comparison.
MenuLabels numbered_labels() {
    MenuLabels l;
    for (std::size_t i = 0; i < kMenuTextCount; ++i) l.texts[i] = "L" + std::to_string(i);
    return l;
}

// One row of a menu as text: "id|label|accelerator|shortcut?" or "std<n>|..." or "-".
std::vector<std::string> rows(const Menu& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items) {
        switch (item.kind) {
        case MenuItem::Kind::Separator: out.push_back("-"); break;
        case MenuItem::Kind::Custom:
            // The check sits in the helper, so a test that calls rows also proves its custom items
            // enabled. The enabled flag of standard items is not looked at.
            EXPECT_TRUE(item.enabled) << item.id;
            out.push_back(item.id + "|" + item.label + "|" + item.accelerator);
            break;
        case MenuItem::Kind::Standard:
            // The number is the enumerator's value, so a StandardItem inserted before others
            // shifts the expected rows. The suffix marks an accelerator that is displayed without
            // being registered, as in "std1|撤销|CmdOrCtrl+Z|shown only".
            out.push_back("std" + std::to_string(static_cast<int>(item.standard)) + "|" + item.label + "|" +
                          item.accelerator + (item.registersShortcut ? "" : "|shown only"));
            break;
        }
    }
    return out;
}

TEST(Menu, DefaultTreeInOrder) {
    const MenuModel model = build_menu(default_menu_labels());
    ASSERT_EQ(model.menus.size(), 5u);
    EXPECT_EQ(model.menus[0].title, "文件");
    EXPECT_EQ(rows(model.menus[0]), (std::vector<std::string>{"new_note|新建笔记|CmdOrCtrl+N",
                                                              "new_todo|新建待办列表|CmdOrCtrl+Shift+N", "-",
                                                              "std0|关闭窗口|CmdOrCtrl+W"}));
    EXPECT_EQ(model.menus[1].title, "编辑");
    EXPECT_EQ(rows(model.menus[1]),
              (std::vector<std::string>{"std1|撤销|CmdOrCtrl+Z|shown only", "std2|重做|CmdOrCtrl+Shift+Z|shown only",
                                        "-", "std3|剪切|CmdOrCtrl+X|shown only", "std4|复制|CmdOrCtrl+C|shown only",
                                        "std5|粘贴|CmdOrCtrl+V|shown only", "std6|全选|CmdOrCtrl+A|shown only"}));
    EXPECT_EQ(model.menus[2].title, "视图");
    EXPECT_EQ(rows(model.menus[2]),
              (std::vector<std::string>{"toggle_focus|焦点模式|CmdOrCtrl+.", "goto_note|笔记|CmdOrCtrl+Shift+1",
                                        "goto_mail|邮件|CmdOrCtrl+Shift+2", "goto_task|任务|CmdOrCtrl+Shift+3",
                                        "goto_attach|附件中心|CmdOrCtrl+Shift+4",
                                        "goto_calendar|日历视图|CmdOrCtrl+Shift+5", "-",
                                        "open_settings|设置\u2026|CmdOrCtrl+,"}));
    EXPECT_EQ(model.menus[3].title, "窗口");
    // Maximize has no accelerator, which leaves the last field of its row empty: "std8|最大化|".
    EXPECT_EQ(rows(model.menus[3]), (std::vector<std::string>{"std7|最小化|CmdOrCtrl+M", "std8|最大化|"}));
    EXPECT_EQ(model.menus[4].title, "帮助");
    EXPECT_EQ(rows(model.menus[4]), (std::vector<std::string>{"about|关于 Tavrin|"}));
}

TEST(Menu, DefaultLabelsAreTheBuiltInChineseTexts) {
    const MenuLabels d = default_menu_labels();
    EXPECT_EQ(d[MenuText::AppAbout], "关于 Tavrin");
    EXPECT_EQ(d[MenuText::AppQuit], "退出 Tavrin");
    EXPECT_EQ(d[MenuText::ViewSettings], "设置\u2026");
    EXPECT_EQ(d[MenuText::HelpAbout], "关于 Tavrin");
    EXPECT_EQ(kMenuTextKeys.front(), "appAbout");
    EXPECT_EQ(kMenuTextKeys.back(), "helpAbout");
    for (const auto& t : d.texts) EXPECT_FALSE(t.empty());
}

TEST(Menu, DecodesObjectAndArrayForms) {
    const MenuLabels want = numbered_labels();
    json obj = labels_object(want);
    obj["extraKey"] = 5;  // unknown keys are ignored
    auto fromObject = decode_menu_labels(obj);
    ASSERT_TRUE(fromObject) << fromObject.error();
    EXPECT_EQ(*fromObject, want);

    json arr = json::array();
    for (const auto& t : want.texts) arr.push_back(t);
    auto fromArray = decode_menu_labels(arr);
    ASSERT_TRUE(fromArray) << fromArray.error();
    EXPECT_EQ(*fromArray, want);
    // viewTask has index 21 in the field order, so the array form must put "L21" there.
    EXPECT_EQ((*fromArray)[MenuText::ViewTask], "L21");
}

TEST(Menu, RejectsIncompleteOrMistypedLabels) {
    // The object cases start from this complete set and break one key, so the error can have one
    // cause.
    const json full = labels_object(numbered_labels());
    json missing = full;
    missing.erase("viewTask");
    json number = full;
    number["editCopy"] = 3;
    // Key names are case-sensitive: "HelpAbout" counts as an unknown key and is ignored, which
    // leaves helpAbout missing.
    json wrongCase = full;
    wrongCase.erase("helpAbout");
    wrongCase["HelpAbout"] = "x";
    json shortArray = json::array();
    for (int i = 0; i < 29; ++i) shortArray.push_back("t");
    json longArray = shortArray;
    longArray.push_back("t");
    longArray.push_back("t");
    json mixedArray = shortArray;
    // 29 strings and a null make 30 entries, so the length is accepted and the type of the entry
    // at index 29 is what fails.
    mixedArray.push_back(nullptr);

    const struct {
        json value;
        std::string error;
    } cases[] = {
        {missing, "missing field `viewTask`"},
        {number, "invalid type: found integer 3 for field `editCopy`, expected a string"},
        {wrongCase, "missing field `helpAbout`"},
        {shortArray, "invalid length 29, expected 30 texts"},
        {longArray, "invalid length 31, expected 30 texts"},
        {mixedArray, "invalid type: found null at index 29, expected a string"},
        {"labels", "invalid type: found string, expected MenuLabels (an object or an array)"},
    };
    for (const auto& c : cases) {
        auto r = decode_menu_labels(c.value);
        ASSERT_FALSE(r) << c.value.dump();
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(Menu, FindsARepeatedLabelKeyInTheText) {
    // The search covers the direct keys of the named member. A repeat in a deeper object or in
    // another member does not count, and an array or text that is not JSON gives nullopt.
    EXPECT_EQ(duplicate_key_in_member(R"({"labels":{"a":"1","b":"2","a":"3"}})", "labels"), "a");
    EXPECT_EQ(duplicate_key_in_member(R"({"labels":{"a":"1","b":{"a":1,"a":2}}})", "labels"), std::nullopt);
    EXPECT_EQ(duplicate_key_in_member(R"({"other":{"a":"1","a":"3"},"labels":{"a":1}})", "labels"), std::nullopt);
    EXPECT_EQ(duplicate_key_in_member(R"({"labels":["a","a"]})", "labels"), std::nullopt);
    EXPECT_EQ(duplicate_key_in_member("not json", "labels"), std::nullopt);
}

// Runs set_menu_language through a real CommandTable against a FakeHost, so argument decoding and
// error wording are tested as the page would get them.
class MenuCommandTest : public ::testing::Test {
protected:
    void SetUp() override { register_menu_commands(table, host); }

    // Sends args as the parsed form and text as the raw JSON they came from. Only the raw text can
    // show a repeated key, because a parsed object keeps one value per key.
    Answer invoke(json args, std::string text = {}) {
        Invocation c;
        c.command = "set_menu_language";
        c.args = std::move(args);
        c.argsText = std::move(text);
        // This start value makes a command that gives no answer fail with a readable text. The
        // callback writes to locals by reference, so the answer has to arrive before dispatch
        // returns.
        Answer got = Answer::fail("no answer");
        int answers = 0;
        table.dispatch(c, [&](Answer a) {
            got = std::move(a);
            ++answers;
        });
        EXPECT_EQ(answers, 1);
        return got;
    }

    FakeHost host;
    TaskPool pool{2};
    // Declared after pool because it is constructed from it; members are destroyed in reverse, so
    // the table goes before its pool.
    CommandTable table{pool};
};

TEST_F(MenuCommandTest, NewLabelsReplaceTheMenu) {
    MenuLabels labels = default_menu_labels();
    labels[MenuText::WindowMaximize] = "Zoom";
    labels[MenuText::ViewTask] = "Tasks";
    const Answer a = invoke({{"labels", labels_object(labels)}});
    ASSERT_EQ(a.kind, Answer::Kind::Json) << a.error;
    // Success carries a JSON null; the effect is the menu recorded by the host.
    EXPECT_EQ(a.value, nullptr);
    const auto menus = host.menus();
    ASSERT_EQ(menus.size(), 1u);
    const MenuModel& set = menus.back();
    EXPECT_EQ(set, build_menu(labels));
    EXPECT_EQ(set.menus[3].items[1].label, "Zoom");
    EXPECT_EQ(set.menus[3].items[1].standard, StandardItem::Maximize);
    EXPECT_EQ(set.menus[2].items[3].label, "Tasks");
}

TEST_F(MenuCommandTest, ArrayFormRelabelsInFieldOrder) {
    json arr = json::array();
    for (const auto& t : numbered_labels().texts) arr.push_back(t);
    ASSERT_EQ(invoke({{"labels", arr}}).kind, Answer::Kind::Json);
    const auto menus = host.menus();
    ASSERT_EQ(menus.size(), 1u);
    const MenuModel& m = menus.back();
    // Texts are consumed by field index: 6 is the title of the first menu, 7 its first item, and
    // 29, the last field, the about item of the last menu.
    EXPECT_EQ(m.menus[0].title, "L6");
    EXPECT_EQ(m.menus[0].items[0].label, "L7");
    EXPECT_EQ(m.menus[4].items[0].label, "L29");
}

TEST_F(MenuCommandTest, BadLabelsRejectBeforeAnythingChanges) {
    json missing = labels_object(default_menu_labels());
    missing.erase("appShowAll");
    EXPECT_EQ(invoke({{"labels", missing}}).error,
              "invalid args `labels` for command `set_menu_language`: missing field `appShowAll`");
    EXPECT_EQ(invoke(json::object()).error,
              "invalid args `labels` for command `set_menu_language`: missing required key");

    // The page's object had the key twice; the parsed form kept one of them.
    const json full = labels_object(default_menu_labels());
    std::string text = json{{"labels", full}}.dump();
    // Puts a second editCut in front of appAbout inside the labels object. The args passed along
    // stay complete and valid, so the raw text alone causes the refusal.
    text.insert(text.find("\"appAbout\""), "\"editCut\":\"X\",");
    EXPECT_EQ(invoke({{"labels", full}}, text).error,
              "invalid args `labels` for command `set_menu_language`: duplicate field `editCut`");
    EXPECT_TRUE(host.menus().empty());
}

TEST_F(MenuCommandTest, AFailedMenuSwapRejectsWithItsText) {
    host.setMenuFailure("menu bar unavailable");
    EXPECT_EQ(invoke({{"labels", labels_object(default_menu_labels())}}).error, "menu bar unavailable");
    EXPECT_TRUE(host.menus().empty());
}

// Kept outside the child so the counts can still be read after the state has destroyed the
// FakeChild.
struct ChildLog {
    int kills = 0;
    int waits = 0;
};

class FakeChild : public ChildProcess {
public:
    explicit FakeChild(ChildLog& log) : log_(log) {}
    int pid() const override { return 4242; }
    void kill() override { ++log_.kills; }
    std::optional<ExitStatus> wait() override {
        ++log_.waits;
        return ExitStatus{std::nullopt, 9};
    }

private:
    ChildLog& log_;
};

// Checks that a script id becomes a tavrin:menu event in the main window, with evals in the order
// of the ids.
TEST(MenuEvents, ScriptIdsDispatchInMainOnly) {
    ASSERT_EQ(kMenuScriptIds.size(), 14u);
    FakeHost host;
    AppState state;
    for (const auto id : kMenuScriptIds) handle_menu_event(host, state, id);
    const auto evals = host.evals();
    ASSERT_EQ(evals.size(), 14u);
    EXPECT_EQ(evals[5], "window.dispatchEvent(new CustomEvent('tavrin:menu', { detail: 'goto_task' }))");
    EXPECT_EQ(evals[13], "window.dispatchEvent(new CustomEvent('tavrin:menu', { detail: 'export_pdf' }))");
    for (std::size_t i = 0; i < evals.size(); ++i) EXPECT_EQ(evals[i], menu_script(kMenuScriptIds[i]));
    EXPECT_TRUE(host.exitCodes().empty());

    // Only a popout is left: the click has no effect.
    host.setWindows({"popout-1"});
    // The count stays at 14 because a popout does not stand in for the main window.
    handle_menu_event(host, state, "goto_mail");
    EXPECT_EQ(host.evals().size(), 14u);
}

TEST(MenuEvents, UnknownIdsAreIgnored) {
    FakeHost host;
    AppState state;
    // Ids must match exactly: other case, a trailing space and standard-item names all miss, and
    // "QUIT" must not end the program.
    for (const char* id : {"", "close_window", "undo", "Goto_task", "goto_task ", "QUIT"})
        handle_menu_event(host, state, id);
    EXPECT_TRUE(host.evals().empty());
    EXPECT_TRUE(host.exitCodes().empty());
}

TEST(MenuEvents, QuitStopsTheServerThenExitsWithZero) {
    FakeHost host;
    AppState state;
    ChildLog log;
    state.serverHandle.with([&](ServerHandle& h) { h.child = std::make_unique<FakeChild>(log); });
    handle_menu_event(host, state, "quit");
    EXPECT_EQ(log.kills, 1);
    EXPECT_EQ(log.waits, 1);
    EXPECT_EQ(host.exitCodes(), std::vector<int>{0});
    EXPECT_TRUE(host.evals().empty());
    // Quitting both drops the child and sets exiting. The flag matters after that, since a server
    // may still be starting on a worker.
    EXPECT_TRUE(state.serverHandle.with([](ServerHandle& h) { return h.exiting && !h.child; }));

    // A server a worker starts afterwards is not kept running.
    ChildLog late;
    // With exiting set, keep_server refuses the child and kills it itself, so the caller has
    // nothing left to stop.
    EXPECT_FALSE(keep_server(state, std::make_unique<FakeChild>(late)));
    EXPECT_EQ(late.kills, 1);
}

}  // namespace
}  // namespace tavrin
