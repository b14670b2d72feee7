#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QKeySequence>

#include "shell/core/result.h"

class QMenuBar;

namespace tavrin {

struct MenuModel;
class ShellWindow;

// Receives the id of an activated custom item.
using MenuEventHandler = std::function<void(const std::string& id)>;

// "CmdOrCtrl+Shift+3" -> Ctrl+Shift+3; nothing for a combination Qt cannot express.
std::optional<QKeySequence> key_sequence_for(const std::string& accelerator);

// Fails with a text naming the first accelerator that cannot be used.
Result<void> check_menu_model(const MenuModel& model);

// A menu bar for window built from model. Custom items report their id to onEvent;
// standard items act on window itself (edit actions on its page, close through the
// close path, undo and redo as their keys pressed in the page, minimize, maximize). The model
// must have passed check_menu_model.
QMenuBar* make_menu_bar(const MenuModel& model, ShellWindow& window, MenuEventHandler onEvent);

}  // namespace tavrin
