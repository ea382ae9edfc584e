/*
 * Checks the response verdicts against a table of literal server answers, and checks that the
 * verdict names differ from one another. The table holds two accepted answers, which vary in
 * header case and spacing, and at least one example of each refusal.
 */
#include "response.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using loadgen::checkresponse;
using loadgen::Verdict;

// One row: the name labels a mismatch in the output, the text is what the connection delivered.
struct Case {
  const char* name;
  std::string text;
  Verdict expected;
};

// Whatever a server sends before it closes, only a 200 with exactly the announced
// JSON object body may count as answered.
const Case cases[] = {
    {"ours", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Type:application/json\r\nConnection: close\r\n\r\n{}",
     Verdict::ok},
    {"nginx", "HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Type: application/json\r\ncontent-length:  2 \r\n\r\n{}",
     Verdict::ok},
    {"nothing", "", Verdict::empty},
    {"cut in the header", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n", Verdict::no_header_end},
    {"not 200", "HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\n{}", Verdict::bad_status},
    {"2000 is not 200", "HTTP/1.0 2000 OK\r\nContent-Length: 2\r\n\r\n{}", Verdict::bad_status},
    {"not HTTP", "HTTX/1.0 200 OK\r\nContent-Length: 2\r\n\r\n{}", Verdict::bad_status},
    {"no length", "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n{}", Verdict::no_length},
    {"length not a number", "HTTP/1.0 200 OK\r\nContent-Length: 2x\r\n\r\n{}", Verdict::no_length},
    {"two lengths", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", Verdict::no_length},
    {"body cut", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\":", Verdict::short_body},
    {"bytes after the body", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n{}{}", Verdict::extra_bytes},
    {"body not an object", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n[]", Verdict::not_json_object},
    {"empty body", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", Verdict::not_json_object},
};

TEST(ResponseCheck, TableOfResponses) {
  // EXPECT_EQ does not stop the test, so one run reports all rows that differ.
  for (const auto& c : cases)
    EXPECT_EQ(checkresponse(c.text), c.expected) << c.name << ": got " << loadgen::verdictname(checkresponse(c.text));
}

// Counted reasons in the reports must stay apart.
TEST(ResponseCheck, EveryVerdictHasItsOwnName) {
  std::set<std::string> names;
  // Relies on not_json_object being the last enumerator and on values running from 0 without gaps;
  // a verdict added after it would not be visited.
  for (int v = 0; v <= static_cast<int>(Verdict::not_json_object); ++v)
    names.insert(loadgen::verdictname(static_cast<Verdict>(v)));
  // The set drops duplicates, so two verdicts sharing a name would leave fewer than the 7 + 1 = 8
  // names expected.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(Verdict::not_json_object) + 1);
}

}  // namespace
