/*
 * Passes ownership of the server's child process between its starter and the exit path. Each
 * function handles the child and the exiting flag in one locked step, so a child is either taken
 * by the exit or refused by keep_server.
 */
#include "shell/core/app_state.h"

namespace tavrin {

bool keep_server(AppState& state, std::unique_ptr<ChildProcess> child) {
    bool kept = true;
    std::unique_ptr<ChildProcess> late;
    state.serverHandle.with([&](ServerHandle& h) {
        if (h.exiting) {
            late = std::move(child);
            kept = false;
        } else {
            h.child = std::move(child);
        }
    });
    if (late) {
        // Outside the lock: killing and reaping may take a moment.
        late->kill();
        late->wait();
    }
    return kept;
}

std::unique_ptr<ChildProcess> begin_exit_take_server(AppState& state) {
    return state.serverHandle.with([](ServerHandle& h) {
        h.exiting = true;
        return std::move(h.child);
    });
}

std::filesystem::path effective_data_dir(const AppState& state) { return state.effectiveDataDir.get(); }

}  // namespace tavrin
