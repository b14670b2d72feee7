#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>

namespace tavrin {

struct AppState;
class Host;
class TaskPool;
class CommandTable;
class Paths;
class Env;
class Clipboard;
class Migrator;

// What the shell's core needs from its surroundings. main() (or a test) owns every
// referenced object and keeps it alive for as long as the context is used.
struct ShellContext {
    AppState& state;
    Host& host;
    TaskPool& pool;
    CommandTable& commands;
    const Paths& paths;
    const Env& env;
    std::string appId;  // the application identifier
    // Log lines ("[tavrin-desktop] ...") go here; tests capture them.
    std::ostream& out = std::cout;
    std::ostream& err = std::cerr;
    // Starts LAN discovery writing into the shared peers list; main() sets it, tests
    // leave it empty so they never touch the network.
    std::function<void(AppState&)> startLanDiscovery = {};
    // Starts the local server on the effective data directory (start-up step); main()
    // sets it, tests that must not spawn anything leave it empty.
    std::function<void(ShellContext&)> startLocalServer = {};
    // The system clipboard (owned by main()); tests may leave it empty.
    Clipboard* clipboard = nullptr;
    // Made by register_commands. Destroying the context stops a running migration, so
    // declare the context after the state and host it uses.
    std::shared_ptr<Migrator> migrator = {};
};

}  // namespace tavrin
