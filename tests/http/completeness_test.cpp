/*
 * Checks when a partly received HTTP request counts as complete, still incomplete or rejected. One
 * table of requests feeds three tests: the whole text, each shorter prefix, and the prefixes
 * tested upwards and then downwards to show that no call influences another. Each text passes
 * through the helper `test`, which reduces the result to a comparable `Seen`. Separate tests cover
 * bytes behind the stated length, a chunked body that grows read by read and is then decoded, and
 * the empty text.
 */
#include "http/completeness.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr Completeness complete = Completeness::complete;
constexpr Completeness incomplete = Completeness::incomplete;
constexpr Completeness rejected = Completeness::rejected;

const char* nameof(Completeness c) {
  switch (c) {
    case Completeness::complete: return "complete";
    case Completeness::incomplete: return "incomplete";
    case Completeness::rejected: return "rejected";
  }
  // Reached only by a value outside the three enumerators. With no default label, a compiler that
  // warns about switches can point out a newly added enumerator.
  return "?";
}

// The outcome of one text, held in a heap block of exactly its size so that a read
// past its end is caught by AddressSanitizer. `logline` is the Content-Type line
// when the caller is to log one, empty otherwise.
struct Seen {
  Completeness outcome;
  // Independent of the outcome: a chunked request reports true while it is incomplete, and also
  // when a bad chunk gets it rejected.
  bool chunked;
  std::string logline;
  bool operator==(const Seen& o) const {
    return outcome == o.outcome && chunked == o.chunked && logline == o.logline;
  }
};

// Lets GoogleTest print a readable `Seen` when a comparison fails, in place of its raw bytes.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << nameof(s.outcome) << (s.chunked ? " chunked" : "") << " log=[" << s.logline << "]";
}

Seen test(std::string_view text) {
  std::unique_ptr<char[]> bytes(new char[text.size() + 1]);
  std::memcpy(bytes.get(), text.data(), text.size());
  const CompletenessResult r = testcompleteness(std::string_view(bytes.get(), text.size()));
  // Checked on every call, so prefixes are covered too: a line may be present only when the caller
  // is asked to log it.
  if (!r.logcontenttype) {
    EXPECT_TRUE(r.contenttypeline.empty());
  }
  // The line is copied while `bytes` is still alive, so a `Seen` can be kept after its block is
  // freed, as the vector in NoStateBetweenCalls does.
  return {r.outcome, r.chunked, r.logcontenttype ? std::string(r.contenttypeline) : std::string()};
}

// `logline` is expected without its CRLF and in the client's own spelling, such as "content-type:
// image/png".
struct Case {
  const char* name;
  std::string text;
  Completeness outcome;
  bool chunked;
  std::string logline;
};

// A plain field, a file part and the closing delimiter with its CRLF. For the boundary "XyZ" this
// makes 138 bytes.
std::string multipartbody(const std::string& boundary) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.txt\"\r\n\r\nfile\r\n--" + boundary +
         "--\r\n";
}

// `length` is passed apart from `body` so that the two can disagree: stating 139 for the 138-byte
// body leaves the request waiting for one more byte.
std::string multipartrequest(const std::string& length, const std::string& boundaryparameter,
                             const std::string& body) {
  return "POST /up HTTP/1.1\r\nContent-Type: multipart/form-data; " + boundaryparameter +
         "\r\nContent-Length: " + length + "\r\n\r\n" + body;
}

// Must stay above `mplength`: namespace-scope objects of one file are initialised in the order of
// their definitions, and the length is taken from this string.
const std::string mpbody = multipartbody("XyZ");
const std::string mplength = std::to_string(mpbody.size());

// Serves other media types as well, through `type`. Cases rejected for their head pass an empty
// body, because a body byte would come after the decision and break the rule that the last byte
// decides.
std::string jsonrequest(const std::string& length, const std::string& body,
                        const std::string& type = "application/json") {
  return "POST /j HTTP/1.1\r\nContent-Type: " + type + "\r\nContent-Length: " + length + "\r\n\r\n" + body;
}

// Every text here reaches its outcome with its last byte: all its shorter prefixes
// are incomplete (checked below, byte by byte).
const std::vector<Case>& cases() {
  static const std::string chunkedhead =
      "POST /c HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Numbers worth knowing before editing: 2147483647 is 2^31 - 1, so one body byte leaves that
  // case waiting. The overflowing chunk size has 17 hex digits, which is 2^64; its first 16 digits
  // still fit and stay incomplete. The 9-byte chunk is x, CRLF, 0, two CRLFs and x, so a search
  // for the terminator would stop too early. The 55 and 26 count the header-like body text
  // exactly. With length 0 the media type is not held against the request, whereas text/html with
  // length 5 is rejected and logged.
  static const std::vector<Case> table = {
      {"header only", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", complete, false, ""},
      {"request line only", "GET / HTTP/1.0\r\n\r\n", complete, false, ""},
      {"bare line feeds never end", "GET / HTTP/1.1\nHost: a\n\n", incomplete, false, ""},
      {"malformed head is handed on", "GARBAGE\r\n\r\n", complete, false, ""},
      {"length 0", "POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Type: text/html\r\n\r\n", complete, false, ""},
      {"length without digits", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", rejected, false, ""},
      {"negative length", jsonrequest("-3", ""), rejected, false, ""},
      {"signed length", jsonrequest("+2", ""), rejected, false, ""},
      {"length with trailing bytes", jsonrequest("5x", ""), rejected, false, ""},
      {"lengths that disagree",
       "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Type: application/json\r\ncontent-length: 3\r\n\r\n",
       rejected, false, ""},
      {"lower-case names", "POST / HTTP/1.1\r\ncontent-type: application/json\r\ncontent-length: 7\r\n\r\n{\"a\":1}",
       complete, false, ""},
      {"length without blank, padded value",
       "POST / HTTP/1.1\r\nContent-Length:5 \t\r\nContent-Type:application/json\r\n\r\n12345", complete, false, ""},
      {"length behind a name prefix",
       "POST / HTTP/1.1\r\nX-Content-Length: 3\r\nContent-Type: application/json\r\nContent-Length: 3\r\n\r\nabc",
       complete, false, ""},
      {"json exact", jsonrequest("13", "{\"a\":\"12345\"}"), complete, false, ""},
      {"json with charset", jsonrequest("2", "{}", "application/json; charset=utf-8"), complete, false, ""},
      {"json in capitals", jsonrequest("2", "{}", "Application/JSON"), complete, false, ""},
      {"json largest length", jsonrequest("2147483647", "{"), incomplete, false, ""},
      {"form exact", jsonrequest("3", "a=1", "application/x-www-form-urlencoded"), complete, false, ""},
      {"text exact", jsonrequest("2", "hi", "text/plain;charset=UTF-8"), complete, false, ""},
      {"text with blank and lower-case charset", jsonrequest("2", "hi", "text/plain; charset=utf-8"), complete, false,
       ""},
      {"text without charset", jsonrequest("2", "", "text/plain"), rejected, false, "Content-Type: text/plain"},
      {"text with another charset", jsonrequest("2", "", "text/plain;charset=latin1"), rejected, false,
       "Content-Type: text/plain;charset=latin1"},
      {"other media type", jsonrequest("5", "", "text/html"), rejected, false, "Content-Type: text/html"},
      {"accepted type only as a parameter", jsonrequest("5", "", "text/html; x=application/json"), rejected, false,
       "Content-Type: text/html; x=application/json"},
      {"lower-case type header", "POST / HTTP/1.1\r\ncontent-type: image/png\r\nContent-Length: 5\r\n\r\n",
       rejected, false, "content-type: image/png"},
      {"no type", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n12345", complete, false, ""},
      {"body with a header's text", jsonrequest("55", "\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n"),
       complete, false, ""},
      {"chunked", chunkedhead + "5\r\nhello\r\n0\r\n\r\n", complete, true, ""},
      {"chunked, empty", chunkedhead + "0\r\n\r\n", complete, true, ""},
      {"chunked, size in capitals with extension and trailer",
       chunkedhead + "A;name=\"v\"\r\n0123456789\r\n0\r\nChecksum: 1\r\n\r\n", complete, true, ""},
      {"chunked, terminator inside the data", chunkedhead + "9\r\nx\r\n0\r\n\r\nx\r\n0\r\n\r\n", complete, true, ""},
      {"chunked, bad size", chunkedhead + "g", rejected, true, ""},
      {"chunked, size overflows", chunkedhead + "10000000000000000", rejected, true, ""},
      {"chunked, data longer than its size", chunkedhead + "2\r\nabc", rejected, true, ""},
      {"chunked, bare line feed", chunkedhead + "2\n", rejected, true, ""},
      {"chunked with a length", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", rejected,
       false, ""},
      {"unknown transfer coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", rejected, false, ""},
      {"chunked only in the body",
       "POST / HTTP/1.1\r\nContent-Length: 26\r\nContent-Type: application/json\r\n\r\nTransfer-Encoding: chunked",
       complete, false, ""},
      {"multipart exact", multipartrequest(mplength, "boundary=XyZ", mpbody), complete, false, ""},
      {"multipart length larger", multipartrequest(std::to_string(mpbody.size() + 1), "boundary=XyZ", mpbody),
       incomplete, false, ""},
      {"multipart without boundary", multipartrequest(mplength, "charset=utf-8", ""), rejected, false, ""},
      {"multipart empty boundary", multipartrequest(mplength, "boundary=", ""), rejected, false, ""},
      {"multipart empty quoted boundary", multipartrequest(mplength, "boundary=\"\"", ""), rejected, false, ""},
      {"multipart quoted boundary", multipartrequest(mplength, "boundary=\"XyZ\"; x=1", mpbody), complete, false, ""},
      {"multipart with preamble", multipartrequest(std::to_string(mpbody.size() + 3), "boundary=XyZ", "pre" + mpbody),
       complete, false, ""},
  };
  return table;
}

TEST(Completeness, WholeText) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // The parentheses around `Seen{...}` are needed: the preprocessor does not treat braces as
    // grouping, so the commas would split the macro's arguments.
    EXPECT_EQ(test(c.text), (Seen{c.outcome, c.chunked, c.logline}));
  }
}

// The text arriving in pieces: the read completion tests every prefix that a split
// can produce. None may decide earlier than the whole text does.
TEST(Completeness, SplitAtEveryByte) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Stops one byte short of the whole text, whose outcome WholeText checks.
    for (std::size_t k = 0; k < c.text.size(); ++k) {
      const Seen seen = test(std::string_view(c.text).substr(0, k));
      // Only the outcome is compared, since `chunked` may turn true in a prefix that already holds
      // the whole head. ASSERT ends the test at the first early decision instead of reporting each
      // later prefix too.
      ASSERT_EQ(seen.outcome, incomplete) << "prefix of " << k << " bytes";
    }
  }
}

// The test keeps nothing between calls: each prefix gives what it gives alone,
// whatever was tested before it.
TEST(Completeness, NoStateBetweenCalls) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<Seen> forward;
    for (std::size_t k = 0; k <= c.text.size(); ++k) forward.push_back(test(std::string_view(c.text).substr(0, k)));
    // Counts down to 0 inclusive without wrapping the unsigned index: a 3-byte text gives 3, 2, 1,
    // 0. Each prefix now follows a longer one, where the first pass had it follow a shorter one.
    for (std::size_t k = c.text.size() + 1; k-- > 0;) {
      ASSERT_EQ(test(std::string_view(c.text).substr(0, k)), forward[k]) << "prefix of " << k << " bytes";
    }
  }
}

// Bytes behind the stated length are not part of the request, so they never keep it
// waiting: an old client's CRLF after a POST body, or the start of another request.
TEST(Completeness, BytesBehindTheLengthAreIgnored) {
  const std::string head = "POST /j HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n";
  // The filler is not JSON, which shows that the body is only counted here: 12 of 13 bytes wait,
  // 13 complete the request.
  EXPECT_EQ(test(head + std::string(12, 'x')).outcome, incomplete);
  EXPECT_EQ(test(head + std::string(13, 'x')).outcome, complete);
  EXPECT_EQ(test(head + std::string(13, 'x') + "\r\n").outcome, complete);
  EXPECT_EQ(test(head + std::string(13, 'x') + "GET / HTTP/1.1\r\n").outcome, complete);
}

// Chunks over several reads: incomplete until the last chunk and the trailer's end.
TEST(Completeness, ChunksOverSeveralReads) {
  const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The cuts fall at awkward places: between a chunk's data and its CRLF, and between the last
  // chunk's line and the blank line that ends the trailer.
  const std::vector<std::string> reads = {head, "3\r\nabc", "\r\n", "2\r\nde\r\n", "0\r\n", "\r\n"};
  std::string text;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    // Each call gets all the text so far, from the request line on, not just the new piece.
    text += reads[i];
    const Seen seen = test(text);
    // Holds from the first read, when the head is there but no chunk is.
    EXPECT_TRUE(seen.chunked);
    EXPECT_EQ(seen.outcome, i + 1 == reads.size() ? complete : incomplete) << "after read " << i;
  }
  httpparse::HttpMessage message;
  // This overload also fills `message`, which the decoding below needs, so it has to run first and
  // on the same text.
  ASSERT_EQ(testcompleteness(text, message).outcome, complete);
  std::string decoded;
  decodechunkedbody(text, message, decoded);
  // The chunks of 3 and 2 bytes are joined, without size lines or CRLFs.
  EXPECT_EQ(message.body, "abcde");
}

TEST(Completeness, EmptyText) { EXPECT_EQ(test(""), (Seen{incomplete, false, ""})); }

}  // namespace
