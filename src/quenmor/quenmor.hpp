// Stand-in for the sibling message-queue library: one process-wide in-memory queue
// and a strict JSON check. It knows nothing of the server.
#pragma once

#include <optional>
#include <string>

// CMake defines quenmor_EXPORTS while it compiles the library itself.
#if defined(_WIN32) && defined(quenmor_EXPORTS)
#define QUENMOR_API __declspec(dllexport)
#elif defined(_WIN32)
#define QUENMOR_API __declspec(dllimport)
#else
#define QUENMOR_API __attribute__((visibility("default")))
#endif

namespace quenmor {

struct QueueEntry {
  std::string message;
  std::string data;
  int count;
};

// The handle of the process-wide queue.
QUENMOR_API void* getmsgqueue();
// Appends copies of the two strings and the count to the queue behind `queue`. Thread-safe.
QUENMOR_API void msgqueuesend(void* queue, std::string& message, std::string& data, int count);
// Takes the oldest entry out of the queue, or nothing when it is empty. Thread-safe.
QUENMOR_API std::optional<QueueEntry> msgqueuereceive(void* queue);
// True when `text` is one complete JSON value and nothing else (blanks aside).
QUENMOR_API bool isValidJson(const std::string& text);

}  // namespace quenmor
