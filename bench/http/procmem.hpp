// What the load generator reads of the server process under test, from /proc.
#pragma once

#include <sys/types.h>

namespace loadgen {

// Resident memory (VmRSS of /proc/PID/status) in bytes; -1 when it cannot be read.
long long residentbytes(pid_t pid);

// Open descriptors of the process (entries of /proc/PID/fd); -1 when unreadable. Used
// to tell when the server has accepted every connection the kernel already completed.
long long opendescriptors(pid_t pid);

}  // namespace loadgen
