#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/result.h"

namespace tavrin {

class Host;
class CommandTable;
struct AppState;

// The texts of the native menu, in the order the page's array form uses.
enum class MenuText : std::size_t {
    AppAbout, AppServices, AppHide, AppHideOthers, AppShowAll, AppQuit,
    FileTitle, FileNewNote, FileNewTodo, FileCloseWindow,
    EditTitle, EditUndo, EditRedo, EditCut, EditCopy, EditPaste, EditSelectAll,
    ViewTitle, ViewFocus, ViewNote, ViewMail, ViewTask, ViewAttach, ViewCalendar, ViewSettings,
    WindowTitle, WindowMinimize, WindowMaximize,
    HelpTitle, HelpAbout,
};
inline constexpr std::size_t kMenuTextCount = 30;

// Field names of the object form, indexed by MenuText.
extern const std::array<std::string_view, kMenuTextCount> kMenuTextKeys;

struct MenuLabels {
    std::array<std::string, kMenuTextCount> texts;

    const std::string& operator[](MenuText t) const { return texts[static_cast<std::size_t>(t)]; }
    std::string& operator[](MenuText t) { return texts[static_cast<std::size_t>(t)]; }
    bool operator==(const MenuLabels&) const = default;
};

// The built-in Chinese labels used until the page sends its own.
MenuLabels default_menu_labels();

// Reads labels from an object with all 30 keys (unknown keys ignored) or an array of
// exactly 30 texts. The error is the reader's message ("missing field `viewTask`").
Result<MenuLabels> decode_menu_labels(const nlohmann::json& value);

// The first key given twice inside the object at member of the JSON object text
// (a parsed object keeps only one of them). Nothing when there is none or the text
// is not such an object.
std::optional<std::string> duplicate_key_in_member(std::string_view jsonText, std::string_view member);

// Items whose work the window does itself; they emit no menu event.
enum class StandardItem { CloseWindow, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, Maximize };

struct MenuItem {
    enum class Kind { Custom, Standard, Separator };
    Kind kind = Kind::Separator;
    std::string id;  // Custom: the event id sent to the page
    StandardItem standard = StandardItem::CloseWindow;
    std::string label;
    // Key combination in "CmdOrCtrl+Shift+3" notation; empty for none.
    std::string accelerator;
    // False: the key text is shown but no shortcut is registered, because the page
    // already handles these keys itself (undo would otherwise act twice).
    bool registersShortcut = true;
    bool enabled = true;

    bool operator==(const MenuItem&) const = default;
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
    bool operator==(const Menu&) const = default;
};

// The application menu, top-level menus in order.
struct MenuModel {
    std::vector<Menu> menus;
    bool operator==(const MenuModel&) const = default;
};

MenuModel build_menu(const MenuLabels& labels);

// The ids that become a menu event in the page (ten built ones and four that no item
// carries), and the script that delivers one.
extern const std::array<std::string_view, 14> kMenuScriptIds;
std::string menu_script(std::string_view id);

// An activated menu item (GUI thread). Script ids go to "main" if it exists; "quit"
// stops the local server and ends the program with status 0; other ids are ignored.
void handle_menu_event(Host& host, AppState& state, std::string_view id);

// set_menu_language.
void register_menu_commands(CommandTable& table, Host& host);

}  // namespace tavrin
