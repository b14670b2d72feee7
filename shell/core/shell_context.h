#pragma once

#include <functional>
#include <iostream>
#include <ostream>
#include <string>

namespace tavrin {

struct AppState;
class Host;
class TaskPool;
class CommandTable;
class Paths;
class Env;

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
};

}  // namespace tavrin
