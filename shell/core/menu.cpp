/*
 * Turns the page's menu texts into a native menu model and sends activated items back to the page.
 * For set_menu_language the raw argument text is first searched for repeated label keys, then the
 * parsed value is decoded into MenuLabels, built into a MenuModel and given to the host. In the
 * other direction, handle_menu_event takes the id of an activated item and either ends the program
 * or dispatches a script event in the main window. The label tables are tied together by position
 * alone, so they must follow the order of MenuText.
 */
#include "shell/core/menu.h"

#include <set>

#include "shell/core/app_state.h"
#include "shell/core/args.h"
#include "shell/core/commands.h"
#include "shell/core/host.h"
#include "shell/core/json_util.h"
#include "shell/core/sidecar.h"

namespace tavrin {

using nlohmann::json;

// Position i is the key for the MenuText with value i, so "fileTitle" at index 6 belongs to
// MenuText::FileTitle. The compiler does not check the pairing: a swapped pair puts texts on the
// wrong items, and a missing entry leaves an empty key at the end.
const std::array<std::string_view, kMenuTextCount> kMenuTextKeys = {
    "appAbout",    "appServices", "appHide",        "appHideOthers",  "appShowAll",    "appQuit",
    "fileTitle",   "fileNewNote", "fileNewTodo",    "fileCloseWindow", "editTitle",    "editUndo",
    "editRedo",    "editCut",     "editCopy",       "editPaste",      "editSelectAll", "viewTitle",
    "viewFocus",   "viewNote",    "viewMail",       "viewTask",       "viewAttach",    "viewCalendar",
    "viewSettings", "windowTitle", "windowMinimize", "windowMaximize", "helpTitle",     "helpAbout",
};

// An id given to custom() in build_menu must also stand here, or activating that item does
// nothing.
const std::array<std::string_view, 14> kMenuScriptIds = {
    "new_note",    "new_todo",     "toggle_focus", "goto_note", "goto_mail", "goto_task", "goto_attach",
    "goto_calendar", "open_settings", "about",      "open_scan", "open_ocr",  "open_ai",   "export_pdf",
};

// Filled by position like kMenuTextKeys. A text left out still compiles, but shifts the later ones
// and leaves the last item with an empty label.
MenuLabels default_menu_labels() {
    return MenuLabels{{
        "关于 Tavrin", "服务", "隐藏 Tavrin", "隐藏其他", "全部显示", "退出 Tavrin",
        "文件", "新建笔记", "新建待办列表", "关闭窗口",
        "编辑", "撤销", "重做", "剪切", "复制", "粘贴", "全选",
        "视图", "焦点模式", "笔记", "邮件", "任务", "附件中心", "日历视图", "设置…",
        "窗口", "最小化", "最大化",
        "帮助", "关于 Tavrin",
    }};
}

// Both forms fill the labels in MenuText order and stop at the first problem, so the caller gets
// either all texts or one error, never a partly filled set. An empty string is accepted as a text.
Result<MenuLabels> decode_menu_labels(const json& value) {
    MenuLabels labels;
    if (value.is_array()) {
        // The length is checked before any element is read, so the loop cannot index past the end.
        // An array of 29 gives "invalid length 29, expected 30 texts"; the 30 in that message is
        // written out and has to change together with kMenuTextCount.
        if (value.size() != kMenuTextCount)
            return Error{"invalid length " + std::to_string(value.size()) + ", expected 30 texts"};
        for (std::size_t i = 0; i < kMenuTextCount; ++i) {
            if (!value[i].is_string())
                return Error{"invalid type: found " + json_kind(value[i]) + " at index " + std::to_string(i) +
                             ", expected a string"};
            labels.texts[i] = value[i].get<std::string>();
        }
        return labels;
    }
    if (!value.is_object())
        return Error{"invalid type: found " + json_kind(value) + ", expected MenuLabels (an object or an array)"};
    // Walks the known keys rather than the object's own, so the first missing or mistyped field in
    // MenuText order is the one reported.
    for (std::size_t i = 0; i < kMenuTextCount; ++i) {
        const std::string key(kMenuTextKeys[i]);
        auto it = value.find(key);
        if (it == value.end()) return Error{"missing field `" + key + "`"};
        if (!it->is_string())
            return Error{"invalid type: found " + json_kind(*it) + " for field `" + key + "`, expected a string"};
        labels.texts[i] = it->get<std::string>();
    }
    return labels;
}

namespace {

// Walks a JSON text and notes the first key repeated inside the object held by one
// member of the top-level object.
class DuplicateFinder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit DuplicateFinder(std::string_view member) : member_(member) {}

    std::optional<std::string> found;

    // Plain values cannot repeat a key; returning true merely keeps the parser going.
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(number_integer_t) { return true; }
    bool number_unsigned(number_unsigned_t) { return true; }
    bool number_float(number_float_t, const string_t&) { return true; }
    bool string(string_t&) { return true; }
    bool binary(binary_t&) { return true; }

    bool start_object(std::size_t) {
        ++depth_;
        // Depth 1 is the top-level object, so an object opened at depth 2 is the direct value of
        // topKey_. For {"labels":{"a":1,"a":2}} the inner object sets inMember_, the first "a"
        // enters keys_ and the second becomes found. An object inside an array under the member
        // starts at depth 3 and is not examined.
        if (depth_ == 2 && topKey_ == member_) {
            inMember_ = true;
            keys_.clear();
        }
        return true;
    }
    bool end_object() {
        if (depth_ == 2) inMember_ = false;
        --depth_;
        return true;
    }
    bool start_array(std::size_t) {
        // Arrays count towards the depth as well, otherwise an object inside a top-level array
        // element would look like a direct member.
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(string_t& k) {
        if (depth_ == 1) topKey_ = k;
        // Keys of objects nested deeper in the member are ignored, and found keeps the first
        // repeat even if others follow.
        if (depth_ == 2 && inMember_ && !keys_.insert(k).second && !found) found = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    std::string member_;
    std::string topKey_;
    int depth_ = 0;
    bool inMember_ = false;
    std::set<std::string> keys_;
};

}  // namespace

// Uses the event parser because it reports each key as it is read, before a repeated one could be
// merged away. No JSON value is built.
std::optional<std::string> duplicate_key_in_member(std::string_view jsonText, std::string_view member) {
    DuplicateFinder finder(member);
    try {
        json::sax_parse(jsonText.begin(), jsonText.end(), &finder);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    return finder.found;
}

namespace {

MenuItem custom(std::string id, const std::string& label, std::string accelerator = {}) {
    MenuItem item;
    item.kind = MenuItem::Kind::Custom;
    item.id = std::move(id);
    item.label = label;
    item.accelerator = std::move(accelerator);
    return item;
}

// With registers false the accelerator is only a text beside the label.
MenuItem standard(StandardItem which, const std::string& label, std::string accelerator, bool registers) {
    MenuItem item;
    item.kind = MenuItem::Kind::Standard;
    item.standard = which;
    item.label = label;
    item.accelerator = std::move(accelerator);
    item.registersShortcut = registers;
    return item;
}

// A default MenuItem already has Kind::Separator.
MenuItem separator() { return MenuItem{}; }

}  // namespace

// Builds the whole model afresh from the labels, so a language change replaces the menu instead of
// editing it. Ids and key combinations do not depend on the language.
MenuModel build_menu(const MenuLabels& l) {
    using T = MenuText;
    using S = StandardItem;
    MenuModel model;
    model.menus.push_back({l[T::FileTitle],
                           {custom("new_note", l[T::FileNewNote], "CmdOrCtrl+N"),
                            custom("new_todo", l[T::FileNewTodo], "CmdOrCtrl+Shift+N"), separator(),
                            standard(S::CloseWindow, l[T::FileCloseWindow], "CmdOrCtrl+W", true)}});
    // The page handles the editing keys itself: shown, never registered.
    model.menus.push_back({l[T::EditTitle],
                           {standard(S::Undo, l[T::EditUndo], "CmdOrCtrl+Z", false),
                            standard(S::Redo, l[T::EditRedo], "CmdOrCtrl+Shift+Z", false), separator(),
                            standard(S::Cut, l[T::EditCut], "CmdOrCtrl+X", false),
                            standard(S::Copy, l[T::EditCopy], "CmdOrCtrl+C", false),
                            standard(S::Paste, l[T::EditPaste], "CmdOrCtrl+V", false),
                            standard(S::SelectAll, l[T::EditSelectAll], "CmdOrCtrl+A", false)}});
    model.menus.push_back({l[T::ViewTitle],
                           {custom("toggle_focus", l[T::ViewFocus], "CmdOrCtrl+."),
                            custom("goto_note", l[T::ViewNote], "CmdOrCtrl+Shift+1"),
                            custom("goto_mail", l[T::ViewMail], "CmdOrCtrl+Shift+2"),
                            custom("goto_task", l[T::ViewTask], "CmdOrCtrl+Shift+3"),
                            custom("goto_attach", l[T::ViewAttach], "CmdOrCtrl+Shift+4"),
                            custom("goto_calendar", l[T::ViewCalendar], "CmdOrCtrl+Shift+5"), separator(),
                            custom("open_settings", l[T::ViewSettings], "CmdOrCtrl+,")}});
    model.menus.push_back({l[T::WindowTitle],
                           {standard(S::Minimize, l[T::WindowMinimize], "CmdOrCtrl+M", true),
                            standard(S::Maximize, l[T::WindowMaximize], "", true)}});
    model.menus.push_back({l[T::HelpTitle], {custom("about", l[T::HelpAbout])}});
    return model;
}

// The id is put between single quotes without escaping, so it must not contain a quote or a
// backslash. handle_menu_event passes only ids that matched kMenuScriptIds.
std::string menu_script(std::string_view id) {
    return "window.dispatchEvent(new CustomEvent('tavrin:menu', { detail: '" + std::string(id) + "' }))";
}

void handle_menu_event(Host& host, AppState& state, std::string_view id) {
    // Tested before the table because "quit" is not a script id and must work without a main
    // window.
    if (id == "quit") {
        // Exit follows: a server a late worker might still start is ended at once.
        stop_sidecar_for_exit(state);
        host.requestExit(0);
        return;
    }
    for (const auto script_id : kMenuScriptIds) {
        if (id == script_id) {
            if (host.mainExists()) host.evalInMain(menu_script(id));
            return;
        }
    }
}

void register_menu_commands(CommandTable& table, Host& host) {
    // The handler keeps a reference to host, so host must outlive the table.
    table.add("set_menu_language", Runs::AtOnce, [&host](const Invocation& call) {
        // A parsed object has already lost a repeated key: look for one in the text.
        if (!call.argsText.empty()) {
            if (auto dup = duplicate_key_in_member(call.argsText, "labels"))
                throw ArgError(arg_error_text("labels", call.command, "duplicate field `" + *dup + "`"));
        }
        // Bad labels are thrown as argument errors, while a menu the host refuses comes back as a
        // failed answer carrying the host's own text.
        auto labels = decode_menu_labels(decode_arg<json>(call, "labels"));
        if (!labels) throw ArgError(arg_error_text("labels", call.command, labels.error()));
        if (auto set = host.setAppMenu(build_menu(*labels)); !set) return Answer::fail(set.error());
        return Answer::json();
    });
}

}  // namespace tavrin
