#pragma once

#include <optional>
#include <string>

namespace tavrin {

struct ShellContext;

// Runs the start-up steps of the shell in their fixed order. Called once on the GUI
// thread when the event loop starts, before any command is served. Failures of
// single steps are handled inside them; the answer is a fatal error text only when
// the program cannot run at all (main() then reports it and exits).
std::optional<std::string> setup_app(ShellContext& ctx);

// Fills ctx.commands with the shell's native commands.
void register_commands(ShellContext& ctx);

}  // namespace tavrin
