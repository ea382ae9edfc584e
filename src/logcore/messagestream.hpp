// The stream a log statement writes into: a string output stream whose text moves
// into the record without a copy.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

namespace g3 {

namespace internal {
// Appends straight to a string; holds it apart so the stream can hand it over.
class StringAppendBuffer : public std::streambuf {
 public:
  StringAppendBuffer() { _text.reserve(kReserved); }
  std::string release() { return std::move(_text); }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) _text.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    _text.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  // One allocation for most messages, kept small: the logging threads free every
  // record, and glibc takes blocks of up to 128 bytes back from another thread without
  // its arena lock (which the logging thread would otherwise fight over).
  static constexpr std::size_t kReserved = 96;
  std::string _text;
};

// Built before the stream that points at it.
struct StringAppendBufferHolder {
  StringAppendBuffer buffer;
};
}  // namespace internal

class MessageStream : private internal::StringAppendBufferHolder, public std::ostream {
 public:
  MessageStream() : std::ostream(&buffer) {}
  MessageStream(const MessageStream&) = delete;
  MessageStream& operator=(const MessageStream&) = delete;

  // The text written so far; the stream is left empty.
  std::string release() { return buffer.release(); }
};

}  // namespace g3
