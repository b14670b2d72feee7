#pragma once

class QObject;

namespace tavrin {

// SIGTERM, SIGINT and SIGHUP end the event loop in order (QCoreApplication::quit from
// the GUI thread) instead of killing the process, so exit handling runs. Uses a
// self-pipe read by a QSocketNotifier owned by parent.
void quit_on_termination_signals(QObject* parent);

}  // namespace tavrin
