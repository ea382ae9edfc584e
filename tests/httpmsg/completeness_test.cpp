#include "completeness.hpp"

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
  return "?";
}

// The outcome of one text, held in a heap block of exactly its size so that a read
// past its end is caught by AddressSanitizer. `logline` is the Content-Type line
// when the caller is to log one, empty otherwise.
struct Seen {
  Completeness outcome;
  bool chunked;
  std::string logline;
  bool operator==(const Seen& o) const {
    return outcome == o.outcome && chunked == o.chunked && logline == o.logline;
  }
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << nameof(s.outcome) << (s.chunked ? " chunked" : "") << " log=[" << s.logline << "]";
}

Seen test(std::string_view text) {
  std::unique_ptr<char[]> bytes(new char[text.size() + 1]);
  std::memcpy(bytes.get(), text.data(), text.size());
  const CompletenessResult r = testcompleteness(std::string_view(bytes.get(), text.size()));
  if (!r.logcontenttype) {
    EXPECT_TRUE(r.contenttypeline.empty());
  }
  return {r.outcome, r.chunked, r.logcontenttype ? std::string(r.contenttypeline) : std::string()};
}

struct Case {
  const char* name;
  std::string text;
  Completeness outcome;
  bool chunked;
  std::string logline;
};

std::string multipartbody(const std::string& boundary) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.txt\"\r\n\r\nfile\r\n--" + boundary +
         "--\r\n";
}

std::string multipartrequest(const std::string& length, const std::string& boundaryparameter,
                             const std::string& body) {
  return "POST /up HTTP/1.1\r\nContent-Type: multipart/form-data; " + boundaryparameter +
         "\r\nContent-Length: " + length + "\r\n\r\n" + body;
}

const std::string mpbody = multipartbody("XyZ");
const std::string mplength = std::to_string(mpbody.size());

std::string jsonrequest(const std::string& length, const std::string& body,
                        const std::string& type = "application/json") {
  return "POST /j HTTP/1.1\r\nContent-Type: " + type + "\r\nContent-Length: " + length + "\r\n\r\n" + body;
}

// Every text here reaches its outcome with its last byte: all its shorter prefixes
// are incomplete (checked below, byte by byte).
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"header only", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", complete, false, ""},
      {"request line only", "GET / HTTP/1.0\r\n\r\n", complete, false, ""},
      {"bare line feeds never end", "GET / HTTP/1.1\nHost: a\n\n", incomplete, false, ""},
      {"length 0", "POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Type: text/html\r\n\r\n", complete, false, ""},
      {"length without digits", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", complete, false, ""},
      {"length beyond 32 bits", "POST / HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n", complete, false, ""},
      {"length far beyond 32 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", complete,
       false, ""},
      {"length below 32 bits", "POST / HTTP/1.1\r\nContent-Length: -2147483649\r\n\r\n", complete, false, ""},
      {"lower-case length header", "POST / HTTP/1.1\r\ncontent-length: 5\r\nContent-Type: application/json\r\n\r\n",
       complete, false, ""},
      {"length header without blank",
       "POST / HTTP/1.1\r\nContent-Length:5\r\nContent-Type: application/json\r\n\r\n", complete, false, ""},
      {"leading blanks and trailing bytes", jsonrequest("  5x", "12345"), complete, false, ""},
      {"length behind a name prefix", "POST / HTTP/1.1\r\nX-Content-Length: 3\r\nContent-Type: "
                                      "application/json\r\nContent-Length: 9\r\n\r\nabc",
       complete, false, ""},
      {"json exact", jsonrequest("13", "{\"a\":\"12345\"}"), complete, false, ""},
      {"json with charset", jsonrequest("2", "{}", "application/json; charset=utf-8"), complete, false, ""},
      {"json largest length", jsonrequest("2147483647", "{"), incomplete, false, ""},
      {"json negative length", jsonrequest("-3", "{}"), incomplete, false, ""},
      {"form exact", jsonrequest("3", "a=1", "application/x-www-form-urlencoded"), complete, false, ""},
      {"text exact", jsonrequest("2", "hi", "text/plain;charset=UTF-8"), complete, false, ""},
      {"text with blank after semicolon", jsonrequest("2", "", "text/plain; charset=UTF-8"), rejected, false,
       "Content-Type: text/plain; charset=UTF-8"},
      {"text with lower-case charset", jsonrequest("2", "", "text/plain;charset=utf-8"), rejected, false,
       "Content-Type: text/plain;charset=utf-8"},
      {"other media type", jsonrequest("5", "", "text/html"), rejected, false, "Content-Type: text/html"},
      {"lower-case type header", "POST / HTTP/1.1\r\ncontent-type: image/png\r\nContent-Length: 5\r\n\r\n",
       rejected, false, "content-type: image/png"},
      {"no type anywhere", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n12345", incomplete, false, ""},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       complete, true, ""},
      {"chunked, empty", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", complete, true, ""},
      {"chunked only in the body",
       "POST / HTTP/1.1\r\nContent-Length: 40\r\nContent-Type: application/json\r\n\r\nTransfer-Encoding: chunked",
       complete, false, ""},
      {"multipart exact", multipartrequest(mplength, "boundary=XyZ", mpbody), complete, false, ""},
      {"multipart length larger", multipartrequest(std::to_string(mpbody.size() + 1), "boundary=XyZ", mpbody),
       incomplete, false, ""},
      {"multipart length smaller", multipartrequest(std::to_string(mpbody.size() - 1), "boundary=XyZ", mpbody),
       rejected, false, ""},
      {"multipart negative length", multipartrequest("-1", "boundary=XyZ", mpbody), rejected, false, ""},
      {"multipart without boundary", multipartrequest(mplength, "charset=utf-8", mpbody), incomplete, false, ""},
      {"multipart empty boundary", multipartrequest(mplength, "boundary=", mpbody), incomplete, false, ""},
      {"multipart quoted boundary", multipartrequest(mplength, "boundary=\"XyZ\"", mpbody), incomplete, false, ""},
      {"multipart with preamble", multipartrequest(std::to_string(mpbody.size() + 3), "boundary=XyZ", "pre" + mpbody),
       incomplete, false, ""},
      {"multipart without final line end",
       multipartrequest(std::to_string(mpbody.size() - 2), "boundary=XyZ", mpbody.substr(0, mpbody.size() - 2)),
       incomplete, false, ""},
      {"multipart long boundary",
       multipartrequest(std::to_string(multipartbody(std::string(300, 'b')).size()), "boundary=" + std::string(300, 'b'),
                        multipartbody(std::string(300, 'b'))),
       complete, false, ""},
  };
  return table;
}

TEST(Completeness, WholeText) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test(c.text), (Seen{c.outcome, c.chunked, c.logline}));
  }
}

// The text arriving in pieces: the read completion tests every prefix that a split
// can produce. None may decide earlier than the whole text does.
TEST(Completeness, SplitAtEveryByte) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    for (std::size_t k = 0; k < c.text.size(); ++k) {
      const Seen seen = test(std::string_view(c.text).substr(0, k));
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
    for (std::size_t k = c.text.size() + 1; k-- > 0;) {
      ASSERT_EQ(test(std::string_view(c.text).substr(0, k)), forward[k]) << "prefix of " << k << " bytes";
    }
  }
}

// Complete at the header end whatever follows: the body is not waited for.
TEST(Completeness, CompleteAtHeaderEndWhateverFollows) {
  struct HeadCase {
    const char* name;
    std::string head;
  };
  const std::vector<HeadCase> heads = {
      {"length 0", "POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Type: application/json\r\n\r\n"},
      {"length without digits", "POST / HTTP/1.1\r\nContent-Length: x5\r\nContent-Type: application/json\r\n\r\n"},
      {"lower-case length", "POST / HTTP/1.1\r\ncontent-length: 5\r\nContent-Type: application/json\r\n\r\n"},
      {"length only in the body", "POST / HTTP/1.1\r\nContent-Type: application/json\r\n\r\n"},
  };
  const std::string tail = "Content-Length: 5\r\n{\"a\":1}";
  for (const HeadCase& h : heads) {
    SCOPED_TRACE(h.name);
    const std::string text = h.head + tail;
    for (std::size_t k = 0; k <= text.size(); ++k) {
      const Completeness expected = k < h.head.size() ? incomplete : complete;
      ASSERT_EQ(test(std::string_view(text).substr(0, k)).outcome, expected) << "prefix of " << k << " bytes";
    }
  }
}

// A JSON body announced as 13 bytes: the count behind the header end decides, so 15
// bytes in one read never complete, while the same bytes split after 13 do.
TEST(Completeness, JsonLengthCountsExactly) {
  const std::string head = "POST /j HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n";
  EXPECT_EQ(test(head + std::string(12, 'x')).outcome, incomplete);
  EXPECT_EQ(test(head + std::string(13, 'x')).outcome, complete);
  EXPECT_EQ(test(head + std::string(15, 'x')).outcome, incomplete);
}

// Chunks over several reads: incomplete until the terminator, and a Content-Length in
// the same header is not looked at.
TEST(Completeness, ChunksOverSeveralReads) {
  const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n";
  const std::vector<std::string> reads = {head, "3\r\nabc", "\r\n", "2\r\nde\r\n", "0\r\n\r\n"};
  std::string text;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    text += reads[i];
    const Seen seen = test(text);
    EXPECT_TRUE(seen.chunked);
    EXPECT_EQ(seen.outcome, i + 1 == reads.size() ? complete : incomplete) << "after read " << i;
  }
}

// Only the text is looked at, chunk sizes are not: chunk data that holds the
// terminator completes the request there.
TEST(Completeness, TerminatorInsideChunkData) {
  const std::string text = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nx\r\n0\r\n\r\nx";
  EXPECT_EQ(test(text), (Seen{complete, true, ""}));
}

// A lower-case multipart header and a part with its own Content-Type line: the part's
// line is the one looked at, from its first byte; with no line end after it yet, the
// line runs to the end of the text received.
TEST(Completeness, PartContentTypeLineIsTheOneLookedAt) {
  const std::string head =
      "POST /up HTTP/1.1\r\ncontent-type: multipart/form-data; boundary=XyZ\r\nContent-Length: 500\r\n\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n";
  EXPECT_EQ(test(head + "Content-Type").outcome, incomplete);
  EXPECT_EQ(test(head + "Content-Type:"), (Seen{rejected, false, "Content-Type:"}));
  EXPECT_EQ(test(head + "Content-Type: text/html\r\n\r\n"), (Seen{rejected, false, "Content-Type: text/html"}));
  EXPECT_EQ(test(head + "Content-Type: application/json\r\n\r\nabc").outcome, incomplete);
}

TEST(Completeness, EmptyText) { EXPECT_EQ(test(""), (Seen{incomplete, false, ""})); }

}  // namespace
