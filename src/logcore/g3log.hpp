// The log statement:  LOGID(INFO, "msglog") << "closed " << count;
// Every record carries its logger id and reaches only the sinks attached under an
// equal id. The function text is the enclosing function's qualified name.
#pragma once

#include <string>

#include "logcore/functionname.hpp"
#include "logcore/logcapture.hpp"
#include "logcore/loglevels.hpp"

// A one-pass loop rather than if/else, so the statement nests in an unbraced if/else
// without a dangling else.
#define LOGID(level, id)                                                                    \
  for (bool g3_log_pass = ::g3::levelEnabled(level); g3_log_pass; g3_log_pass = false)       \
  ::g3::LogCapture(__FILE__, __LINE__, G3_FUNCTION_NAME, level, std::string(id)).stream()
