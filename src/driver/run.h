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

// Read errors of the run's own, beside the system's.
constexpr std::string_view OUT_OF_MEMORY = "out of memory";
constexpr std::string_view FILE_CHANGED = "the file changed while it was read";

// The same read errors as whole lines, for where nothing may be allocated: a signal handler, a
// process out of memory.
constexpr std::string_view OUT_OF_MEMORY_LINE = "k4z-verifier: cannot read input: out of memory\n";
constexpr std::string_view FILE_CHANGED_LINE =
    "k4z-verifier: cannot read input: the file changed while it was read\n";

constexpr bool is_read_error_line(std::string_view line, std::string_view description) {
  return line.size() == CANNOT_READ_INPUT.size() + description.size() + 1 &&
         line.starts_with(CANNOT_READ_INPUT) &&
         line.substr(CANNOT_READ_INPUT.size(), description.size()) == description &&
         line.ends_with('\n');
}
static_assert(is_read_error_line(OUT_OF_MEMORY_LINE, OUT_OF_MEMORY));
static_assert(is_read_error_line(FILE_CHANGED_LINE, FILE_CHANGED));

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
// `args` holds the program's name first. A file that changes while it is read is refused, as a
// read error, before anything is written.
int run(const std::vector<std::string>& args, Io& io);

// For memory that ran out outside the run's own checks: writes OUT_OF_MEMORY_LINE, allocating
// nothing, and returns the status to end with.
int report_out_of_memory(Io& io);

}  // namespace k4z
