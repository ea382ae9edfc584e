// The file sink's name helpers: cleanPrefix, checkPrefix and joinLogPath against
// what they promise.
//
// Input: one byte placing the cut between the directory and the file name (taken
// modulo the rest's length plus one), then the text; the whole text is also the prefix.
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "logsink/filesink.hpp"
#include "fuzzsupport.hpp"

namespace {

constexpr std::string_view illegal = "/,|<>:#$%{}[]'\"^!?+* ";
constexpr std::string_view removed = " \t\n\v\f\r/\\.:";

// The helpers complain on standard error; millions of runs need not see it.
class Discard : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

bool anyof(std::string_view text, std::string_view set) { return text.find_first_of(set) != std::string_view::npos; }

std::string withoutremoved(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (removed.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static Discard discard;
  std::cerr.rdbuf(&discard);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(bytesof(data + 1, size - 1));
  const std::size_t cut = data[0] % (text.size() + 1);

  FUZZ_CHECK(g3::checkPrefix(text) == (!text.empty() && !anyof(text, illegal)));

  const std::string cleaned = g3::cleanPrefix(text);
  const std::string kept = withoutremoved(text);
  FUZZ_CHECK(cleaned == (kept.empty() || anyof(kept, illegal) ? std::string() : kept));
  if (!cleaned.empty()) {
    FUZZ_CHECK(g3::checkPrefix(cleaned));
    FUZZ_CHECK(!anyof(cleaned, removed));
  }
  FUZZ_CHECK(g3::cleanPrefix(cleaned) == cleaned);

  const std::string directory = text.substr(0, cut);
  const std::string name = text.substr(cut);
  const std::string joined = g3::joinLogPath(directory, name);
  FUZZ_CHECK(joined.size() >= name.size() && joined.compare(joined.size() - name.size(), name.size(), name) == 0);
  const std::string_view lead = std::string_view(joined).substr(0, joined.size() - name.size());
  if (!lead.empty()) {
    // The directory part: one "/" at its end, none and no blank before that, no backslash.
    FUZZ_CHECK(lead.back() == '/');
    FUZZ_CHECK(lead.size() >= 2 && lead[lead.size() - 2] != '/' && lead[lead.size() - 2] != ' ');
    FUZZ_CHECK(lead.find('\\') == std::string_view::npos);
    FUZZ_CHECK(lead.size() <= directory.size() + 1);
  } else {
    FUZZ_CHECK(directory.find_first_not_of("/\\ ") == std::string::npos);
  }
  return 0;
}
