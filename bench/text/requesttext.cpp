// What the read path spends on a request's text once it has arrived: the
// completeness test over the received bytes, then the parse into the parameter map.
// Prints nanoseconds per request, the best of five rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "http/completeness.hpp"
#include "http/parsehttp.hpp"

namespace {

std::string typicalget() {
  return "GET /api/user?id=7&name=a+b%21&session=0123456789abcdef HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n"
         "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36\r\nAccept: application/json\r\n"
         "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: en-US,en;q=0.9\r\nConnection: keep-alive\r\n\r\n";
}

std::string upload28k() {
  std::string body;
  for (int i = 0; i < 4; ++i) {
    body += "------formdata-0123456789\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) +
            "\"; filename=\"f.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + std::string(7000, 'x') +
            "\r\n";
  }
  body += "------formdata-0123456789--\r\n";
  return "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
         "boundary=----formdata-0123456789\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

template <typename Work>
double nanosecondsper(Work work, int count) {
  double best = 1e18;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) work();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count() / count);
  }
  return best;
}

void measure(const char* name, const std::string& request, int count) {
  const TrustedProxies trusted;
  // The head read once and taken over by the parse, as the read completion does.
  const double shared = nanosecondsper(
      [&] {
        httpparse::HttpMessage head;
        if (testcompleteness(request, head).outcome != Completeness::complete) std::abort();
        ParamMap params{{"ipaddress", "127.0.0.1"}};
        parsehttpmsg(head, &params, trusted);
      },
      count);
  // The text test and the parse of a copy, each on its own.
  const double separate = nanosecondsper(
      [&] {
        if (testcompleteness(request).outcome != Completeness::complete) std::abort();
        ParamMap params{{"ipaddress", "127.0.0.1"}};
        parsehttpmsg(request, false, &params, trusted);
      },
      count);
  std::printf("%-22s %6zu bytes  read path %9.0f ns  test + parse of a copy %9.0f ns\n", name, request.size(),
              shared, separate);
}

}  // namespace

int main() {
  measure("typical GET", typicalget(), 200000);
  measure("28 KB multipart", upload28k(), 20000);
}
