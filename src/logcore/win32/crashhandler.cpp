// The crash handlers of Windows: a vectored exception handler and an unhandled-exception
// filter for the fatal exceptions, and signal handlers for the signals the C runtime
// raises (abort, raise). A fatal exception is reported on a helper thread while the
// faulting thread waits; once the worker has drained every sink it releases the
// faulting thread, which passes the exception on to the system, so the process ends
// with the exception's code.
#include "logcore/crashhandler.hpp"

#include <windows.h>
// DbgHelp after windows.h, which it needs.
#include <dbghelp.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "logcore/active.hpp"
#include "logcore/logcapture.hpp"
#include "logcore/logtexts.hpp"
#include "logcore/logworker.hpp"

namespace g3::internal {

namespace {

constexpr int kHandledSignals[] = {SIGTERM, SIGABRT, SIGFPE, SIGSEGV, SIGILL};
constexpr int kMaxFrames = 64;
constexpr std::size_t kMaxSymbolName = 255;

struct ExceptionName {
  DWORD code;
  const char* name;
};

// The exceptions that end the process. Any other code (a debugger's notification, a
// C++ runtime's own exception) is left to whoever handles it.
constexpr ExceptionName kFatalExceptions[] = {
    {EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {EXCEPTION_FLT_DENORMAL_OPERAND, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {EXCEPTION_FLT_INEXACT_RESULT, "EXCEPTION_FLT_INEXACT_RESULT"},
    {EXCEPTION_FLT_INVALID_OPERATION, "EXCEPTION_FLT_INVALID_OPERATION"},
    {EXCEPTION_FLT_OVERFLOW, "EXCEPTION_FLT_OVERFLOW"},
    {EXCEPTION_FLT_STACK_CHECK, "EXCEPTION_FLT_STACK_CHECK"},
    {EXCEPTION_FLT_UNDERFLOW, "EXCEPTION_FLT_UNDERFLOW"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {EXCEPTION_IN_PAGE_ERROR, "EXCEPTION_IN_PAGE_ERROR"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {EXCEPTION_INT_OVERFLOW, "EXCEPTION_INT_OVERFLOW"},
    {EXCEPTION_INVALID_DISPOSITION, "EXCEPTION_INVALID_DISPOSITION"},
    {EXCEPTION_NONCONTINUABLE_EXCEPTION, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {EXCEPTION_PRIV_INSTRUCTION, "EXCEPTION_PRIV_INSTRUCTION"},
    {EXCEPTION_STACK_OVERFLOW, "EXCEPTION_STACK_OVERFLOW"},
};

const char* fatalExceptionName(DWORD code) {
  for (const auto& known : kFatalExceptions) {
    if (known.code == code) return known.name;
  }
  return nullptr;
}

// Installed once; taken down by the exit so that the exception passed on meets the
// system's own handling.
PVOID vectoredHandle = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
// Set by the exit once the sinks are drained: the faulting thread may go on.
HANDLE passOnEvent = nullptr;

// DbgHelp is single-threaded.
std::mutex dbghelpMutex;

void symbolsReady() {
  static bool initialized = false;
  if (initialized) return;
  SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS);
  initialized = SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
}

// One line per frame: its number, its address, the module and offset it lies in, and
// the function and source line where the symbols tell them.
void describeFrame(std::ostringstream& out, int number, DWORD64 address) {
  out << "\t#" << number << " 0x" << std::hex << address << std::dec;
  HMODULE module = nullptr;
  char path[MAX_PATH] = "";
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(address)), &module) &&
      GetModuleFileNameA(module, path, sizeof path) > 0) {
    const char* name = path;
    for (const char* at = path; *at != '\0'; ++at) {
      if (*at == '\\' || *at == '/') name = at + 1;
    }
    out << " " << name << "+0x" << std::hex << (address - reinterpret_cast<std::uintptr_t>(module)) << std::dec;
  }
  alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + kMaxSymbolName + 1] = {};
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = kMaxSymbolName;
  DWORD64 displacement = 0;
  if (SymFromAddr(GetCurrentProcess(), address, &displacement, symbol)) {
    out << " " << symbol->Name << " +0x" << std::hex << displacement << std::dec;
  }
  IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof line;
  DWORD column = 0;
  if (SymGetLineFromAddr64(GetCurrentProcess(), address, &column, &line)) {
    out << " at " << line.FileName << ":" << line.LineNumber;
  }
  out << "\n";
}

// The stack of a thread stopped at `context`, walked by StackWalk64.
std::string stackdumpAt(HANDLE thread, CONTEXT context) {
  std::lock_guard<std::mutex> lock(dbghelpMutex);
  symbolsReady();
  STACKFRAME64 frame{};
  frame.AddrPC.Offset = context.Eip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = context.Ebp;
  frame.AddrFrame.Mode = AddrModeFlat;
  frame.AddrStack.Offset = context.Esp;
  frame.AddrStack.Mode = AddrModeFlat;
  std::ostringstream out;
  for (int number = 0; number < kMaxFrames; ++number) {
    if (!StackWalk64(IMAGE_FILE_MACHINE_I386, GetCurrentProcess(), thread, &frame, &context, nullptr,
                     SymFunctionTableAccess64, SymGetModuleBase64, nullptr) ||
        frame.AddrPC.Offset == 0) {
      break;
    }
    describeFrame(out, number, frame.AddrPC.Offset);
  }
  return out.str();
}

std::string hexCode(DWORD code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

void restoreDefaultHandling() {
  for (int s : kHandledSignals) std::signal(s, SIG_DFL);
  if (vectoredHandle != nullptr) RemoveVectoredExceptionHandler(vectoredHandle);
  vectoredHandle = nullptr;
  SetUnhandledExceptionFilter(previousFilter);
}

// Reports the exception and returns once the process may pass it on. The report runs on
// a thread of its own: the faulting thread's stack may be the very thing that failed,
// and this thread must stay free to be released.
void reportFatalException(EXCEPTION_POINTERS* info, const char* name) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (isLoggingThread()) {
    // The worker or a sink failed: nothing is left to drain the sinks.
    std::cerr << texts::kCrashOnLoggingThread << texts::kReceivedException << name << " (" << hexCode(code)
              << ")\n"
              << std::flush;
    restoreDefaultHandling();
    return;
  }
  HANDLE faulting = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &faulting, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  const CONTEXT context = *info->ContextRecord;
  std::thread([faulting, context, code, name] {
    const std::string dump = stackdumpAt(faulting, context);
    LogCapture trigger(FATAL_EXCEPTION, static_cast<int>(code), dump.c_str());
    trigger.stream() << texts::kReceivedException << name << " (" << hexCode(code) << ")" << texts::kPid
                     << GetCurrentProcessId() << "\n";
  }).detach();
  WaitForSingleObject(passOnEvent, INFINITE);
}

LONG WINAPI vectoredHandler(EXCEPTION_POINTERS* info) {
  const char* name = fatalExceptionName(info->ExceptionRecord->ExceptionCode);
  if (name == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  reportFatalException(info, name);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Whatever reaches the top unhandled, a code of the table or not.
LONG WINAPI unhandledFilter(EXCEPTION_POINTERS* info) {
  const char* name = fatalExceptionName(info->ExceptionRecord->ExceptionCode);
  reportFatalException(info, name != nullptr ? name : "UNKNOWN EXCEPTION");
  return EXCEPTION_CONTINUE_SEARCH;
}

// Runs on the thread that raised the signal; the C runtime raises only synchronously.
void signalHandler(int signal_number) {
  if (!isLoggingInitialized()) exitWithDefaultSignalHandler(FATAL_SIGNAL, signal_number);
  LogCapture trigger(FATAL_SIGNAL, signal_number);
  trigger.stream() << texts::kReceivedSignal << signalName(signal_number) << "(" << signal_number << ")"
                   << texts::kPid << GetCurrentProcessId() << "\n";
}

}  // namespace

void installCrashHandler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    passOnEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (int s : kHandledSignals) std::signal(s, &signalHandler);
    previousFilter = SetUnhandledExceptionFilter(&unhandledFilter);
    vectoredHandle = AddVectoredExceptionHandler(0, &vectoredHandler);
  });
}

std::string stackdump(const char* rawdump) {
  if (rawdump != nullptr && *rawdump != '\0') return rawdump;
  void* frames[kMaxFrames];
  const USHORT count = CaptureStackBackTrace(0, kMaxFrames, frames, nullptr);
  std::lock_guard<std::mutex> lock(dbghelpMutex);
  symbolsReady();
  std::ostringstream out;
  for (USHORT i = 0; i < count; ++i) {
    describeFrame(out, i, reinterpret_cast<DWORD64>(frames[i]));
  }
  return out.str();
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

// A fatal exception goes back to the thread that took it, which passes it on to the
// system; this thread then waits for the process to end. A signal is raised again
// with its default action, which ends the process.
void exitWithDefaultSignalHandler(const LogLevel& level, int signal_number) {
  restoreDefaultHandling();
  if (level == FATAL_EXCEPTION) {
    if (passOnEvent != nullptr) SetEvent(passOnEvent);
    waitForProcessEnd();
  }
  std::raise(signal_number);
  // Only a signal whose default action does not end the process comes back here.
  std::perror(texts::kExitReturned);
  std::abort();
}

void waitForProcessEnd() {
  for (;;) Sleep(INFINITE);
}

}  // namespace g3::internal
