// The crash handlers that the first binding installs, the stack dump, and the exit
// after a fatal event.
#pragma once

#include <string>

#include "logcore/loglevels.hpp"

namespace g3::internal {

// For SIGTERM, SIGABRT, SIGFPE, SIGSEGV and SIGILL; installing twice changes nothing.
void installCrashHandler();
// The given dump when it is present and not empty, else a dump of the current stack.
std::string stackdump(const char* rawdump = nullptr);
std::string signalName(int signal_number);
// Puts back the default action of every handled signal, then raises `signal_number`
// on this thread, which ends the process.
[[noreturn]] void exitWithDefaultSignalHandler(const LogLevel& level, int signal_number);

// A reporting thread parks here while the worker ends the process.
[[noreturn]] void waitForProcessEnd();

}  // namespace g3::internal
