#include "shell/core/setup.h"

#include "shell/core/lan/lan_discovery.h"
#include "shell/core/prefs.h"
#include "shell/core/shell_context.h"

namespace tavrin {

std::optional<std::string> setup_app(ShellContext& ctx) {
    // Step 1, the native menu: not built yet; it joins here, its failures ignored.

    // Step 2: LAN discovery runs on its own thread for the life of the program.
    if (ctx.startLanDiscovery) ctx.startLanDiscovery(ctx.state);

    // Step 3: the effective data directory. The only step that can stop start-up.
    if (auto fatal = setup_data_dir(ctx)) return fatal;

    // Step 4, the local server on the effective data directory: not built yet; it
    // starts here and reports its own failures to the page.

    return std::nullopt;
}

void register_commands(ShellContext& ctx) {
    register_prefs_commands(ctx);
    lan::register_lan_commands(ctx.commands, ctx.state.lanPeers);
}

}  // namespace tavrin
