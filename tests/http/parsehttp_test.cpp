/*
 * Feeds complete request texts to parsehttpmsg and checks the parameter map it leaves behind.
 * Small builders put the text together, parse() seeds a new map with the peer address and runs the
 * parser on it, and the table in cases() pairs a request and a peer with the whole map expected.
 * Tests of their own cover proxy lists other than the default, the exception for a body of
 * unstated length, and getcfconnectingip, which works on a head already read by httpparse. The
 * tests share constants and that read-only table, so they can run in any order.
 */
#include "http/parsehttp.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

constexpr const char* peer = "10.0.0.5";
constexpr const char* local = "127.0.0.1";
constexpr const char* otherlocal = "127.0.0.2";

// Fills the map as the read completion does: the peer address first, then the parse.
ParamMap parse(const std::string& request, std::optional<std::string> peeraddress,
               const TrustedProxies& trusted = TrustedProxies()) {
  ParamMap params;
  // Without a peer the key stays out of the map altogether instead of holding an empty string, and
  // the rows with std::nullopt expect just that. The entry has to be there before the parse,
  // because the map is the only way the parser learns the peer on which it decides about forwarded
  // addresses.
  if (peeraddress) params.emplace("ipaddress", *peeraddress);
  // The flag is false for the chunked row of the table too, and its body is still expected
  // decoded. The JSON test further down calls the parser directly to pass true.
  parsehttpmsg(request, false, &params, trusted);
  return params;
}

// `headers` holds whole lines, each with its own \r\n, since the empty line that ends the head is
// added right behind it. With "A: b" lacking its line end, the final \r\n would only close that
// line and the head would never end.
std::string get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: h\r\n" + headers + "\r\n";
}

// Content-Length is counted from the body, so "a=1&b=x+y" announces 9 bytes. Rows that need a
// missing, too large or chunked length therefore write out their request by hand. The type goes in
// as given, with its parameters, quotes and capitals.
std::string post(const std::string& type, const std::string& body, const std::string& target = "/p") {
  return "POST " + target + " HTTP/1.1\r\nContent-Type: " + type + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The first string of a pair is the raw text behind "form-data; ", so callers write the quotes
// themselves and can leave the name out. The second is the part's data, which must not contain a
// line starting with --B0undary, or the part would end there.
std::string multipart(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string body;
  for (const auto& [disposition, data] : parts) {
    // The \r\n behind the data belongs to the next delimiter and not to the value: "file\r\nbody"
    // is expected back with its inner line end and nothing after it.
    body += "--B0undary\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + data + "\r\n";
  }
  // The closing delimiter is added before post() counts the length, so the announced length covers
  // it. Rows that need another boundary or a preamble call post() themselves.
  return post("multipart/form-data; boundary=B0undary", body + "--B0undary--\r\n", "/up");
}

// One row of the table. `expected` is the entire map, so a key too many fails the row just as a
// missing one does; this is how rows show that a query or a field was dropped.
struct Case {
  const char* name;
  std::string request;
  std::optional<std::string> peeraddress;
  ParamMap expected;
};

// 2 bytes of "a=" and 5,997 of x make 5,999.
const std::string query5999 = "a=" + std::string(5997, 'x');
// One byte more, 2 + 5,998 = 6,000. Both sizes must come back with their full value, so a limit at
// 6,000 that cuts or drops the query would show here.
const std::string query6000 = "a=" + std::string(5998, 'x');

// Rules to know before changing a row: in a query or form a later value replaces an earlier one
// (a=1&a=2 gives 2), but a bare name does not (b=1&b keeps 1). In multipart the first part of a
// name wins. A bad escape ends the parsing: a=%zz&b=2 leaves "a" empty and no "b", and a bad first
// name leaves no pair at all. A form, JSON or multipart body takes the place of the query, so q=1
// in the target is gone.
const std::vector<Case>& cases() {
  // Built on the first call, which comes from a running test, when the query strings above already
  // exist. The zero-byte row needs the s suffix on its literal: made from a plain char pointer,
  // the expected string would end before the \0. Among the multipart names, the one of 499 bytes
  // is stored and the one of 500 is not.
  static const std::vector<Case> table = {
      // Path and query.
      {"path and query", "GET /api/user?id=7&name=a+b%21 HTTP/1.0\r\n\r\n", peer,
       {{"ipaddress", peer}, {"path_key", "/api/user"}, {"id", "7"}, {"name", "a b!"}}},
      {"path not decoded", get("/a%20b?x=1"), peer, {{"ipaddress", peer}, {"path_key", "/a%20b"}, {"x", "1"}}},
      {"target is a query", get("?x=1"), peer, {{"ipaddress", peer}, {"x", "1"}}},
      {"5,999-byte query", get("/q?" + query5999), peer,
       {{"ipaddress", peer}, {"path_key", "/q"}, {"a", std::string(5997, 'x')}}},
      {"6,000-byte query", get("/q?" + query6000), peer,
       {{"ipaddress", peer}, {"path_key", "/q"}, {"a", std::string(5998, 'x')}}},
      {"20,000-byte form body", post("application/x-www-form-urlencoded", "b=" + std::string(19998, 'y')), peer, {{"ipaddress", peer}, {"path_key", "/p"}, {"b", std::string(19998, 'y')}}},
      {"later duplicate wins", get("/q?a=1&a=2"), peer, {{"ipaddress", peer}, {"path_key", "/q"}, {"a", "2"}}},
      {"query replaces the path", get("/q?path_key=/x"), peer, {{"ipaddress", peer}, {"path_key", "/x"}}},
      {"query cannot set the address", get("/q?ipaddress=1.2.3.4&ip%61ddress=5.6.7.8"), peer,
       {{"ipaddress", peer}, {"path_key", "/q"}}},
      {"name without value", get("/q?a=1&b&d=3"), peer,
       {{"ipaddress", peer}, {"path_key", "/q"}, {"a", "1"}, {"b", ""}, {"d", "3"}}},
      {"name without value keeps an earlier one", get("/q?b=1&b"), peer,
       {{"ipaddress", peer}, {"path_key", "/q"}, {"b", "1"}}},
      {"empty pairs", get("/q?a=1&&b=2"), peer, {{"ipaddress", peer}, {"path_key", "/q"}, {"a", "1"}, {"b", "2"}}},
      {"leading and trailing ampersand", get("/q?&a=1&"), peer, {{"ipaddress", peer}, {"path_key", "/q"}, {"a", "1"}}},
      {"name alone", get("/q?b"), peer, {{"ipaddress", peer}, {"path_key", "/q"}, {"b", ""}}},
      {"empty name", get("/q?=v"), peer, {{"ipaddress", peer}, {"path_key", "/q"}, {"", "v"}}},
      {"value with equals sign", get("/q?a=b=c"), peer, {{"ipaddress", peer}, {"path_key", "/q"}, {"a", "b=c"}}},
      {"zero byte decoded", get("/q?a=x%00y"), peer, {{"ipaddress", peer}, {"path_key", "/q"}, {"a", "x\0y"s}}},
      {"bad escape in first name", get("/q?%zz=1&b=2"), peer, {{"ipaddress", peer}, {"path_key", "/q"}}},
      {"bad escape in a value", get("/q?a=%zz&b=2"), peer, {{"ipaddress", peer}, {"path_key", "/q"}, {"a", ""}}},
      {"short escape at the end", get("/q?a=1&b=%4"), peer,
       {{"ipaddress", peer}, {"path_key", "/q"}, {"a", "1"}, {"b", ""}}},
      {"empty query", get("/q?"), peer, {{"ipaddress", peer}, {"path_key", "/q"}}},

      // Bodies by Content-Type.
      {"form body", post("application/x-www-form-urlencoded", "a=1&b=x+y", "/f?q=1"), peer,
       {{"ipaddress", peer}, {"path_key", "/f"}, {"a", "1"}, {"b", "x y"}}},
      {"form body ending in percent", post("application/x-www-form-urlencoded", "a=1&b=%"), peer,
       {{"ipaddress", peer}, {"path_key", "/p"}, {"a", "1"}, {"b", ""}}},
      {"form body of unstated length",
       "POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\na=1", peer,
       {{"ipaddress", peer}, {"path_key", "/f"}}},
      {"body runs past the request",
       "POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\ncontent-length: 100\r\n\r\na=1", peer,
       {{"ipaddress", peer}, {"path_key", "/f"}, {"a", "1"}}},
      {"json with charset", post("application/json; charset=utf-8", "{\"a\":[1,2]}", "/j?q=1"), peer,
       {{"ipaddress", peer}, {"path_key", "/j"}, {"parse&json", "{\"a\":[1,2]}"}}},
      {"json refused", post("application/json", "{\"a\":}"), peer, {{"ipaddress", peer}, {"path_key", "/p"}}},
      {"json cut to the bytes present",
       "POST /j HTTP/1.1\r\nContent-Type: application/json\r\ncontent-length: 50\r\n\r\n{\"a\":1}", peer,
       {{"ipaddress", peer}, {"path_key", "/j"}, {"parse&json", "{\"a\":1}"}}},
      {"json empty body", post("application/json", ""), peer, {{"ipaddress", peer}, {"path_key", "/p"}}},
      {"text with charset", post("text/plain;charset=UTF-8", "\"hi\""), peer,
       {{"ipaddress", peer}, {"path_key", "/p"}, {"parse&json", "\"hi\""}}},
      {"text that is no JSON", post("text/plain;charset=UTF-8", "hi"), peer, {{"ipaddress", peer}, {"path_key", "/p"}}},
      {"text without charset", post("text/plain", "{}", "/t?q=1"), peer, {{"ipaddress", peer}, {"path_key", "/t"}}},
      {"text with lower-case charset", post("text/plain; charset=utf-8", "{}", "/t?q=1"), peer,
       {{"ipaddress", peer}, {"path_key", "/t"}, {"parse&json", "{}"}}},
      {"text with quoted charset", post("text/plain;charset=\"UTF-8\"", "{}"), peer,
       {{"ipaddress", peer}, {"path_key", "/p"}, {"parse&json", "{}"}}},
      {"text with another charset", post("text/plain;charset=latin1", "{}"), peer,
       {{"ipaddress", peer}, {"path_key", "/p"}}},
      {"json in capitals", post("Application/JSON", "{}", "/t?q=1"), peer,
       {{"ipaddress", peer}, {"path_key", "/t"}, {"parse&json", "{}"}}},
      {"json type as a parameter only", post("text/html; x=application/json", "{}"), peer,
       {{"ipaddress", peer}, {"path_key", "/p"}}},
      {"no Content-Type keeps the query, not the body",
       "POST /n?q=1 HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1", peer,
       {{"ipaddress", peer}, {"path_key", "/n"}, {"q", "1"}}},
      {"chunked form body",
       "POST /c HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\ntransfer-encoding: chunked\r\n\r\n"
       "3\r\na=1\r\n4;ext=1\r\n&b=2\r\n0\r\nTrailer: x\r\n\r\n",
       peer, {{"ipaddress", peer}, {"path_key", "/c"}, {"a", "1"}, {"b", "2"}}},
      {"empty Content-Type counts as absent", get("/q?a=1", "Content-Type:\r\n"), peer,
       {{"ipaddress", peer}, {"path_key", "/q"}, {"a", "1"}}},
      {"type header name in lower case",
       "POST /p HTTP/1.1\r\ncontent-type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=1", peer, {{"ipaddress", peer}, {"path_key", "/p"}, {"a", "1"}}},

      // Multipart.
      {"multipart fields and file",
       multipart({{"name=\"a\"", "first"}, {"name=\"a\"", "second"}, {"name=\"f\"; filename=\"f.txt\"", "file\r\nbody"}}),
       peer, {{"ipaddress", peer}, {"path_key", "/up"}, {"a", "first"}, {"f", "file\r\nbody"}}},
      {"multipart names not stored",
       multipart({{"filename=\"x\"", "1"}, {"name=\"" + std::string(500, 'n') + "\"", "2"}, {"name=\"ipaddress\"", "3"},
                  {"name=\"path_key\"", "/x"}, {"name=\"" + std::string(499, 'n') + "\"", "4"}}),
       peer, {{"ipaddress", peer}, {"path_key", "/up"}, {std::string(499, 'n'), "4"}}},
      {"multipart empty part", multipart({{"name=\"e\"", ""}}), peer,
       {{"ipaddress", peer}, {"path_key", "/up"}, {"e", ""}}},
      {"multipart with quoted boundary and more parameters",
       post("multipart/form-data; boundary=\"B;q\"; charset=utf-8",
            "--B;q\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--B;q--\r\n", "/up"),
       peer, {{"ipaddress", peer}, {"path_key", "/up"}, {"a", "1"}}},
      {"multipart with preamble",
       post("multipart/form-data; boundary=B", "ignored\r\n--B\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--B--\r\n"),
       peer, {{"ipaddress", peer}, {"path_key", "/p"}, {"a", "1"}}},
      {"multipart of unstated length",
       "POST /up HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=B\r\n\r\n--B\r\nContent-Disposition: "
       "form-data; name=\"a\"\r\n\r\n1\r\n--B--\r\n",
       peer, {{"ipaddress", peer}, {"path_key", "/up"}}},

      // Requests the parser refuses keep only the address.
      {"malformed request", "GARBAGE\r\n\r\n", peer, {{"ipaddress", peer}}},
      {"header value with a carriage return", get("/q?a=1", "A: b\rc\r\n"), peer, {{"ipaddress", peer}}},
      {"no peer and malformed", "GET /\r\n\r\n", std::nullopt, {}},

      // X-Real-IP: only on a connection from 127.0.0.1, 1 to 16 bytes.
      {"real ip from 127.0.0.1", get("/", "X-Real-IP: 10.1.2.3\r\n"), local,
       {{"ipaddress", "10.1.2.3"}, {"path_key", "/"}}},
      {"real ip in IPv6", get("/", "x-real-ip: ::ffff:10.0.0.1\r\n"), local,
       {{"ipaddress", "::ffff:10.0.0.1"}, {"path_key", "/"}}},
      {"real ip that is no address", get("/", "X-Real-IP: 255.255.255.2550\r\n"), local,
       {{"ipaddress", local}, {"path_key", "/"}}},
      {"real ip holding markup", get("/", "X-Real-IP: <img src=x>\r\n"), local,
       {{"ipaddress", local}, {"path_key", "/"}}},
      {"real ip of 17 bytes", get("/", "X-Real-IP: 255.255.255.25500\r\n"), local,
       {{"ipaddress", local}, {"path_key", "/"}}},
      {"real ip from 127.0.0.2", get("/", "X-Real-IP: 10.1.2.3\r\n"), otherlocal,
       {{"ipaddress", otherlocal}, {"path_key", "/"}}},
      {"real ip from elsewhere", get("/", "X-Real-IP: 10.1.2.3\r\n"), peer, {{"ipaddress", peer}, {"path_key", "/"}}},
      {"real ip without peer", get("/", "X-Real-IP: 10.1.2.3\r\n"), std::nullopt, {{"path_key", "/"}}},

      // cf-connecting-ip from a trusted peer (by default any loopback address).
      {"cf from loopback, mixed case, blanks", get("/", "X-Real-IP: 10.1.2.3\r\nCf-Connecting-IP:   10.9.9.9  \r\n"),
       local, {{"ipaddress", "10.9.9.9"}, {"path_key", "/"}}},
      {"cf from other loopback address", get("/", "cf-connecting-ip: 10.9.9.9\r\n"), otherlocal,
       {{"ipaddress", "10.9.9.9"}, {"path_key", "/"}}},
      {"cf from an untrusted peer", get("/", "cf-connecting-ip: 10.9.9.9\r\n"), peer,
       {{"ipaddress", peer}, {"path_key", "/"}}},
      {"cf without peer address", get("/", "cf-connecting-ip: 10.9.9.9\r\n"), std::nullopt, {{"path_key", "/"}}},
      {"cf without blank after colon", get("/", "cf-connecting-ip:10.9.9.9\r\n"), local,
       {{"ipaddress", "10.9.9.9"}, {"path_key", "/"}}},
      {"cf in the body", post("application/json", "cf-connecting-ip: 10.9.9.9\r\n"), local,
       {{"ipaddress", local}, {"path_key", "/p"}}},
      {"cf in IPv6", get("/", "cf-connecting-ip: 2001:db8::1\r\n"), local,
       {{"ipaddress", "2001:db8::1"}, {"path_key", "/"}}},
      {"cf that is no address", get("/", "cf-connecting-ip: ' OR 1=1 -- <img src=x>\r\n"), local,
       {{"ipaddress", local}, {"path_key", "/"}}},
      {"cf of 20,000 bytes", get("/", "cf-connecting-ip: " + std::string(20000, '1') + "\r\n"), local,
       {{"ipaddress", local}, {"path_key", "/"}}},
      {"cf of bytes FF FE", get("/", "cf-connecting-ip: \xff\xfe\r\n"), local, {{"ipaddress", local}, {"path_key", "/"}}},
      {"cf with a zone", get("/", "cf-connecting-ip: fe80::1%eth0\r\n"), local, {{"ipaddress", local}, {"path_key", "/"}}},
      {"cf with a port", get("/", "cf-connecting-ip: 10.9.9.9:80\r\n"), local, {{"ipaddress", local}, {"path_key", "/"}}},
      {"cf of blanks only is no field", get("/", "cf-connecting-ip:    \r\ncf-connecting-ip: 10.9.9.9\r\n"), local,
       {{"ipaddress", "10.9.9.9"}, {"path_key", "/"}}},
  };
  return table;
}

TEST(ParseHttpMsg, TableOfRequests) {
  for (const Case& c : cases()) {
    // A failed comparison prints two maps but not the row they belong to; the trace adds its name.
    // EXPECT_EQ lets the remaining rows run after a failure.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.request, c.peeraddress), c.expected);
  }
}

// With only 127.0.0.1 listed: its forwarded address counts, 127.0.0.2's does not,
// and X-Real-IP keeps its own rule.
TEST(ParseHttpMsg, TrustedProxyList) {
  TrustedProxies onlyfirst;
  ASSERT_TRUE(onlyfirst.assign("127.0.0.1"));
  const std::string cf = get("/", "cf-connecting-ip: 10.9.9.9\r\n");
  const std::string realip = get("/", "X-Real-IP: 10.1.2.3\r\n");
  // at() throws when the key is missing, so a lost address fails the test instead of comparing as
  // an empty string.
  EXPECT_EQ(parse(cf, local, onlyfirst).at("ipaddress"), "10.9.9.9");
  EXPECT_EQ(parse(cf, otherlocal, onlyfirst).at("ipaddress"), otherlocal);
  EXPECT_EQ(parse(realip, local, onlyfirst).at("ipaddress"), "10.1.2.3");
  EXPECT_EQ(parse(realip, otherlocal, onlyfirst).at("ipaddress"), otherlocal);
}

// Trust is decided on the TCP peer before X-Real-IP replaces it: a trusted address
// named in X-Real-IP does not make the peer's cf-connecting-ip count.
TEST(ParseHttpMsg, TrustIsDecidedOnThePeer) {
  TrustedProxies cdn;
  ASSERT_TRUE(cdn.assign("10.0.0.1"));
  const std::string both = get("/", "X-Real-IP: 10.0.0.1\r\ncf-connecting-ip: 1.2.3.4\r\n");
  EXPECT_EQ(parse(both, local, cdn).at("ipaddress"), "10.0.0.1");
  // The same text from the listed peer gives the other address. Only the peer differs between the
  // two calls.
  EXPECT_EQ(parse(both, "10.0.0.1", cdn).at("ipaddress"), "1.2.3.4");
  // The default trusts the loopback peer; its cf-connecting-ip wins over X-Real-IP.
  EXPECT_EQ(parse(both, local).at("ipaddress"), "1.2.3.4");
}

// A JSON or text body without a stated length cannot be taken; the parse fails and
// the caller closes the connection. Chunked framing states it.
TEST(ParseHttpMsg, JsonOfUnstatedLengthFails) {
  for (const char* type : {"application/json", "text/plain;charset=UTF-8"}) {
    SCOPED_TRACE(type);
    const std::string request = "POST /j HTTP/1.1\r\nContent-Type: " + std::string(type) + "\r\n\r\n{}";
    // Filled by hand instead of through parse(), because the map is needed again after the
    // exception and the second call passes a different flag.
    ParamMap params{{"ipaddress", peer}};
    EXPECT_THROW(parsehttpmsg(request, false, &params, TrustedProxies()), std::length_error);
    // One chunk of 2 bytes holding {} and then the chunk of size 0 that ends the body.
    const std::string chunked = "POST /j HTTP/1.1\r\nContent-Type: " + std::string(type) +
                                "\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n";
    // Runs on the map the failed call left behind. An exception here would fail the test.
    parsehttpmsg(chunked, true, &params, TrustedProxies());
    EXPECT_EQ(params.at("parse&json"), "{}");
  }
}

struct CfCase {
  std::string request;
  std::string expected;
};

// The field as the head parser reads it: any case, blanks around the value gone, the
// first one with a value; nothing behind the head; an address or nothing.
TEST(GetCfConnectingIp, FieldOfTheHead) {
  const std::vector<CfCase> cases = {
      {"GET / HTTP/1.1\r\nCF-CONNECTING-IP: \t10.9.9.9 \r\n\r\n", "10.9.9.9"},
      {"GET / HTTP/1.1\r\ncf-connecting-ip: 1.1.1.1\r\ncf-connecting-ip: ::2\r\n\r\n", "1.1.1.1"},
      {"GET / HTTP/1.1\r\ncf-connecting-ip:  \r\ncf-connecting-ip: ::2\r\n\r\n", "::2"},
      {"GET / HTTP/1.1\r\ncf-connecting-ip: 1.1.1\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\ncf-connecting-ip: 01.1.1.1\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\ncf-connecting-ip: \r\n\r\n", ""},
      {"GET / HTTP/1.1\r\nX: 1\r\n\r\ncf-connecting-ip: 10.9.9.9\r\n", ""},
  };
  for (const CfCase& c : cases) {
    SCOPED_TRACE(c.request);
    // New for each row, so no field of an earlier request can be found in a later one.
    httpparse::HttpMessage message;
    // The lookup needs a head that was read to its end, so a row that does not parse ends the test
    // here.
    ASSERT_EQ(httpparse::parserequest(c.request, message), httpparse::ParseResult::complete);
    // Starts non-empty so that the rows expecting nothing prove that the function clears the
    // string; starting empty, they would also pass if it never wrote to it.
    std::string out = "left over";
    getcfconnectingip(message, out);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
