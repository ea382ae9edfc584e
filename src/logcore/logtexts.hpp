// Every text the logging core writes by itself, in one place.
#pragma once

namespace g3::texts {

inline constexpr char kLineTimeFormat[] = "%Y/%m/%d %H:%M:%S %f6";

inline constexpr char kStackDumpHeader[] = "\n*******\tSTACKDUMP *******\n";

inline constexpr char kNoSinks[] = "logworker has no sinks. Message: [";
inline constexpr char kNoSinksEnd[] = "]\n";
inline constexpr char kNotBound[] = "no log worker is bound. Message: [";
inline constexpr char kNotBoundEnd[] = "]\n";
inline constexpr char kUnboundWorkerShutDown[] =
    "a LogWorker that is not the bound one was shut down; the bound one stays in force";

// A logging task that threw: kTaskFailed, then what it threw and a line end.
inline constexpr char kTaskFailed[] = "log thread: a task failed and was skipped: ";
inline constexpr char kUnknownException[] = "unknown exception";

inline constexpr char kAlreadyBound[] =
    "g3::initializeLogging: a log worker is already bound; the first binding stays in force";
inline constexpr char kNullWorker[] = "g3::initializeLogging: the log worker is null";

// Appended to a fatal record: kExiting, level, kFatalType, " ", reason, kFlushed.
inline constexpr char kExiting[] = "\nExiting after fatal event  (";
inline constexpr char kFatalType[] = "). Fatal type: ";
inline constexpr char kFlushed[] = "\nLog content flushed sucessfully to sink\n\n";
inline constexpr char kExitReturned[] =
    "g3log exited after receiving FATAL trigger. Flush message status: ";

inline constexpr char kReceivedSignal[] = "\n\tReceived fatal signal: ";
// Windows: the exception's name and, in brackets, its code in hex.
inline constexpr char kReceivedException[] = "\n\tReceived fatal exception: ";
inline constexpr char kPid[] = "\tPID: ";
inline constexpr char kRecursiveCrash[] =
    "\n\n\nWARNING: recursive crash: a fatal event arrived while another was being reported\n";
inline constexpr char kCrashOnLoggingThread[] =
    "\nFatal event on a logging thread: the sinks cannot be drained\n";

}  // namespace g3::texts
