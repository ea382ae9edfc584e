// Bad request texts beyond the ordinary tables, each with the outcome it is given at
// both stages: the completeness test (does the server wait, dispatch or close?) and
// the parameter map it is parsed into once complete. The texts sit in heap blocks of
// their exact size, so a read past one is caught under AddressSanitizer. The decoder's
// own answers for the same escapes are in httpparse_test.cpp.
#include "http/completeness.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/parsehttp.hpp"

namespace {

using namespace std::string_literals;

constexpr const char* peer = "10.0.0.5";
constexpr Completeness complete = Completeness::complete;
constexpr Completeness rejected = Completeness::rejected;

class ExactText {
 public:
  explicit ExactText(std::string_view text) : bytes(new char[text.size()]), size(text.size()) {
    if (size != 0) std::memcpy(bytes.get(), text.data(), size);
  }
  std::string_view view() const { return {bytes.get(), size}; }

 private:
  std::unique_ptr<char[]> bytes;
  std::size_t size;
};

Completeness completeness(const std::string& text) {
  const ExactText exact(text);
  return testcompleteness(exact.view()).outcome;
}

// The map the read completion hands on: the peer first, then the parse. Nullopt when
// the parse raised an error (the caller closes the connection).
std::optional<ParamMap> parse(const std::string& text) {
  const ExactText exact(text);
  ParamMap params{{"ipaddress", peer}};
  try {
    parsehttpmsg(std::string(exact.view()), false, &params, TrustedProxies());
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  return params;
}

std::string get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: h\r\n" + headers + "\r\n";
}

std::string form(const std::string& body) {
  return "POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string part(const std::string& boundary, const std::string& name, const std::string& data) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + data + "\r\n";
}

std::string upload(const std::string& parameter, const std::string& body) {
  return "POST /up HTTP/1.1\r\nContent-Type: multipart/form-data; " + parameter + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string chunked(const std::string& type, const std::string& chunks) {
  return "POST /c HTTP/1.1\r\nContent-Type: " + type + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

const std::string longboundary256(256, 'b');
const std::string longboundary4096(4096, 'b');

struct Case {
  const char* name;
  std::string text;
  Completeness outcome;
  std::optional<ParamMap> params;  // when complete; nullopt: the parse fails
};

const std::vector<Case>& cases() {
  static const ParamMap onlypeer{{"ipaddress", peer}};
  static const std::vector<Case> table = {
      // URL escapes in a query: a bad escape ends the fields at that pair, with an empty
      // value for the name before it; "%00" is a zero byte in the value.
      {"query %", get("/q?a=%&b=2"), complete, ParamMap{{"ipaddress", peer}, {"path_key", "/q"}, {"a", ""}}},
      {"query %3", get("/q?a=%3&b=2"), complete, ParamMap{{"ipaddress", peer}, {"path_key", "/q"}, {"a", ""}}},
      {"query %3Q", get("/q?a=%3Q&b=2"), complete, ParamMap{{"ipaddress", peer}, {"path_key", "/q"}, {"a", ""}}},
      {"query %00", get("/q?a=%00&b=2"), complete,
       ParamMap{{"ipaddress", peer}, {"path_key", "/q"}, {"a", "\0"s}, {"b", "2"}}},
      {"query %-0", get("/q?a=%-0&b=2"), complete, ParamMap{{"ipaddress", peer}, {"path_key", "/q"}, {"a", ""}}},
      {"query %+5", get("/q?a=%+5&b=2"), complete, ParamMap{{"ipaddress", peer}, {"path_key", "/q"}, {"a", ""}}},
      {"query %%30%30", get("/q?a=%%30%30&b=2"), complete,
       ParamMap{{"ipaddress", peer}, {"path_key", "/q"}, {"a", ""}}},
      {"bad escape in a name", get("/q?a=1&%3Q=2&c=3"), complete,
       ParamMap{{"ipaddress", peer}, {"path_key", "/q"}, {"a", "1"}}},
      // The blank ends the request target: the request line has a third blank and is refused.
      {"query % 5", get("/q?a=% 5&b=2"), complete, onlypeer},

      // The same escapes in a form body; a body ending in "%".
      {"form %", form("a=1&b=%"), complete, ParamMap{{"ipaddress", peer}, {"path_key", "/f"}, {"a", "1"}, {"b", ""}}},
      {"form % 5", form("a=% 5&b=2"), complete, ParamMap{{"ipaddress", peer}, {"path_key", "/f"}, {"a", ""}}},
      {"form %00 in a name", form("a%00b=1"), complete,
       ParamMap{{"ipaddress", peer}, {"path_key", "/f"}, {"a\0b"s, "1"}}},
      {"form %%30%30", form("a=%%30%30"), complete, ParamMap{{"ipaddress", peer}, {"path_key", "/f"}, {"a", ""}}},

      // A field may take any name but "ipaddress", the JSON entry's among them.
      {"query field named parse&json", get("/q?parse%26json=x"), complete,
       ParamMap{{"ipaddress", peer}, {"path_key", "/q"}, {"parse&json", "x"}}},
      {"multipart field named parse&json", upload("boundary=XyZ", part("XyZ", "parse&json", "{") + "--XyZ--\r\n"),
       complete, ParamMap{{"ipaddress", peer}, {"path_key", "/up"}, {"parse&json", "{"}}},

      // Multipart. The boundary is the parameter's value, a quoted one without its quotes.
      {"quoted boundary", upload("boundary=\"XyZ\"", part("XyZ", "a", "1") + "--XyZ--\r\n"), complete,
       ParamMap{{"ipaddress", peer}, {"path_key", "/up"}, {"a", "1"}}},
      {"quoted boundary written quoted in the body",
       upload("boundary=\"XyZ\"", part("\"XyZ\"", "a", "1") + "--\"XyZ\"--\r\n"), complete,
       ParamMap{{"ipaddress", peer}, {"path_key", "/up"}}},
      {"boundary=\"\" is refused", upload("boundary=\"\"", "----\r\n"), rejected, std::nullopt},
      {"empty boundary is refused", upload("boundary=", "----\r\n"), rejected, std::nullopt},
      {"part holding the boundary text",
       upload("boundary=XyZ", part("XyZ", "a", "x--XyZ y\r\n--XyZz\r\n--XyZ-") + "--XyZ--\r\n"), complete,
       ParamMap{{"ipaddress", peer}, {"path_key", "/up"}, {"a", "x--XyZ y\r\n--XyZz\r\n--XyZ-"}}},
      // The first delimiter ends the part, even where it closes the body early.
      {"part holding the closing mark",
       upload("boundary=XyZ", part("XyZ", "a", "--XyZ--\r\n") + "--XyZ--\r\n"), complete,
       ParamMap{{"ipaddress", peer}, {"path_key", "/up"}, {"a", ""}}},
      {"empty part right before the boundary",
       upload("boundary=XyZ", "--XyZ\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n" +
                                  part("XyZ", "a", "1") + "--XyZ--\r\n"),
       complete, ParamMap{{"ipaddress", peer}, {"path_key", "/up"}, {"e", ""}, {"a", "1"}}},
      // Two boundary lines in a row: the second starts a part without header fields,
      // which ends the walk; the parts before it stay.
      {"boundary line right after a boundary line",
       upload("boundary=XyZ", part("XyZ", "e", "") + "--XyZ\r\n" + part("XyZ", "a", "1") + "--XyZ--\r\n"),
       complete, ParamMap{{"ipaddress", peer}, {"path_key", "/up"}, {"e", ""}}},
      {"no line end after the closing dashes", upload("boundary=XyZ", part("XyZ", "a", "1") + "--XyZ--"), complete,
       ParamMap{{"ipaddress", peer}, {"path_key", "/up"}, {"a", "1"}}},
      {"256-byte boundary",
       upload("boundary=" + longboundary256, part(longboundary256, "a", "1") + "--" + longboundary256 + "--\r\n"),
       complete, ParamMap{{"ipaddress", peer}, {"path_key", "/up"}, {"a", "1"}}},
      {"4096-byte boundary",
       upload("boundary=" + longboundary4096, part(longboundary4096, "a", "1") + "--" + longboundary4096 + "--\r\n"),
       complete, ParamMap{{"ipaddress", peer}, {"path_key", "/up"}, {"a", "1"}}},

      // Header values holding a carriage return or a NUL byte: the head is refused, and
      // the request is handed on with the peer alone.
      {"carriage return inside a value", get("/q?a=1", "A: b\rc\r\n"), complete, onlypeer},
      {"carriage return ending a value", get("/q?a=1", "A: b\r\r\n"), complete, onlypeer},
      {"NUL inside a value", get("/q?a=1", "A: b\0c\r\n"s), complete, onlypeer},
      {"NUL in the Content-Type value",
       "POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\0\r\nContent-Length: 3\r\n\r\na=1"s,
       complete, onlypeer},
      {"carriage return in a part's header",
       upload("boundary=XyZ", "--XyZ\r\nContent-Disposition: form-data; name=\"a\r\"\r\n\r\n1\r\n--XyZ--\r\n"),
       complete, ParamMap{{"ipaddress", peer}, {"path_key", "/up"}}},

      // Chunk data holding "0\r\n\r\n" is data: the sizes frame the body.
      {"chunked form with the terminator in its data",
       chunked("application/x-www-form-urlencoded", "A\r\na=\r\n0\r\n\r\nx\r\n3\r\n&b=\r\n0\r\n\r\n"), complete,
       ParamMap{{"ipaddress", peer}, {"path_key", "/c"}, {"a", "\r\n0\r\n\r\nx"}, {"b", ""}}},
      {"chunked JSON with the terminator in its data",
       chunked("application/json", "8\r\n[\r\n0\r\n\r\n\r\n1\r\n]\r\n0\r\n\r\n"), complete,
       ParamMap{{"ipaddress", peer}, {"path_key", "/c"}, {"parse&json", "[\r\n0\r\n\r\n]"}}},
  };
  return table;
}

TEST(BadInputs, OutcomeAndParameterMap) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(completeness(c.text), c.outcome);
    if (c.outcome == complete) {
      EXPECT_EQ(parse(c.text), c.params);
    }
  }
}

// The server tests every prefix that a split read can bring: none of the texts that
// are taken may be closed before their last byte.
TEST(BadInputs, NoPrefixIsRejected) {
  for (const Case& c : cases()) {
    if (c.outcome == rejected) continue;
    SCOPED_TRACE(c.name);
    for (std::size_t k = 0; k <= c.text.size(); ++k) {
      ASSERT_NE(completeness(c.text.substr(0, k)), Completeness::rejected) << "prefix of " << k << " bytes";
    }
  }
}

}  // namespace
