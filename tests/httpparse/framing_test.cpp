/*
 * Checks two steps of reading a request body: sorting a Content-Type value into a body kind, and
 * measuring and undoing chunked framing. Each test walks a table of inputs with expected answers
 * and puts the input into the trace, so a failing row can be told from its neighbours. Chunked
 * text goes to the scanner first, and only text it reports as complete is passed on to the
 * decoder.
 */
#include "httpparse/framing.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using httpparse::BodyKind;
using httpparse::ChunkStatus;

struct TypeCase {
  std::string contenttype;
  BodyKind kind;
  std::string boundary = "";
};

TEST(ClassifyBody, MediaTypesAsMediaTypes) {
  const std::vector<TypeCase> cases = {
      {"application/json", BodyKind::json},
      {"APPLICATION/Json ; charset=utf-8", BodyKind::json},
      {"application/jsonx", BodyKind::other},
      {"application/json/x", BodyKind::other},
      {"text/html; x=application/json", BodyKind::other},
      {"application/x-www-form-urlencoded;charset=UTF-8", BodyKind::form},
      {"text/plain;charset=UTF-8", BodyKind::text},
      {"text/plain; Charset=\"utf-8\"", BodyKind::text},
      {"text/plain", BodyKind::other},
      {"text/plain;charset=utf-16", BodyKind::other},
      {"multipart/form-data; boundary=XyZ", BodyKind::multipart, "XyZ"},
      {"Multipart/Form-Data;boundary=\"a b;c\"; charset=utf-8", BodyKind::multipart, "a b;c"},
      {"multipart/form-data; charset=utf-8; BOUNDARY=q", BodyKind::multipart, "q"},
      {"multipart/form-data", BodyKind::badmultipart},
      {"multipart/form-data; boundary=", BodyKind::badmultipart},
      {"multipart/form-data; boundary=\"\"", BodyKind::badmultipart},
      {"multipart/form-data; boundary=\"open", BodyKind::badmultipart},
      {"", BodyKind::other},
      {"json", BodyKind::other},
  };
  // The rows outlive each pass, so a boundary view that points into contenttype is still valid
  // when it is compared.
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.contenttype);
    std::string_view boundary;
    EXPECT_EQ(httpparse::classifybody(c.contenttype, &boundary), c.kind);
    EXPECT_EQ(boundary, c.boundary);
  }
}

struct ChunkCase {
  std::string body;
  ChunkStatus status;
  std::string decoded = "";
};

TEST(ScanChunked, SizesFrameTheData) {
  // In the fourth row the five data bytes are "0\r\n\r\n", which look like a last chunk but count
  // as data because the size says 5. "3\r\nab" can still be completed by more input, while
  // "3\r\nabcd" has a wrong byte where the carriage return must stand.
  const std::vector<ChunkCase> cases = {
      {"0\r\n\r\n", ChunkStatus::complete},
      {"3\r\nabc\r\n0\r\n\r\n", ChunkStatus::complete, "abc"},
      {"3 ; a=\"b\"\r\nabc\r\n00\r\nX: y\r\nZ: w\r\n\r\n", ChunkStatus::complete, "abc"},
      {"5\r\n0\r\n\r\n\r\n0\r\n\r\n", ChunkStatus::complete, "0\r\n\r\n"},
      {"3\r\nabc\r\n0\r\n", ChunkStatus::incomplete},
      {"3\r\nab", ChunkStatus::incomplete},
      {"3\r\nabc\r", ChunkStatus::incomplete},
      {"", ChunkStatus::incomplete},
      {"\r\n", ChunkStatus::bad},
      {"-1\r\n", ChunkStatus::bad},
      {"3x\r\n", ChunkStatus::bad},
      {"3\r\nabcd", ChunkStatus::bad},
      {"3\n", ChunkStatus::bad},
      {"3\r\r", ChunkStatus::bad},
      {"0\r\nno colon\r\n\r\n", ChunkStatus::bad},
      {"0\r\nX: y\n\r\n", ChunkStatus::bad},
      {"fffffffffffffffff\r\n", ChunkStatus::bad},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(httpparse::scanchunked(c.body).status, c.status);
    if (c.status != ChunkStatus::complete) continue;
    // Starts filled so that a decoder which appends, or leaves the string alone for an empty body,
    // fails the comparison.
    std::string decoded = "left over";
    httpparse::decodechunked(c.body, decoded);
    EXPECT_EQ(decoded, c.decoded);
    EXPECT_EQ(httpparse::scanchunked(c.body).datasize, decoded.size());
  }
}

}  // namespace
