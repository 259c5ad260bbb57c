// One run of the verifier: read, verify, write, and the exit status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/io.h"
#include "k4z/verify.h"

namespace k4z {

constexpr std::string_view CANNOT_READ_INPUT = "k4z-verifier: cannot read input: ";
constexpr std::string_view NOT_VALID_JSON = "k4z-verifier: bundle is not valid JSON: ";
constexpr std::string_view FAILED_PRINTING_TO_STDOUT = "k4z-verifier: failed printing to stdout: ";

// The input could not be read or is not JSON.
constexpr int INPUT_ERROR_STATUS = 2;
// Standard output (or standard error, for an input error's message) could not be written.
constexpr int OUTPUT_FAILURE_STATUS = 101;

// The system's text for `error`, then " (os error {error})".
std::string os_error_text(int error);

// The line for standard error, with its line feed: "k4z-verifier: cannot read input: ..." or
// "k4z-verifier: bundle is not valid JSON: ...".
std::string input_error_line(const InputError& error);

// The whole run minus the process: reads and writes through `io` and returns the exit status.
// `args` holds the program's name first.
int run(const std::vector<std::string>& args, Io& io);

}  // namespace k4z
