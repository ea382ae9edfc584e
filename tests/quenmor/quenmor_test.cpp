/*
 * Checks the message queue for a single shared handle, first-in first-out order, concurrent
 * senders and null handles, and the JSON validator for strict grammar and deep nesting. The queue
 * tests all work on the one process-wide queue, so each test that sends also drains it and ends by
 * checking that it is empty. An entry left behind would upset the next test that receives.
 */
#include "quenmor/quenmor.hpp"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(Quenmor, OneProcessWideHandle) {
  EXPECT_NE(quenmor::getmsgqueue(), nullptr);
  EXPECT_EQ(quenmor::getmsgqueue(), quenmor::getmsgqueue());
}

TEST(Quenmor, EntriesComeOutInOrderAndTheCallerKeepsItsStrings) {
  void* queue = quenmor::getmsgqueue();
  EXPECT_FALSE(quenmor::msgqueuereceive(queue));
  std::string message = "first";
  // The s suffix keeps all 17 characters; built from a plain char pointer, the string would stop
  // at the zero, after "payload".
  std::string data = "payload\0with zero"s;
  quenmor::msgqueuesend(queue, message, data, 7);
  std::string second = "second";
  std::string empty;
  quenmor::msgqueuesend(queue, second, empty, -1);
  EXPECT_EQ(message, "first");
  EXPECT_EQ(data, "payload\0with zero"s);

  auto entry = quenmor::msgqueuereceive(queue);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->message, "first");
  EXPECT_EQ(entry->data, "payload\0with zero"s);
  EXPECT_EQ(entry->count, 7);
  entry = quenmor::msgqueuereceive(queue);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->message, "second");
  EXPECT_EQ(entry->data, "");
  EXPECT_EQ(entry->count, -1);
  EXPECT_FALSE(quenmor::msgqueuereceive(queue));
}

// Several senders and one receiver at once: nothing lost, nothing doubled, and each
// sender's entries in the order it sent them.
TEST(Quenmor, SendersOnManyThreadsKeepTheirOrder) {
  constexpr int senders = 8;
  constexpr int each = 5000;
  void* queue = quenmor::getmsgqueue();
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    // The sender number is captured by value because the loop goes on changing s while the threads
    // run.
    threads.emplace_back([queue, s] {
      for (int i = 0; i < each; ++i) {
        std::string message = std::to_string(s);
        std::string data = std::to_string(i);
        quenmor::msgqueuesend(queue, message, data, i);
      }
    });
  }
  std::vector<int> next(senders, 0);
  int received = 0;
  // The loop ends by count, at 8 * 5000 = 40000 entries. An empty queue proves nothing here, as
  // senders may still be running, so it only yields and tries again.
  while (received < senders * each) {
    auto entry = quenmor::msgqueuereceive(queue);
    if (!entry) {
      std::this_thread::yield();
      continue;
    }
    const int s = std::stoi(entry->message);
    ASSERT_GE(s, 0);
    ASSERT_LT(s, senders);
    // next[s] is the number due from sender s. If its entry 3 were lost, 4 would arrive while 3 is
    // due; a repeated 2 would fail the same way.
    ASSERT_EQ(entry->count, next[s]);
    ASSERT_EQ(entry->data, std::to_string(next[s]));
    ++next[s];
    ++received;
  }
  // Only after all senders have finished does an empty queue show that nothing extra was sent.
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(quenmor::msgqueuereceive(queue));
}

TEST(Quenmor, NullHandleIsAnError) {
  std::string a = "a";
  std::string b = "b";
  EXPECT_THROW(quenmor::msgqueuesend(nullptr, a, b, 0), std::invalid_argument);
  EXPECT_THROW(quenmor::msgqueuereceive(nullptr), std::invalid_argument);
}

TEST(IsValidJson, StrictGrammar) {
  // Grammar alone decides: 1e400 passes though it is too large for a double, and so does a
  // repeated key.
  const std::vector<std::string> valid = {
      "{}", "[]", "{\"a\":1}", " \t\r\n{\"a\":[1,2.5e-3,{\"b\":null}],\"c\":\"\\u00e9\\n\"} \n", "\"x\"", "0",
      "-0.5E+3", "true", "null", "{\"a\":1,\"a\":2}", "\"\xc3\xa9\"", "1e400",
  };
  // The bytes \xc3\xa9 form one UTF-8 character, so \xc3 alone is cut short. The s suffix on
  // "{}\0" keeps the zero as a third character, which counts as trailing text.
  const std::vector<std::string> invalid = {
      "", " ", "{", "}", "{\"a\":1,}", "[1,]", "// c\n{}", "/* c */{}", "{} {}", "{}x", "'a'", "{a:1}",
      "NaN", "01", "+1", ".5", "\"\xff\"", "\"\xc3\"", "\"\\u00\"", "\"\\x41\"", "\"a\tb\"", "{}\0"s,
      "[1 2]", "tru", "\"unterminated",
  };
  for (const std::string& text : valid) EXPECT_TRUE(quenmor::isValidJson(text)) << text;
  for (const std::string& text : invalid) EXPECT_FALSE(quenmor::isValidJson(text)) << text;
}

// Nesting as deep as a 30,000-byte request allows is checked without a stack overflow.
TEST(IsValidJson, DeepNesting) {
  const std::size_t depth = 15000;
  EXPECT_TRUE(quenmor::isValidJson(std::string(depth, '[') + std::string(depth, ']')));
  // With 15000 brackets opened and 14999 closed, only the outermost array is left open, so the
  // depth must be tracked exactly to the end.
  EXPECT_FALSE(quenmor::isValidJson(std::string(depth, '[') + std::string(depth - 1, ']')));
}

}  // namespace
