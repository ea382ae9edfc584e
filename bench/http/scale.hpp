// Scale test: many connections from many loopback source addresses, all open at once
// before any of them sends its request; every response checked whole.
#pragma once

#include "options.hpp"

namespace loadgen {

// Prints a report on stdout; returns true when every connection of every wave was
// opened and answered whole.
bool runscale(const ScaleOptions& options);

}  // namespace loadgen
