/*
 * Checks that a full function signature, as the compiler spells it, is cut down to the qualified
 * name. Literal signatures are tested while compiling, so a wrong cut there stops the build; the
 * names that the macro yields inside real functions are tested at run time.
 */
#include "logcore/functionname.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Gives a view into the signature and copies nothing, so the signature must outlive it.
constexpr std::string_view nameIn(std::string_view pretty) {
  return pretty.substr(g3::internal::functionNameBegin(pretty), g3::internal::functionNameLength(pretty));
}

// The cut is made by the compiler: these hold at compile time.
static_assert(nameIn("void WebSocket::httpaccept(const boost::system::error_code&)") == "WebSocket::httpaccept");
static_assert(nameIn("WebSocket::WebSocket()") == "WebSocket::WebSocket");
// The blank after the comma lies inside the template arguments of the return type and must not be
// taken for the start of the name.
static_assert(nameIn("std::map<int, std::basic_string<char> > ns::A::table(int)") == "ns::A::table");
static_assert(nameIn("const char* f()") == "f");
static_assert(nameIn("void WebSocket::httpaccept(int)::<lambda(int)>") == "WebSocket::httpaccept");
// Here "<" opens no template list, and in the next case the first "()" is part of the name, not
// the parameter list.
static_assert(nameIn("bool A::operator<(const A&) const") == "A::operator<");
static_assert(nameIn("bool A::operator()(int)") == "A::operator()");
static_assert(nameIn("void {anonymous}::free()") == "{anonymous}::free");
static_assert(nameIn("T ns::pick(T) [with T = int]") == "ns::pick");
static_assert(nameIn("") == "");

}  // namespace

namespace ns {
struct WebSocket {
  WebSocket() : made(G3_FUNCTION_NAME) {}
  std::string_view httpaccept(int) { return G3_FUNCTION_NAME; }
  std::string_view fromLambda() {
    // The macro is expanded inside the lambda, yet the expected name is that of the function
    // around it.
    auto inner = [](const std::map<int, int>&) { return G3_FUNCTION_NAME; };
    return inner({});
  }
  template <class T>
  std::map<T, T> tableOf(T) {
    named = G3_FUNCTION_NAME;
    return {};
  }
  bool operator()(int) {
    named = G3_FUNCTION_NAME;
    return true;
  }
  std::string_view made;
  std::string_view named;
};
std::string_view freeFunction() { return G3_FUNCTION_NAME; }
}  // namespace ns

TEST(FunctionName, TheCompilerNamesTheEnclosingFunction) {
  ns::WebSocket socket;
  EXPECT_EQ(socket.made, "ns::WebSocket::WebSocket");
  EXPECT_EQ(socket.httpaccept(1), "ns::WebSocket::httpaccept");
  EXPECT_EQ(socket.fromLambda(), "ns::WebSocket::fromLambda");
  socket.tableOf(1);
  // tableOf and the call operator write to the same member, so each name is checked before the
  // next call replaces it.
  EXPECT_EQ(socket.named, "ns::WebSocket::tableOf");
  socket(1);
  EXPECT_EQ(socket.named, "ns::WebSocket::operator()");
  EXPECT_EQ(ns::freeFunction(), "ns::freeFunction");
}
