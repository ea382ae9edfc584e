/*
 * Runs the request parser, header lookup, percent decoding and multipart parser on literal inputs.
 * Parsed fields are views into the request text, so the text has to outlive the message that
 * describes it. One table of requests serves two tests: the first compares the expected fields,
 * the second replays each row cut at every length and checks only where the views point. Most
 * multipart tests share a helper that calls the parser again and again, moving on by the offset it
 * returns until that offset is 0.
 */
#include "httpparse/httpparse.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using httpparse::HttpMessage;
using httpparse::ParseResult;

// Holds a text in a heap block of exactly its size, so a read past its end is a
// read past the block (AddressSanitizer reports it).
class ExactText {
 public:
  // An empty text still gets a block of one byte, but size stays 0, so view() is empty.
  explicit ExactText(std::string_view text) : bytes(new char[text.size() ? text.size() : 1]), size(text.size()) {
    std::memcpy(bytes.get(), text.data(), text.size());
  }
  // The view borrows the block, so this object must live longer than any message or part parsed
  // from it.
  std::string_view view() const { return {bytes.get(), size}; }
  // An empty view passes wherever it points, because there is nothing to read through it. For the
  // others both ends are checked, and the end may equal the address just behind the last byte.
  bool holds(std::string_view part) const {
    return part.empty() || (part.data() >= bytes.get() && part.data() + part.size() <= bytes.get() + size);
  }

 private:
  std::unique_ptr<char[]> bytes;
  std::size_t size;
};

// The fields after result are compared only for complete requests. An absent query and an empty
// one are different expectations: "/a" has none, "/a?" has an empty string. In the rows below, {}
// in the query place means none.
struct RequestCase {
  const char* name;
  std::string text;
  ParseResult result;
  std::string uri = "";
  std::optional<std::string> query = std::nullopt;
  std::string body = "";
  bool unstated = false;
};

const std::vector<RequestCase>& requestcases() {
  // A bad line counts as malformed only once the empty line has ended the head; until then the
  // answer is incomplete, as the "Bad Header" row shows. The length with 23 digits does not fit in
  // 64 bits, yet the row expects the two bytes present, so the number must neither wrap nor be
  // refused. The chunked rows expect an empty body even where chunk text follows the head.
  static const std::vector<RequestCase> cases = {
      {"query", "GET /api/user?id=7&name=a+b%21 HTTP/1.0\r\n\r\n", ParseResult::complete, "/api/user",
       "id=7&name=a+b%21"},
      {"no question mark", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", ParseResult::complete, "/a"},
      {"empty query", "GET /a? HTTP/1.1\r\n\r\n", ParseResult::complete, "/a", ""},
      {"second question mark", "GET /a?b?c HTTP/1.1\r\n\r\n", ParseResult::complete, "/a", "b?c"},
      {"target is a query", "GET ?x=1 HTTP/1.1\r\n\r\n", ParseResult::complete, "", "x=1"},
      {"encoded path", "GET /a%20b HTTP/1.1\r\n\r\n", ParseResult::complete, "/a%20b"},
      {"utf-8 path", "GET /\xc3\xa9 HTTP/1.1\r\n\r\n", ParseResult::complete, "/\xc3\xa9"},
      {"empty line first", "\r\nGET / HTTP/1.1\r\n\r\n", ParseResult::complete, "/"},
      {"bare line feeds never end", "GET / HTTP/1.1\nHost: h\n\n", ParseResult::incomplete},
      {"bare line feed inside the head", "GET / HTTP/1.1\nHost: h\r\n\r\n", ParseResult::complete, "/"},
      {"empty line inside the head", "GET / HTTP/1.1\n\nHost: h\r\n\r\n", ParseResult::malformed},
      {"nothing", "", ParseResult::incomplete},
      {"request line only", "GET / HTTP/1.1\r\n", ParseResult::incomplete},
      {"head not ended", "GET / HTTP/1.1\r\nHost: h\r\n", ParseResult::incomplete},
      {"line not ended", "GET / HTTP/1.1\r\nHost: h", ParseResult::incomplete},
      {"two blanks", "GET  / HTTP/1.1\r\n\r\n", ParseResult::malformed},
      {"no version", "GET /\r\n\r\n", ParseResult::malformed},
      {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", ParseResult::malformed},
      {"lower-case version", "GET / http/1.1\r\n\r\n", ParseResult::malformed},
      {"trailing text", "GET / HTTP/1.1 x\r\n\r\n", ParseResult::malformed},
      {"bad method", "G(T / HTTP/1.1\r\n\r\n", ParseResult::malformed},
      {"control byte in target", std::string("GET /a\x01 HTTP/1.1\r\n\r\n"), ParseResult::malformed},
      {"blank before colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", ParseResult::malformed},
      {"folded line", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", ParseResult::malformed},
      {"no colon", "GET / HTTP/1.1\r\nNoColon\r\n\r\n", ParseResult::malformed},
      {"NUL in value", "GET / HTTP/1.1\r\nA: b\0c\r\n\r\n"s, ParseResult::malformed},
      {"carriage return in value", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", ParseResult::malformed},
      {"bad line before the head ends", "GET / HTTP/1.1\r\nBad Header\r\n", ParseResult::incomplete},
      // Bodies: the stated length, cut to what is there.
      {"GET without length", "GET / HTTP/1.1\r\n\r\nxyz", ParseResult::complete, "/"},
      {"DELETE without length", "DELETE / HTTP/1.1\r\n\r\nxyz", ParseResult::complete, "/"},
      {"POST without length", "POST / HTTP/1.1\r\n\r\nxyz", ParseResult::complete, "/", {}, "", true},
      {"PUT without length", "PUT / HTTP/1.1\r\n\r\n", ParseResult::complete, "/", {}, "", true},
      {"length in lower case", "POST / HTTP/1.1\r\ncontent-length: 3\r\n\r\nabcdef", ParseResult::complete,
       "/", {}, "abc"},
      {"body runs past the text", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", ParseResult::complete,
       "/", {}, "abc"},
      {"length with trailing blank", "POST / HTTP/1.1\r\nContent-Length: 2 \r\n\r\nabc",
       ParseResult::complete, "/", {}, "ab"},
      {"two equal lengths", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nabc",
       ParseResult::complete, "/", {}, "ab"},
      {"length far beyond any request", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\nab",
       ParseResult::complete, "/", {}, "ab"},
      // Framing that cannot be trusted.
      {"empty length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\nabc", ParseResult::badframing},
      {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
       ParseResult::badframing},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", ParseResult::badframing},
      {"length with trailing text", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", ParseResult::badframing},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", ParseResult::badframing},
      {"signed length", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\nx", ParseResult::badframing},
      {"length list", "POST / HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\nx", ParseResult::badframing},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", ParseResult::complete, "/"},
      {"chunked with an empty list element", "POST / HTTP/1.1\r\ntransfer-encoding: chunked ,\r\n\r\n",
       ParseResult::complete, "/"},
      {"chunked twice", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       ParseResult::badframing},
      {"chunked not last", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", ParseResult::badframing},
      {"another coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", ParseResult::badframing},
      {"empty coding", "POST / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", ParseResult::badframing},
      {"chunked with a length", "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       ParseResult::badframing},
  };
  return cases;
}

TEST(ParseRequest, TableOfRequests) {
  for (const RequestCase& c : requestcases()) {
    SCOPED_TRACE(c.name);
    // Declared before the message, so the block is released after the views into it are gone.
    const ExactText text(c.text);
    HttpMessage message;
    // A wrong result ends the whole test, since the fields compared below have no meaning then.
    ASSERT_EQ(httpparse::parserequest(text.view(), message), c.result);
    if (c.result != ParseResult::complete) continue;
    EXPECT_EQ(message.uri, c.uri);
    EXPECT_EQ(message.query_string.has_value(), c.query.has_value());
    // Both sides must hold a value before they are dereferenced; a difference in presence has
    // already been reported above.
    if (c.query && message.query_string) {
      EXPECT_EQ(*message.query_string, *c.query);
    }
    EXPECT_EQ(message.body, c.body);
    EXPECT_EQ(message.bodylengthunstated, c.unstated);
    // The body has its kept size here, not the stated one: with Content-Length: 10 and "abc"
    // behind the head, 3 is added.
    EXPECT_EQ(message.headlength + message.body.size() <= c.text.size(), true);
  }
}

// Every prefix of every request: no read past the text, and every view inside it.
TEST(ParseRequest, EveryPrefixStaysInsideTheText) {
  for (const RequestCase& c : requestcases()) {
    SCOPED_TRACE(c.name);
    // The bound is inclusive, so the empty text and the full text are both tried. A cut inside a
    // body of stated length still parses as complete, because a body may be shorter than stated,
    // so views that end at the cut are checked as well.
    for (std::size_t k = 0; k <= c.text.size(); ++k) {
      // Each prefix gets its own block. A view into the full text would let a read past the cut
      // land on valid bytes and go unnoticed.
      const ExactText text(std::string_view(c.text).substr(0, k));
      HttpMessage message;
      if (httpparse::parserequest(text.view(), message) != ParseResult::complete) continue;
      EXPECT_TRUE(text.holds(message.uri));
      EXPECT_TRUE(text.holds(message.body));
      if (message.query_string) {
        EXPECT_TRUE(text.holds(*message.query_string));
      }
      for (std::size_t i = 0; i < message.headercount; ++i) {
        EXPECT_TRUE(text.holds(message.headers[i].name));
        EXPECT_TRUE(text.holds(message.headers[i].value));
      }
    }
  }
}

// Returns the head without its closing empty line, so that a caller can add more fields before
// ending it. Numbering starts at 1: a count of 2 gives "H1: v1" and "H2: v2".
std::string requestwithfields(int count) {
  std::string text = "GET / HTTP/1.1\r\n";
  for (int i = 1; i <= count; ++i) text += "H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
  return text;
}

TEST(GetHeader, RoomForThirtyNineFields) {
  // One field more than there is room for. The parse must still complete, with the fortieth field
  // left out of the lookup instead of causing an error.
  const std::string text = requestwithfields(40) + "\r\n";
  HttpMessage message;
  ASSERT_EQ(httpparse::parserequest(text, message), ParseResult::complete);
  EXPECT_EQ(message.headercount, 39u);
  EXPECT_EQ(httpparse::getheader(message, "H39"), std::optional<std::string_view>("v39"));
  EXPECT_EQ(httpparse::getheader(message, "H40"), std::nullopt);
}

// The framing fields count wherever they stand, lookups or not.
TEST(GetHeader, FramingBehindTheThirtyNinthFieldStillFrames) {
  // These are fields 40 and 41, behind a full list. The length still cuts "abc" to "ab" and the
  // content type is still reported, although a lookup by name finds neither a slot nor a value for
  // Content-Length.
  const std::string text = requestwithfields(39) + "content-length: 2\r\nContent-Type: a/b\r\n\r\nabc";
  HttpMessage message;
  ASSERT_EQ(httpparse::parserequest(text, message), ParseResult::complete);
  EXPECT_EQ(message.body, "ab");
  EXPECT_EQ(message.contenttype, std::optional<std::string_view>("a/b"));
  EXPECT_EQ(message.contenttypeline, "Content-Type: a/b");
  EXPECT_EQ(httpparse::getheader(message, "Content-Length"), std::nullopt);
}

TEST(GetHeader, EmptyValuesAreNotKeptAndTakeNoRoom) {
  std::string text = "GET / HTTP/1.1\r\nEmpty:\r\nBlank:   \r\n";
  // Dropping 16 characters removes "GET / HTTP/1.1\r\n", so only the fields are appended. H39 is
  // then the forty-first field sent, and it is found only if the two empty ones used no slot.
  text += requestwithfields(39).substr(16) + "\r\n";
  HttpMessage message;
  ASSERT_EQ(httpparse::parserequest(text, message), ParseResult::complete);
  EXPECT_EQ(httpparse::getheader(message, "Empty"), std::nullopt);
  EXPECT_EQ(httpparse::getheader(message, "Blank"), std::nullopt);
  EXPECT_EQ(httpparse::getheader(message, "H39"), std::optional<std::string_view>("v39"));
}

// Blanks and tabs are trimmed at the ends of a value only, so the two blanks in "in  between"
// stay. Looking up "X-Real" must find nothing, because a name has to match in full and not just as
// the start of a longer one.
TEST(GetHeader, NameInAnyCaseValueTrimmedFirstWins) {
  const std::string text =
      "GET / HTTP/1.1\r\nX-Real-IP: \t10.1.2.3  \t\r\nx-real-ip: 10.0.0.9\r\nA: in  between \r\n\r\n";
  HttpMessage message;
  ASSERT_EQ(httpparse::parserequest(text, message), ParseResult::complete);
  EXPECT_EQ(httpparse::getheader(message, "x-REAL-ip"), std::optional<std::string_view>("10.1.2.3"));
  EXPECT_EQ(httpparse::getheader(message, "a"), std::optional<std::string_view>("in  between"));
  EXPECT_EQ(httpparse::getheader(message, "X-Real"), std::nullopt);
}

struct DecodeCase {
  std::string source;
  bool plusasblank;
  int length;  // -1: refused
  std::string decoded;
};

TEST(UrlDecode, Escapes) {
  // The escapes with a sign or a blank, such as "%-0" and "% 5", guard against number readers that
  // would accept them as digits. "%%30%30" is refused because the first percent sign is followed
  // by another one, not by two hex digits.
  const std::vector<DecodeCase> cases = {
      {"", true, 0, ""},
      {"a+b%21", true, 4, "a b!"},
      {"a+b", false, 3, "a+b"},
      {"%41%4a%4A", true, 3, "AJJ"},
      {"%00", true, 1, std::string(1, '\0')},
      {"x%25y", true, 3, "x%y"},
      {"%", true, -1, ""},
      {"%3", true, -1, ""},
      {"a%3", true, -1, ""},
      {"%3Q", true, -1, ""},
      {"%-0", true, -1, ""},
      {"%+5", true, -1, ""},
      {"% 5", true, -1, ""},
      {"%%30%30", true, -1, ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.source);
    // The longest result in the table is the four characters of "a b!", so size is never the
    // reason for a refusal here.
    char buffer[16];
    const ExactText source(c.source);
    const int length = httpparse::urldecode(source.view(), buffer, sizeof buffer, c.plusasblank);
    ASSERT_EQ(length, c.length);
    if (length < 0) continue;
    // Built from the returned length, because "%00" decodes to a zero byte at which a plain C
    // string would end.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), c.decoded);
    // The closing zero byte is written but not counted in the length.
    EXPECT_EQ(buffer[length], '\0');
  }
}

// Four bytes hold three characters and the zero byte. Room is measured on the decoded result:
// "%41%42%43" is nine characters long but becomes "ABC" and fits. With a size of 0 even the empty
// result is refused, as its zero byte has no place.
TEST(UrlDecode, ResultAndZeroByteMustFit) {
  char buffer[4];
  EXPECT_EQ(httpparse::urldecode("abc", buffer, 4, true), 3);
  EXPECT_EQ(httpparse::urldecode("abcd", buffer, 4, true), -1);
  EXPECT_EQ(httpparse::urldecode("%41%42%43", buffer, 4, true), 3);
  EXPECT_EQ(httpparse::urldecode("", buffer, 0, true), -1);
}

// Runs the multipart parser over a whole body as its user does.
struct Part {
  std::string name;
  std::string file;
  std::string data;
  bool operator==(const Part& o) const { return name == o.name && file == o.file && data == o.data; }
};

// Returns the parts read before the parser answered 0. That answer stands both for the closing
// delimiter and for a part that cannot be read, so callers see the difference only in which parts
// came back. No boundary is passed in; the parser has to take it from the body itself.
std::vector<Part> allparts(std::string_view body, std::size_t namesize = 500) {
  const ExactText text(body);
  std::vector<Part> parts;
  std::vector<char> name(namesize);
  std::vector<char> file(namesize);
  std::size_t position = 0;
  for (;;) {
    std::string_view data;
    const std::size_t next = httpparse::parsemultipart(text.view().substr(position), name.data(), name.size(),
                                                       file.data(), file.size(), data);
    if (next == 0) return parts;
    EXPECT_TRUE(text.holds(data));
    // All three strings are copied, since the name and file buffers are reused by the next call
    // and the block behind data goes away on return.
    parts.push_back({name.data(), file.data(), std::string(data)});
    // The offset counts from the start of the remaining text, not from the start of the body, so
    // it is added.
    position += next;
    // No body in these tests has anywhere near 100 parts, so reaching this means the walk would
    // not end by itself.
    if (parts.size() > 100) {
      ADD_FAILURE() << "no progress";
      return parts;
    }
  }
}

// The last line end belongs to the delimiter that follows, not to the data. The caller appends the
// next part or the closing "--XyZ--" directly behind it.
std::string formpart(const std::string& disposition, const std::string& data, const std::string& boundary = "XyZ") {
  return "--" + boundary + "\r\nContent-Disposition: " + disposition + "\r\n\r\n" + data + "\r\n";
}

// A repeated name gives two parts and is not merged. Backslashes in a file name are kept as they
// stand, a line end inside the data is data, and a name without quotes is accepted.
TEST(Multipart, FieldsAndFilesInOrder) {
  const std::string body = formpart("form-data; name=\"a\"", "first") + formpart("form-data; name=\"a\"", "second") +
                           "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"C:\\dir\\x.txt\"\r\n"
                           "Content-Type: text/plain\r\n\r\nline 1\r\nline 2\r\n" +
                           formpart("form-data; name=token", "") + "--XyZ--\r\n";
  const std::vector<Part> expected = {{"a", "", "first"},
                                      {"a", "", "second"},
                                      {"f", "C:\\dir\\x.txt", "line 1\r\nline 2"},
                                      {"token", "", ""}};
  EXPECT_EQ(allparts(body), expected);
}

// The first part is 54 bytes long, and the offset must be exactly that: the line end before the
// next delimiter is skipped, so the following call starts on its dashes. There it meets the
// closing delimiter and returns 0.
TEST(Multipart, OffsetPointsAtTheNextBoundaryLine) {
  const std::string first = formpart("form-data; name=\"a\"", "1");
  const std::string body = first + "--XyZ--\r\n";
  char name[500];
  char file[500];
  std::string_view data;
  EXPECT_EQ(httpparse::parsemultipart(body, name, sizeof name, file, sizeof file, data), first.size());
  EXPECT_EQ(data, "1");
  EXPECT_EQ(httpparse::parsemultipart(std::string_view(body).substr(first.size()), name, sizeof name, file,
                                      sizeof file, data),
            0u);
}

TEST(Multipart, NamesThatDoNotFitAreEmpty) {
  // The helper's buffers hold 500 bytes, so 499 characters and the zero byte just fit. One more
  // gives an empty name and not a shortened one, and the data of that part is still delivered.
  const std::string fits(499, 'n');
  const std::string toolong(500, 'n');
  const std::string body = formpart("form-data; name=\"" + fits + "\"", "1") +
                           formpart("form-data; name=\"" + toolong + "\"", "2") +
                           formpart("form-data", "3") + "--XyZ--\r\n";
  const std::vector<Part> expected = {{fits, "", "1"}, {"", "", "2"}, {"", "", "3"}};
  EXPECT_EQ(allparts(body), expected);
}

TEST(Multipart, BoundaryTextInsideDataOnlyCountsAfterALineEnd) {
  // The first "--XyZ" stands in the middle of a line. The second does follow a line end, but the
  // extra "z" makes it a different text, so both stay in the data. The closing delimiter here has
  // no line end behind it.
  const std::string body = formpart("form-data; name=\"a\"", "x--XyZ y\r\n--XyZz") + "--XyZ--";
  const std::vector<Part> expected = {{"a", "", "x--XyZ y\r\n--XyZz"}};
  EXPECT_EQ(allparts(body), expected);
}

TEST(Multipart, LongBoundary) {
  const std::string boundary(300, 'b');
  const std::string body = formpart("form-data; name=\"a\"", "v", boundary) + "--" + boundary + "--\r\n";
  const std::vector<Part> expected = {{"a", "", "v"}};
  EXPECT_EQ(allparts(body), expected);
}

TEST(Multipart, EmptyPartWithoutDataLine) {
  // The line end of the empty line that closes the headers also serves as the one before the
  // delimiter, so the data is empty and the part still counts.
  const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n--XyZ--\r\n";
  const std::vector<Part> expected = {{"e", "", ""}};
  EXPECT_EQ(allparts(body), expected);
}

TEST(Multipart, UnreadablePartsEndTheWalk) {
  // The parser must refuse the first call for each of these, which leaves the list empty. The row
  // with a zero byte in the name needs the s suffix, since a plain literal would be cut at that
  // byte when turned into a string.
  const std::vector<std::string> bodies = {
      "",
      "preamble\r\n" + formpart("form-data; name=\"a\"", "1") + "--XyZ--\r\n",
      formpart("form-data; name=\"a\"", "1"),                       // no delimiter behind the part
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n",      // headers not ended
      "--\r\n\r\n\r\n--\r\n",                                         // empty boundary
      formpart("form-data; name=\"a", "1") + "--XyZ--\r\n",          // quote not closed
      formpart("form-data; name", "1") + "--XyZ--\r\n",              // parameter without value
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\0\"\r\n\r\n1\r\n--XyZ--\r\n"s,
      "--XyZ\r\nBad Header\r\n\r\n1\r\n--XyZ--\r\n",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_TRUE(allparts(body).empty());
  }
}

// A later unreadable part leaves the parts before it.
TEST(Multipart, PartsBeforeAnUnreadableOneStay) {
  const std::string body =
      formpart("form-data; name=\"a\"", "1") + "--XyZ\r\nBroken\r\n\r\n2\r\n--XyZ--\r\n";
  const std::vector<Part> expected = {{"a", "", "1"}};
  EXPECT_EQ(allparts(body), expected);
}

TEST(Multipart, EveryPrefixStaysInsideTheText) {
  // The data of the second part ends in the beginning of a delimiter, so many of the cuts fall
  // inside a near match. Nothing is compared here; the checks sit in the helper, which tests each
  // view it receives.
  const std::string body = formpart("form-data; name=\"a\"", "first") +
                           formpart("form-data; name=\"f\"; filename=\"x\"", "\r\n--Xy") + "--XyZ--\r\n";
  for (std::size_t k = 0; k <= body.size(); ++k) allparts(std::string_view(body).substr(0, k));
}

}  // namespace
