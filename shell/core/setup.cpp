#include "shell/core/setup.h"

#include "shell/core/helpers.h"
#include "shell/core/host.h"
#include "shell/core/lan/lan_discovery.h"
#include "shell/core/menu.h"
#include "shell/core/migrate.h"
#include "shell/core/prefs.h"
#include "shell/core/shell_context.h"
#include "shell/core/sidecar.h"

namespace tavrin {

std::optional<std::string> setup_app(ShellContext& ctx) {
    // Step 1: the native menu; without one the program still runs.
    (void)ctx.host.setAppMenu(build_menu(default_menu_labels()));

    // Step 2: LAN discovery runs on its own thread for the life of the program.
    if (ctx.startLanDiscovery) ctx.startLanDiscovery(ctx.state);

    // Step 3: the effective data directory. The only step that can stop start-up.
    if (auto fatal = setup_data_dir(ctx)) return fatal;

    // Step 4: the local server on the effective data directory; it reports its own
    // failures to the page.
    if (ctx.startLocalServer) ctx.startLocalServer(ctx);

    return std::nullopt;
}

void register_commands(ShellContext& ctx) {
    register_prefs_commands(ctx);
    register_sidecar_commands(ctx);
    lan::register_lan_commands(ctx.commands, ctx.state.lanPeers);
    register_menu_commands(ctx.commands, ctx.host);
    register_helper_commands(ctx.commands, ctx.host, ctx.clipboard);
    if (!ctx.migrator) ctx.migrator = std::make_shared<Migrator>(Migrator::Deps{ctx.host, ctx.state, ctx.paths});
    register_migrate_commands(ctx.commands, *ctx.migrator);
}

}  // namespace tavrin
