// Real clients against the server over loopback, plain and TLS: the ways they frame
// a request (names in lower case, bodies in writes of their own, chunked uploads,
// multipart builders) must all reach the handler whole.
#include "server/WebScoket.hpp"

#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "serverfixture.hpp"
#include "testshell.hpp"

using namespace testing_server;
using std::chrono::milliseconds;

namespace {

// Runs a shell command; what it printed, and its exit status.
std::string output(const std::string& command, int* status) {
  std::string text;
  *status = testshell::run(command, &text);
  return text;
}

boost::json::value map(std::initializer_list<std::pair<std::string, std::string>> entries) {
  boost::json::object object;
  for (const auto& [key, value] : entries) object[key] = value;
  return object;
}

// Node's built-in fetch: a JSON body, a form body, a FormData upload with a file and
// a 20 KB JSON body, each printed back as the map the handler got.
constexpr const char* kFetchScript = R"(
const base = process.argv[2];
const post = async (path, init) => (await fetch(base + path, { method: 'POST', ...init })).json();
const json = { 'content-type': 'application/json' };
const form = new FormData();
form.append('field', 'v');
form.append('file', new Blob(['file body\r\n--not a boundary']), 'f.txt');
const out = {
  json: await post('/j', { headers: json, body: JSON.stringify({ a: 1 }) }),
  form: await post('/f', { body: new URLSearchParams({ a: '1', b: 'x y' }) }),
  multipart: await post('/m', { body: form }),
  large: await post('/l', { headers: json, body: JSON.stringify({ s: 'x'.repeat(20000) }) }),
};
console.log(JSON.stringify(out));
)";

void expectfetchanswers(const std::string& scheme, unsigned short port, const std::string& environment) {
  writefile("fetch.mjs", kFetchScript);
  int status = -1;
  const std::string printed =
      output(environment + " node fetch.mjs " + scheme + "://127.0.0.1:" + std::to_string(port) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << printed;
  const auto answers = boost::json::parse(printed).as_object();
  EXPECT_EQ(answers.at("json"), map({{"ipaddress", "127.0.0.1"}, {"path_key", "/j"}, {"parse&json", "{\"a\":1}"}}));
  EXPECT_EQ(answers.at("form"), map({{"ipaddress", "127.0.0.1"}, {"path_key", "/f"}, {"a", "1"}, {"b", "x y"}}));
  EXPECT_EQ(answers.at("multipart"), map({{"ipaddress", "127.0.0.1"},
                                          {"path_key", "/m"},
                                          {"field", "v"},
                                          {"file", "file body\r\n--not a boundary"}}));
  EXPECT_EQ(answers.at("large").at("parse&json").as_string(), "{\"s\":\"" + std::string(20000, 'x') + "\"}");
}

TEST(Clients, NodeFetchPlain) {
  RunningServer running(register_({echo()}));
  expectfetchanswers("http", running.port, "");
}

TEST(Clients, NodeFetchOverTls) {
  ASSERT_TRUE(makecertificate());
  RunningServer running(register_({echo()}));
  ASSERT_TRUE(running.server()->tls());
  expectfetchanswers("https", running.port, "NODE_EXTRA_CA_CERTS=server.crt");
}

TEST(Clients, CurlGetAndFormUpload) {
  RunningServer running(register_({echo()}));
  const std::string base = "http://127.0.0.1:" + std::to_string(running.port);
  int status = -1;
  EXPECT_EQ(boost::json::parse(output("curl -s '" + base + "/api/user?id=7'", &status)),
            boost::json::parse(R"({"id":"7","ipaddress":"127.0.0.1","path_key":"/api/user"})"));
  EXPECT_EQ(status, 0);

  writefile("upload.txt", "line one\nline two\n");
  EXPECT_EQ(boost::json::parse(output("curl -s -F field=v -F file=@upload.txt " + base + "/up", &status)),
            map({{"ipaddress", "127.0.0.1"},
                 {"path_key", "/up"},
                 {"field", "v"},
                 {"file", "line one\nline two\n"}}));
  EXPECT_EQ(status, 0);
}

// http.client: a form body, and a JSON body it sends in chunks of its own making.
TEST(Clients, PythonHttpClient) {
  RunningServer running(register_({echo()}));
  const std::string script =
      "import http.client, json, sys\n"
      "def send(path, body, headers, **options):\n"
      "    c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=10)\n"
      "    c.request('POST', path, body=body, headers=headers, **options)\n"
      "    r = c.getresponse()\n"
      "    return [r.status, r.getheader('Content-Type'), json.loads(r.read())]\n"
      "print(json.dumps([\n"
      "    send('/form', 'a=1&b=%41', {'Content-Type': 'application/x-www-form-urlencoded'}),\n"
      "    send('/chunked', iter([b'{\"a\":', b'[1,2]}']), {'Content-Type': 'application/json'},\n"
      "         encode_chunked=True),\n"
      "]))\n";
  writefile("client.py", script);
  int status = -1;
  const std::string printed = output("python3 client.py " + std::to_string(running.port), &status);
  ASSERT_EQ(status, 0) << printed;
  EXPECT_EQ(boost::json::parse(printed),
            boost::json::parse(R"([[200, "application/json", {"a": "1", "b": "A", "ipaddress": "127.0.0.1",
                                                               "path_key": "/form"}],
                                   [200, "application/json", {"ipaddress": "127.0.0.1", "parse&json": "{\"a\":[1,2]}",
                                                               "path_key": "/chunked"}]])"));
}

// A client that writes the head and then, a moment later, the body (as fetch does),
// naming the length in lower case.
TEST(Clients, BodyInALaterWriteWithLowerCaseLength) {
  RunningServer running(register_({echo()}));
  Client client(running.port);
  client.send("POST /m HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\ncontent-length: 7\r\n\r\n");
  std::this_thread::sleep_for(milliseconds(200));
  client.send("{\"a\":1}");
  std::string response;
  ASSERT_TRUE(client.readall(response));
  EXPECT_EQ(boost::json::parse(bodyof(response)),
            map({{"ipaddress", "127.0.0.1"}, {"path_key", "/m"}, {"parse&json", "{\"a\":1}"}}));
}

// A chunked request cut in two at every byte, the second part sent after a pause:
// every cut gives the same answer.
TEST(Clients, ChunkedBodySplitAtEveryByte) {
  RunningServer running(register_({echo()}));
  const std::string request =
      "POST /c HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n"
      "4;x=y\r\na=1&\r\nA\r\nb=0\r\n0\r\n\r\n\r\n0\r\nT: 1\r\n\r\n";
  const auto expected = map({{"ipaddress", "127.0.0.1"}, {"path_key", "/c"}, {"a", "1"}, {"b", "0\r\n0\r\n\r\n"}});
  for (std::size_t cut = 1; cut < request.size(); ++cut) {
    SCOPED_TRACE(cut);
    Client client(running.port);
    client.send(request.substr(0, cut));
    std::this_thread::sleep_for(milliseconds(5));
    client.send(request.substr(cut));
    std::string response;
    ASSERT_TRUE(client.readall(response));
    ASSERT_EQ(boost::json::parse(bodyof(response)), expected);
  }
}

}  // namespace
