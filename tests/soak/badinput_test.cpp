// Bad requests over a real socket, each with one defined outcome: an answer carrying
// the map the server made of it, or a close without a byte. A request whose text the
// parser refuses still reaches the handler with the peer address alone; a forwarded
// address holding a NUL is not taken; framing that cannot be trusted is closed. None may crash the server,
// hang it or make it read past the request; after each, the server still answers.
#include <gtest/gtest.h>

#include "rawclient.hpp"
#include "soakfixture.hpp"

using namespace soak;
using std::chrono::seconds;

namespace {

struct BadInput {
  const char* name;
  std::string request;
  // The body of the answer (the parameter map as JSON), or "" for a close without one.
  std::string answer;
};

std::string form(const std::string& body) {
  return "POST /f HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

const BadInput kCases[] = {
    {"CarriageReturnInHeaderValue", std::string("GET /cr HTTP/1.0\r\nX-A: one\rtwo\r\n\r\n"), R"({"ipaddress":"127.0.0.1"})"},
    {"NulInHeaderValue", std::string("GET /nul HTTP/1.0\r\nX-A: one\0two\r\n\r\n", 36), R"({"ipaddress":"127.0.0.1"})"},
    {"NulInContentType",
     std::string("POST /f HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\0x\r\nContent-Length: 3\r\n\r\na=1", 94),
     R"({"ipaddress":"127.0.0.1"})"},
    {"CarriageReturnInContentType",
     "POST /f HTTP/1.0\r\nContent-Type: application/x-www-form-\rurlencoded\r\nContent-Length: 3\r\n\r\na=1",
     R"({"ipaddress":"127.0.0.1"})"},
    {"NulInForwardedAddress", std::string("GET / HTTP/1.0\r\ncf-connecting-ip: 10.0.0.1\0evil\r\n\r\n", 51), R"({"ipaddress":"127.0.0.1"})"},
    {"ChunkDataHoldingTheTerminator",
     "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"
     "7\r\n0\r\n\r\nab\r\n0\r\n\r\n",
     R"({"ipaddress":"127.0.0.1","path_key":"/c"})"},
    {"ChunkedJson",
     "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"
     "3\r\n{\"a\r\n4\r\n\":1}\r\n0\r\n\r\n",
     R"({"ipaddress":"127.0.0.1","parse&json":"{\"a\":1}","path_key":"/c"})"},
    {"EscapesInQuery", "GET /q?a=%&b=%3&c=%3Q&d=%00&e=%-0&f=%+5&g=%%30%30 HTTP/1.0\r\n\r\n", R"({"a":"","ipaddress":"127.0.0.1","path_key":"/q"})"},
    {"FormEndingInPercent", form("a=1&b=%"), R"({"a":"1","b":"","ipaddress":"127.0.0.1","path_key":"/f"})"},
    {"MultipartEmptyBoundary",
     "POST /m HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=\"\"\r\nContent-Length: 10\r\n\r\n--\r\n\r\n--\r\n",
     ""},
    // Empty lines ahead of a request line are passed over, so this waits for the timer.
    {"OnlyLineEnds", "\r\n\r\n", ""},
};

void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

class BadInputs : public testing::TestWithParam<BadInput> {};

}  // namespace

TEST_P(BadInputs, HaveTheirOutcomeAndTheServerGoesOn) {
  RunningServer running([](void* web) {
    torvane::RequestHandler handler = [](torvane::Responder respond, ParamMap params) {
      std::string body = asjson(params);
      respond(body);
      return true;
    };
    torvane::addmsg(web, handler);
  });
  const BadInput& input = GetParam();
  Client client(running.port);
  client.send(input.request);
  std::string response;
  EXPECT_TRUE(client.readall(response, seconds(12)));
  EXPECT_EQ(bodyof(response), input.answer);

  Client next(running.port);
  next.send(get("/after"));
  std::string after;
  EXPECT_TRUE(next.readall(after, seconds(5)));
  EXPECT_NE(bodyof(after).find("/after"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });
