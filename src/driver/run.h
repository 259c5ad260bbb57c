// One run of the verifier: read, verify, write, and the exit status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/io.h"
#include "k4z/verify.h"

namespace k4z {

constexpr std::string_view FAILED_PRINTING_TO_STDOUT = "k4z-verifier: failed printing to stdout: ";

// The whole run minus the process: reads and writes through `io` and returns the exit status.
// `args` holds the program's name first. A file that changes while it is read is refused, as a
// read error, before anything is written.
int run(const std::vector<std::string>& args, Io& io);

}  // namespace k4z
