/*
 * Fixes the values by which levels are compared and judged fatal.
 */
#include "logcore/loglevels.hpp"

const LogLevel DEBUG{100, "DEBUG"};
const LogLevel INFO{300, "INFO"};
const LogLevel WARNING{500, "WARNING"};
const LogLevel FATAL{1000, "FATAL"};

namespace g3::internal {

const LogLevel CONTRACT{2000, "CONTRACT"};
const LogLevel FATAL_SIGNAL{2001, "FATAL_SIGNAL"};
const LogLevel FATAL_EXCEPTION{2002, "FATAL_EXCEPTION"};

// Inclusive: FATAL (1000) and the internal levels pass, WARNING (500) does not.
bool isFatalLevel(const LogLevel& level) { return level.value >= FATAL.value; }

}  // namespace g3::internal
