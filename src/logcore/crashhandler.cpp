#include "logcore/crashhandler.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <boost/stacktrace.hpp>

#include "logcore/logcapture.hpp"
#include "logcore/logtexts.hpp"
#include "logcore/logworker.hpp"

namespace g3::internal {

namespace {

constexpr int kHandledSignals[] = {SIGTERM, SIGABRT, SIGFPE, SIGSEGV, SIGILL};

void setAction(int signal_number, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (handler == nullptr) {
    action.sa_handler = SIG_DFL;
  } else {
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
  }
  sigaction(signal_number, &action, nullptr);
}

// Runs on the thread that received the signal. The capture's destructor hands the
// fatal record to the bound worker and does not return: the worker drains every sink
// and raises the signal again with the default action.
void signalHandler(int signal_number, siginfo_t*, void*) {
  if (!isLoggingInitialized()) exitWithDefaultSignalHandler(FATAL_SIGNAL, signal_number);
  LogCapture trigger(FATAL_SIGNAL, signal_number);
  trigger.stream() << texts::kReceivedSignal << signalName(signal_number) << "(" << signal_number << ")"
                   << texts::kPid << getpid() << "\n";
}

}  // namespace

void installCrashHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (int s : kHandledSignals) setAction(s, &signalHandler);
  });
}

std::string stackdump(const char* rawdump) {
  if (rawdump != nullptr && *rawdump != '\0') return rawdump;
  return boost::stacktrace::to_string(boost::stacktrace::stacktrace());
}

std::string signalName(int signal_number) {
  switch (signal_number) {
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGSEGV: return "SIGSEGV";
    case SIGILL: return "SIGILL";
    case SIGTERM: return "SIGTERM";
    default: return "UNKNOWN SIGNAL(" + std::to_string(signal_number) + ")";
  }
}

void exitWithDefaultSignalHandler(const LogLevel&, int signal_number) {
  for (int s : kHandledSignals) setAction(s, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  // Only a signal whose default action does not end the process comes back here.
  std::perror(texts::kExitReturned);
  std::abort();
}

void waitForProcessEnd() {
  for (;;) pause();
}

}  // namespace g3::internal
