/*
 * Keeps one first-in, first-out queue behind an opaque pointer and checks text against the JSON
 * grammar. Senders append at the back and receivers take from the front, both under the queue's
 * own mutex. A receive doesn't wait for an entry: an empty queue gives nothing at once. The JSON
 * check shares no state with the queue and makes a new parser for each call.
 */
#include "quenmor/quenmor.hpp"

#include <deque>
#include <mutex>
#include <stdexcept>

#include <boost/json/basic_parser_impl.hpp>

namespace quenmor {
namespace {

struct MessageQueue {
  std::mutex lock;
  std::deque<QueueEntry> entries;
};

MessageQueue& processqueue() {
  // Made once, even when several threads make the first call together.
  static MessageQueue queue;
  return queue;
}

MessageQueue& fromhandle(void* queue) {
  // Only null is caught here; the cast trusts any other pointer to come from getmsgqueue().
  if (queue == nullptr) throw std::invalid_argument("quenmor: null message-queue handle");
  return *static_cast<MessageQueue*>(queue);
}

// Accepts every event: only the grammar is checked, no document is built, so a
// deeply nested text costs neither recursion nor a tree.
struct GrammarOnly {
  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;
  // The largest size_t, so the text ends before this limit or the three below are reached.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t, error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t, error_code&) { return true; }
  bool on_string_part(string_view, std::size_t, error_code&) { return true; }
  bool on_string(string_view, std::size_t, error_code&) { return true; }
  bool on_key_part(string_view, std::size_t, error_code&) { return true; }
  bool on_key(string_view, std::size_t, error_code&) { return true; }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, string_view, error_code&) { return true; }
  bool on_double(double, string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

boost::json::parse_options strictoptions() {
  boost::json::parse_options options;  // no comments, no trailing commas, valid UTF-8 only
  // Nesting is bounded by the text itself; the parser keeps its own stack.
  options.max_depth = std::size_t(-1);
  return options;
}

}  // namespace

void* getmsgqueue() { return &processqueue(); }

void msgqueuesend(void* queue, std::string& message, std::string& data, int count) {
  MessageQueue& target = fromhandle(queue);
  // The strings are copied before the lock is taken, which keeps the locked part short.
  QueueEntry entry{message, data, count};
  const std::lock_guard<std::mutex> guard(target.lock);
  target.entries.push_back(std::move(entry));
}

std::optional<QueueEntry> msgqueuereceive(void* queue) {
  MessageQueue& source = fromhandle(queue);
  const std::lock_guard<std::mutex> guard(source.lock);
  if (source.entries.empty()) return std::nullopt;
  // Moved out first, because pop_front destroys the element.
  QueueEntry entry = std::move(source.entries.front());
  source.entries.pop_front();
  return entry;
}

bool isValidJson(const std::string& text) {
  boost::json::basic_parser<GrammarOnly> parser(strictoptions());
  boost::json::error_code error;
  // The false says that no more text follows, so a cut-off "[1," is an error, not a pause. Parsing
  // stops after one value and its trailing blanks: "{} x" uses 3 of 4 characters and fails the
  // size test.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  return !error && parser.done() && used == text.size();
}

}  // namespace quenmor
