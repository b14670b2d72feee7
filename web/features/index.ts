// Feature modules (connection, sign-in, settings, meetings, mail, tasks, ...) live under this
// folder. They may import core; core never imports them: the entry hands them to core.
export {};
