// Request rate with a new connection per request (plain or TLS with a full handshake).
#pragma once

#include "options.hpp"

namespace loadgen {

// Prints requests per second, latency percentiles and every failure count; returns
// true when no request failed.
bool runrate(const RateOptions& options);

}  // namespace loadgen
