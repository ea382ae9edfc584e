#include "httpparse/multipart.hpp"

#include "httpparse/textrules.hpp"

namespace httpparse {
namespace {

using detail::iequalsascii;
using detail::trimblanks;

constexpr std::string_view dashes = "--";
constexpr std::string_view crlf = "\r\n";
constexpr std::string_view dispositionname = "Content-Disposition";
constexpr std::string_view nameparameter = "name";
constexpr std::string_view filenameparameter = "filename";

void copyname(std::string_view name, char* buffer, std::size_t size) {
  if (size == 0) return;
  if (name.size() >= size) {
    buffer[0] = '\0';
    return;
  }
  name.copy(buffer, name.size());
  buffer[name.size()] = '\0';
}

// The parameters of a Content-Disposition value such as
//   form-data; name="field"; filename="a.txt"
// A quoted value runs to the next double quote: browsers percent-encode a quote
// inside a name and never escape with a backslash, so a backslash is plain text
// (old Windows clients send file names such as "C:\dir\a.txt").
// False when the value cannot be read.
bool readdisposition(std::string_view value, std::string_view& name, std::string_view& filename) {
  const std::size_t semicolon = value.find(';');
  if (!detail::istoken(trimblanks(value.substr(0, semicolon)))) return false;
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view{} : value.substr(semicolon + 1);
  for (;;) {
    rest = trimblanks(rest);
    if (rest.empty()) return true;
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view parameter = trimblanks(rest.substr(0, equals));
    if (!detail::istoken(parameter)) return false;
    rest = trimblanks(rest.substr(equals + 1));

    std::string_view parametervalue;
    if (!rest.empty() && rest.front() == '"') {
      const std::size_t close = rest.find('"', 1);
      if (close == std::string_view::npos) return false;
      parametervalue = rest.substr(1, close - 1);
      rest.remove_prefix(close + 1);
    } else {
      const std::size_t end = rest.find(';');
      parametervalue = trimblanks(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    rest = trimblanks(rest);
    if (!rest.empty()) {
      if (rest.front() != ';') return false;
      rest.remove_prefix(1);
    }

    if (iequalsascii(parameter, nameparameter)) {
      name = parametervalue;
    } else if (iequalsascii(parameter, filenameparameter)) {
      filename = parametervalue;
    }
  }
}

// The part's header fields, up to and including the empty line. Lines end in CRLF
// as multipart bodies require. Returns the offset behind the empty line, or 0.
std::size_t readpartheaders(std::string_view rest, std::size_t pos, std::string_view& name,
                            std::string_view& filename) {
  for (;;) {
    const std::size_t end = rest.find(crlf, pos);
    if (end == std::string_view::npos) return 0;
    const std::string_view line = rest.substr(pos, end - pos);
    pos = end + crlf.size();
    if (line.empty()) return pos;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !detail::istoken(line.substr(0, colon))) return 0;
    const std::string_view value = trimblanks(line.substr(colon + 1));
    for (const char c : value) {
      if (!detail::isvaluechar(static_cast<unsigned char>(c))) return 0;
    }
    if (iequalsascii(line.substr(0, colon), dispositionname) &&
        !readdisposition(value, name, filename)) {
      return 0;
    }
  }
}

}  // namespace

std::size_t parsemultipart(std::string_view rest, char* varname, std::size_t varnamesize,
                           char* filename, std::size_t filenamesize, std::string_view& data) {
  copyname({}, varname, varnamesize);
  copyname({}, filename, filenamesize);
  data = {};

  if (rest.substr(0, dashes.size()) != dashes) return 0;
  const std::size_t lineend = rest.find(crlf);
  if (lineend == std::string_view::npos || lineend == dashes.size()) return 0;
  // The delimiter that ends the part: CRLF "--" boundary.
  const std::string_view boundary = rest.substr(dashes.size(), lineend - dashes.size());

  std::string_view name;
  std::string_view file;
  const std::size_t datastart = readpartheaders(rest, lineend + crlf.size(), name, file);
  if (datastart == 0) return 0;

  // Search for CRLF "--" boundary followed by CRLF or "--"; the CRLF before the
  // dashes belongs to the delimiter, not to the data. An empty part has its
  // delimiter right at `datastart - 2` (the empty line's CRLF), so search from there.
  std::size_t from = datastart - crlf.size();
  for (;;) {
    const std::size_t at = rest.find(crlf, from);
    if (at == std::string_view::npos) return 0;
    const std::size_t markstart = at + crlf.size();
    const std::string_view after = rest.substr(markstart);
    if (after.size() >= dashes.size() + boundary.size() + 2 &&
        after.substr(0, dashes.size()) == dashes &&
        after.substr(dashes.size(), boundary.size()) == boundary) {
      const std::string_view tail = after.substr(dashes.size() + boundary.size(), 2);
      if (tail == crlf || tail == dashes) {
        const std::size_t dataend = at < datastart ? datastart : at;
        data = rest.substr(datastart, dataend - datastart);
        copyname(name, varname, varnamesize);
        copyname(file, filename, filenamesize);
        return markstart;
      }
    }
    from = at + 1;
  }
}

}  // namespace httpparse
