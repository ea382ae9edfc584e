// A host whose own thread takes a fatal exception while the server runs: "access" reads
// through a null pointer, "divide" divides by zero. The library's handlers report it,
// and the process ends with the exception's code.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "torvane.h"

namespace {

volatile int* volatile nowhere = nullptr;
volatile int zero = 0;

// The dividend is not a constant: GCC turns 1 / x into a comparison, with no division.
void fault(const char* kind, int dividend) {
  if (std::strcmp(kind, "access") == 0) {
    *nowhere = 1;
  } else {
    std::printf("%d\n", dividend / zero);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* web = torvane::webini();
  torvane::RequestHandler handler = [](torvane::Responder respond, std::map<std::string, std::string>) {
    std::string body = "{}";
    respond(body);
    return true;
  };
  torvane::addmsg(web, handler);
  int arg = 0;
  torvane::webrun(web, &arg);
  std::thread host(fault, argv[1], argc);
  host.join();
  torvane::delweb(web);
  return 0;  // not reached
}
