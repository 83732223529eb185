// The signals that end a run: the one list of them.
//
// Each ends the process by default. While the run has temporaries
// (new_file.h) a handler removes them first, and while the overall progress
// line holds the terminal's last row (progress_line.h) it is given back
// first; then the signal takes its default course, so the exit status still
// tells it. A soft CPU limit (SIGXCPU), a timer (SIGALRM, SIGVTALRM,
// SIGPROF) and a batch scheduler's notices (SIGUSR1, SIGUSR2) end a run as
// surely as SIGTERM. A signal the run was started with ignored stays
// ignored. Left out: SIGKILL and SIGSTOP, which cannot be caught, and the
// signals of a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP,
// SIGSYS), after which the process is not fit to run a handler.
#pragma once

#include <signal.h>

namespace kelzo {

inline constexpr int ending_signals[] = {
    SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGXFSZ, SIGXCPU,
    SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

}  // namespace kelzo
