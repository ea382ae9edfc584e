// Requests end to end over loopback: completeness and further reads, the size limit,
// dispatch, the responder, and the bytes of the response.
#include "server/WebScoket.hpp"

#include <atomic>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "server/logtexts.hpp"
#include "serverfixture.hpp"

using namespace testing_server;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Sends one request on a new connection and reads until the server closes. The EXPECT_TRUE fails
// if that takes longer than readall's default 15 seconds, so an empty result in a passing test
// means the server closed without a response, not that the wait ran out. A reset also counts as a
// close here; tests that care which it was use Client directly and check `reset`.
std::string roundtrip(unsigned short port, const std::string& request, const char* from = nullptr) {
  Client client(port, from);
  client.send(request);
  std::string response;
  EXPECT_TRUE(client.readall(response));
  return response;
}

// Content-Length is computed from `body`, so the framing is consistent; cases that need a wrong or
// missing length spell out their request by hand.
std::string post(const std::string& type, const std::string& body) {
  return "POST /p HTTP/1.0\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace

// The 365 bytes are 363 of header, with a one-digit Content-Length, plus the two of the body. The
// size tests below build on this figure.
TEST(Response, TheExactBytesForABodyOfTwoBytes) {
  RunningServer running(register_({answerwith("{}")}));
  const std::string response = roundtrip(running.port, get("/"));
  EXPECT_EQ(response, headerblock(2) + "{}");
  EXPECT_EQ(response.size(), 365u);
}

TEST(Response, AnEmptyBody) {
  RunningServer running(register_({answerwith("")}));
  EXPECT_EQ(roundtrip(running.port, get("/")), headerblock(0));
}

// The boundary lies in the whole response, not the body alone. A six-digit Content-Length makes
// the header 363 + 5 = 368 bytes, and 368 + 299631 = 299999 is still sent. One byte more would
// make 300000, and the client then gets a header announcing length 0 with no body.
TEST(Response, TheLargestBodyIsSentAndOneByteMoreIsDropped) {
  RunningServer running(register_({[](torvane::Responder respond, ParamMap params) {
    std::string body(std::stoul(params["n"]), 'x');
    respond(body);
    return true;
  }}));
  const std::string sent = roundtrip(running.port, get("/?n=299631"));
  EXPECT_EQ(sent, headerblock(299631) + std::string(299631, 'x'));
  EXPECT_EQ(sent.size(), 299999u);
  const std::string dropped = roundtrip(running.port, get("/?n=299632"));
  EXPECT_EQ(dropped, headerblock(0));
  // The log is read only after the stop, because delweb drains the sinks; earlier, the line could
  // still be pending.
  running.stop();
  // The dropped body is logged in full behind its size, so the expected line is itself about 300
  // kB long.
  const std::string line = std::string("\t") + logtext::kTooLongBody + "299632" + logtext::kTooLongBodyEnd +
                           std::string(299632, 'x') + "\n";
  EXPECT_EQ(countof(readlog("httpdir"), line), 1u);
}

// The abortive close would purge what the kernel still holds for a slow reader.
TEST(Response, ALateReaderWithASmallBufferGetsTheWholeLargestBody) {
  RunningServer running(register_({answerwith(std::string(299631, 'y'))}));
  // With a 4096-byte receive buffer requested and no reading for 300 ms, most of the 299999 bytes
  // are still on the server's side when the client starts to read. A close that discards them
  // would show up as a short response or as `reset`.
  Client client(running.port, nullptr, 4096);
  client.send(get("/"));
  std::this_thread::sleep_for(milliseconds(300));
  std::string response;
  ASSERT_TRUE(client.readall(response));
  EXPECT_FALSE(client.reset);
  EXPECT_EQ(response, headerblock(299631) + std::string(299631, 'y'));
}

// Closing a TCP socket with unread input normally sends a reset, which can destroy response bytes
// still in flight. The client therefore sends 5000 surplus bytes with the request and 5000 more
// while the response is under way, and must still read all 200000 body bytes without a reset.
TEST(Response, AClientThatSendsMoreAfterItsRequestStillGetsItsResponse) {
  RunningServer running(register_({answerwith(std::string(200000, 'z'))}));
  Client client(running.port, nullptr, 4096);
  client.send(get("/") + std::string(5000, 'e'));
  std::this_thread::sleep_for(milliseconds(200));
  client.send(std::string(5000, 'e'));
  std::string response;
  ASSERT_TRUE(client.readall(response));
  EXPECT_FALSE(client.reset);
  EXPECT_EQ(response, headerblock(200000) + std::string(200000, 'z'));
}

TEST(Responder, EmptiesTheCallersStringAndAnswersOnce) {
  std::promise<std::string> after;
  std::promise<std::string> late;
  std::promise<torvane::Responder> kept;
  // The handler captures the promises by reference, so they are declared before the server: locals
  // go in reverse order, and the server stops while they still exist. Each promise can be set once
  // only, so this handler serves a single request.
  RunningServer running(register_({[&](torvane::Responder respond, ParamMap) {
    std::string body = "first";
    respond(body);
    after.set_value(body);
    std::string second = "second";
    respond(second);  // ignored: at most one response per request
    kept.set_value(respond);
    return true;
  }}));
  const std::string response = roundtrip(running.port, get("/"));
  EXPECT_EQ(response, headerblock(5) + "first");
  // The first call took the text out of the caller's string. An emptied string is thus the sign
  // that a response was accepted, and an untouched one, as with "later" below, that the call was
  // ignored.
  EXPECT_EQ(after.get_future().get(), "");
  // After the response the record has moved on: a late call sends nothing and
  // leaves the string alone.
  auto responder = kept.get_future().get();
  std::string later = "later";
  responder(later);
  EXPECT_EQ(later, "later");
  (void)late;
}

// The handler returns true without having answered, which keeps the connection open for a later
// call. The 11 second sleep has to stay below the 15 seconds roundtrip waits, so raising it means
// raising that limit too.
TEST(Responder, AnswersFromAnotherThreadAfterTheRequestTimerHasPassed) {
  std::vector<std::thread> answering;
  RunningServer running(register_({[&](torvane::Responder respond, ParamMap) {
    answering.emplace_back([respond] {
      std::this_thread::sleep_for(seconds(11));
      std::string body = "\"late\"";
      respond(body);
    });
    return true;
  }}));
  const std::string response = roundtrip(running.port, get("/"));
  EXPECT_EQ(response, headerblock(6) + "\"late\"");
  // The threads must be joined before the vector goes: destroying a joinable std::thread ends the
  // process.
  for (auto& thread : answering) thread.join();
}

TEST(Responder, AfterDelwebDoesNothingAndTouchesNoFreedMemory) {
  std::promise<torvane::Responder> kept;
  // Held by pointer so that the test can destroy the server halfway through, while the client and
  // the responder live on.
  auto running = std::make_unique<RunningServer>(register_({[&](torvane::Responder respond, ParamMap) {
    kept.set_value(respond);
    return true;
  }}));
  Client client(running->port);
  client.send(get("/"));
  // Waiting for the responder proves that the request has reached the handler, so the server is
  // destroyed with this request open and unanswered.
  auto responder = kept.get_future().get();
  running.reset();
  std::string body = "{}";
  responder(body);
  // The string keeps its text because the call did nothing; a responder that takes a response
  // empties it.
  EXPECT_EQ(body, "{}");
  std::string got;
  EXPECT_TRUE(client.readall(got, seconds(5)));
  EXPECT_EQ(got, "");
  responder = nullptr;  // the last hold on the record goes after the server
}

// With two handlers the turns run 1, 2, 1, then the failed parse uses up 2's turn, so the next
// good request gets 1 again. If the index moved only on a dispatch, that last answer would be "2".
TEST(Dispatch, HandlersTakeTurnsAndAFailedParseStillMovesOn) {
  RunningServer running(register_({answerwith("1"), answerwith("2")}));
  EXPECT_EQ(bodyof(roundtrip(running.port, get("/"))), "1");
  EXPECT_EQ(bodyof(roundtrip(running.port, get("/"))), "2");
  EXPECT_EQ(bodyof(roundtrip(running.port, get("/"))), "1");
  // A JSON POST with no Content-Length: the parse fails, nothing is dispatched...
  EXPECT_EQ(roundtrip(running.port, "POST /j HTTP/1.0\r\nContent-Type: application/json\r\n\r\n{}"), "");
  // ...and handler 2's turn has gone with it.
  EXPECT_EQ(bodyof(roundtrip(running.port, get("/"))), "1");
  running.stop();
  EXPECT_EQ(countof(readlog("webscoket"), std::string("\t") + logtext::kMsgErro + "\n"), 1u);
}

TEST(Dispatch, NoHandlerClosesWithoutAResponse) {
  RunningServer running;
  EXPECT_EQ(roundtrip(running.port, get("/")), "");
  // Read where it is written: only the I/O thread touches the dispatch state.
  WebSocket* server = running.server();
  // With no handler registered, the request leaves the index at 0.
  EXPECT_EQ(oniothread(server, [server] { return server->nexthandlerindex(); }), 0u);
}

// The handler's return value decides, even after the responder has been called: on false the
// prepared "{}" is not sent and the connection just closes.
TEST(Dispatch, FalseAfterCallingTheResponderSendsNothing) {
  RunningServer running(register_({[](torvane::Responder respond, ParamMap) {
    std::string body = "{}";
    respond(body);
    return false;
  }}));
  EXPECT_EQ(roundtrip(running.port, get("/")), "");
}

// Only the first call throws, since `calls++` yields 0 just once. The second request shows that
// the exception ended one connection and not the I/O thread.
TEST(Dispatch, AHandlerThatThrowsIsLoggedAndTheServerGoesOn) {
  std::atomic<int> calls{0};
  RunningServer running(register_({[&](torvane::Responder respond, ParamMap) -> bool {
    if (calls++ == 0) throw std::runtime_error("handler broke");
    std::string body = "ok";
    respond(body);
    return true;
  }}));
  EXPECT_EQ(roundtrip(running.port, get("/")), "");
  EXPECT_EQ(bodyof(roundtrip(running.port, get("/"))), "ok");
  running.stop();
  EXPECT_EQ(countof(readlog("webscoket"), std::string("\t") + logtext::kHandlerThrew + "handler broke\n"), 1u);
}

TEST(Reads, ExactlyThirtyThousandBytesAreAcceptedOneMoreEndsTheConnection) {
  RunningServer running(register_({answerwith("{}")}));
  const std::string head =
      "POST /p HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ";
  // Builds a form request of exactly `total` bytes. The 9 stands for five length digits and the
  // blank line's four bytes: for 30000 the head has 83 bytes, so the body starts at 30000 - 83 - 9
  // = 29908 and the first pass already fits. With fewer digits the text would come out short and
  // the loop would lengthen the body. The asserts on the size below catch an overshoot.
  auto request = [&](std::size_t total) {
    std::string text;
    for (std::size_t body = total - head.size() - 9;; ++body) {
      text = head + std::to_string(body) + "\r\n\r\n" + "v=" + std::string(body - 2, 'a');
      if (text.size() >= total) break;
    }
    return text;
  };
  const std::string full = request(30000);
  ASSERT_EQ(full.size(), 30000u);
  EXPECT_EQ(roundtrip(running.port, full).substr(0, 17), "HTTP/1.0 200 OK\r\n");
  const std::string over = request(30001);
  ASSERT_EQ(over.size(), 30001u);
  EXPECT_EQ(roundtrip(running.port, over), "");
  running.stop();
  EXPECT_EQ(countof(readlog("httpdir"), logtext::kTooLong), 1u);
}

TEST(Reads, EachIncompleteReadLogsContinueOnce) {
  RunningServer running(register_({echo()}));
  Client client(running.port);
  // Sent in three parts: ten bytes of the request line, then everything up to the last two bytes,
  // then "1}". The first two leave the request incomplete, hence two log lines. The pauses keep
  // the parts from being merged into one read, which would lower the count.
  const std::string request = post("application/json", "{\"a\":1}");
  client.send(request.substr(0, 10));
  std::this_thread::sleep_for(milliseconds(200));
  client.send(request.substr(10, request.size() - 12));
  std::this_thread::sleep_for(milliseconds(200));
  client.send(request.substr(request.size() - 2));
  std::string response;
  ASSERT_TRUE(client.readall(response));
  const auto body = boost::json::parse(bodyof(response)).as_object();
  EXPECT_EQ(body.at("parse&json").as_string(), "{\"a\":1}");
  running.stop();
  EXPECT_EQ(countof(readlog("httpdir"), std::string("\t") + logtext::kContinueOk + "\n"), 2u);
}

// What the completeness test decides, seen from a client.
struct CompletenessCase {
  // Also becomes the test's name through the generator at the end of the table, so it must be
  // unique and hold only letters and digits.
  const char* name;
  std::string request;
  const char* outcome;   // "answered", "closed" or "waiting"
  const char* logline;   // expected under httpdir, or ""
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const CompletenessCase& test, std::ostream* out) { *out << test.name; }

class Framing : public testing::TestWithParam<CompletenessCase> {};

TEST_P(Framing, OverLoopback) {
  const auto& test = GetParam();
  RunningServer running(register_({answerwith("{}")}));
  Client client(running.port);
  client.send(test.request);
  std::string response;
  // A "waiting" case passes when 300 ms go by without a close, so each one costs that time in
  // full; the other outcomes return as soon as the server closes and use the 5 seconds only on
  // failure.
  const bool ended = client.readall(response, milliseconds(test.outcome == std::string("waiting") ? 300 : 5000));
  if (test.outcome == std::string("answered")) {
    EXPECT_TRUE(ended);
    EXPECT_EQ(response, headerblock(2) + "{}");
  } else if (test.outcome == std::string("closed")) {
    EXPECT_TRUE(ended);
    EXPECT_EQ(response, "");
  } else {
    EXPECT_FALSE(ended);
  }
  client.close();
  running.stop();
  if (*test.logline != '\0') {
    EXPECT_EQ(countof(readlog("httpdir"), test.logline), 1u) << readlog("httpdir");
  } else {
    // Cases without an expected line still check that no content type was refused, so a connection
    // closed for a framing error cannot pass for one closed over its type.
    EXPECT_EQ(readlog("httpdir").find(logtext::kContentTypeErro), std::string::npos);
  }
}

const std::string kMultipartBody = "--XB\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XB--\r\n";
// `length` is what the header claims, independent of the real body, and signed so that a case can
// send -3. The body has 61 bytes: claiming 66 leaves the server waiting for five more, while
// claiming 56 is answered although surplus bytes follow.
std::string multipart(int length) {
  return "POST /m HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XB\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n" + kMultipartBody;
}

// Cases come in near pairs that differ in one detail, so changing one usually calls for a look at
// its neighbour. In JsonShort the header takes 71 bytes and the cut at 75 leaves four of the seven
// body bytes, so the server waits. ChunkedOnlyInBody shows that header names are not searched for
// in the body.
INSTANTIATE_TEST_SUITE_P(
    Table, Framing,
    testing::Values(
        CompletenessCase{"HeaderOnly", get("/"), "answered", ""},
        CompletenessCase{"BareLineFeeds", "GET / HTTP/1.0\nHost: x\n\n", "waiting", ""},
        CompletenessCase{"LengthZero", "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "answered", ""},
        CompletenessCase{"LengthNoDigits", "POST / HTTP/1.0\r\nContent-Length: x\r\n\r\n", "closed", ""},
        CompletenessCase{"LengthNegative", "POST / HTTP/1.0\r\nContent-Length: -5\r\n\r\n", "closed", ""},
        CompletenessCase{"LengthsDisagree", "POST / HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
                         "closed", ""},
        CompletenessCase{"LengthBeyondAnyRequest", "POST / HTTP/1.0\r\nContent-Length: 99999999999\r\n\r\n",
                         "waiting", ""},
        CompletenessCase{"LengthLowerCaseBodyToCome", "POST / HTTP/1.0\r\ncontent-length: 5\r\n\r\n", "waiting", ""},
        CompletenessCase{"LowerCaseNames",
                         "POST / HTTP/1.0\r\ncontent-type: application/json\r\ncontent-length: 2\r\n\r\n{}",
                         "answered", ""},
        CompletenessCase{"BodyThenALineEnd", post("application/json", "{}") + "\r\n", "answered", ""},
        CompletenessCase{"JsonShort", post("application/json", "{\"a\":1}").substr(0, 75), "waiting", ""},
        CompletenessCase{"JsonWhole", post("application/json; charset=utf-8", "{\"a\":1}"), "answered", ""},
        CompletenessCase{"Form", post("application/x-www-form-urlencoded", "a=1"), "answered", ""},
        CompletenessCase{"TextPlain", post("text/plain;charset=UTF-8", "hi"), "answered", ""},
        CompletenessCase{"TextHtml", post("text/html", "hello"), "closed",
                         "\tcontent_type_erro:content_boundary=Content-Type: text/html\n"},
        CompletenessCase{"TextPlainWithBlank", post("text/plain; charset=utf-8", "hi"), "answered", ""},
        CompletenessCase{"TextPlainWithoutCharset", post("text/plain", "hi"), "closed",
                         "\tcontent_type_erro:content_boundary=Content-Type: text/plain\n"},
        CompletenessCase{"NoContentType", "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", "answered", ""},
        CompletenessCase{"ChunkedUnfinished", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
                         "waiting", ""},
        CompletenessCase{"ChunkedWithLength",
                         "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 9\r\n\r\n3\r\nabc\r\n",
                         "closed", ""},
        CompletenessCase{"ChunkedBadSize", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", "closed", ""},
        CompletenessCase{"UnknownCoding", "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", "closed", ""},
        CompletenessCase{"ChunkedFinished",
                         "GET / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "answered", ""},
        CompletenessCase{"ChunkedOnlyInBody",
                         post("application/json", "Transfer-Encoding: chunked, and more text"), "answered", ""},
        CompletenessCase{"MultipartWhole", multipart(static_cast<int>(kMultipartBody.size())), "answered", ""},
        CompletenessCase{"MultipartLonger", multipart(static_cast<int>(kMultipartBody.size()) + 5), "waiting", ""},
        CompletenessCase{"MultipartShorter", multipart(static_cast<int>(kMultipartBody.size()) - 5), "answered", ""},
        CompletenessCase{"MultipartNegative", multipart(-3), "closed", ""},
        CompletenessCase{"MultipartNoBoundary",
                         "POST /m HTTP/1.0\r\nContent-Type: multipart/form-data\r\nContent-Length: 3\r\n\r\nabc",
                         "closed", ""},
        CompletenessCase{"MultipartQuotedBoundary",
                         "POST /m HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=\"XB\"; x=y\r\n"
                         "Content-Length: " + std::to_string(kMultipartBody.size()) + "\r\n\r\n" + kMultipartBody,
                         "answered", ""}),
    [](const testing::TestParamInfo<CompletenessCase>& info) { return std::string(info.param.name); });

// The parameter map as a handler sees it, with the forwarded-address rules.
TEST(ParameterMap, PathQueryAndPeerAddress) {
  RunningServer running(register_({echo()}));
  const auto body = boost::json::parse(bodyof(roundtrip(running.port, get("/api/user?id=7&name=a+b%21"))));
  // Compared as parsed JSON, so the order of keys does not matter, but an extra or missing
  // parameter fails. In the query, "+" becomes a blank and "%21" becomes "!".
  EXPECT_EQ(body, boost::json::parse(R"({"id":"7","ipaddress":"127.0.0.1","name":"a b!","path_key":"/api/user"})"));
}

TEST(ParameterMap, ForwardedAddressesCountOnlyFromTrustedPeers) {
  // Written before the server is constructed: RunningServer supplies its own webcnf.ini only when
  // none exists, and port=0 must be repeated here so that the system still picks the port.
  writefile("webcnf.ini", "[web]\nport=0\ntrusted_proxies=127.0.0.1\n");
  RunningServer running(register_({echo()}));
  auto address = [&](const std::string& header, const char* from) {
    const std::string request = "GET / HTTP/1.0\r\n" + header + "\r\n\r\n";
    const auto body = boost::json::parse(bodyof(roundtrip(running.port, request, from))).as_object();
    return std::string(body.at("ipaddress").as_string());
  };
  // The blanks around the forwarded address are not part of the result.
  EXPECT_EQ(address("cf-connecting-ip:   10.9.9.9  ", "127.0.0.1"), "10.9.9.9");
  EXPECT_EQ(address("cf-connecting-ip: 10.9.9.9", "127.0.0.2"), "127.0.0.2");
  EXPECT_EQ(address("X-Real-IP: 10.1.2.3", "127.0.0.1"), "10.1.2.3");
  EXPECT_EQ(address("X-Real-IP: 10.1.2.3", "127.0.0.2"), "127.0.0.2");
}

// A client's Content-Type goes into the log of a refused type: bounded, and escaped so
// that it cannot forge a line of its own.
TEST(Reads, RefusedTypeIsLoggedBoundedAndEscaped) {
  RunningServer running(register_({answerwith("{}")}));
  // Long enough to need cutting, yet the whole request, 29765 bytes, stays below the 30000 limit,
  // so it is refused for its type and not its size. With "Content-Type: " the logged text would be
  // 14 + 29705 = 29719 bytes; 14 + 242 = 256 of them are kept, followed by the full size.
  const std::string longtype = "text/" + std::string(29700, 'a');
  EXPECT_EQ(roundtrip(running.port, post(longtype, "hello")), "");
  EXPECT_EQ(roundtrip(running.port, post("text/\xff\xfe\xc3", "hello")), "");
  running.stop();
  const std::string log = readlog("httpdir");
  EXPECT_EQ(countof(log, std::string("\tcontent_type_erro:content_boundary=Content-Type: ") + longtype.substr(0, 242) +
                             "...(29719 bytes)\n"),
            1u);
  // Each byte that is not valid text appears as a backslash, an x and two upper-case hex digits.
  EXPECT_EQ(countof(log, "\tcontent_type_erro:content_boundary=Content-Type: text/\\xFF\\xFE\\xC3\n"), 1u);
  // Bounds the whole log, so the long type cannot have been written out in full by some other line
  // either.
  EXPECT_LT(log.size(), 2000u);
}
