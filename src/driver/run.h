// One run of the verifier: read, parse, evaluate, render, and the exit status.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/io.h"
#include "driver/options.h"
#include "json/json.h"
#include "k4z/verify.h"

namespace k4z {

constexpr std::string_view CANNOT_READ_INPUT = "k4z-verifier: cannot read input: ";
constexpr std::string_view NOT_VALID_JSON = "k4z-verifier: bundle is not valid JSON: ";
constexpr std::string_view FAILED_PRINTING_TO_STDOUT = "k4z-verifier: failed printing to stdout: ";
constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

// The input could not be read or is not JSON.
constexpr int INPUT_ERROR_STATUS = 2;
// Standard output (or standard error, for an input error's message) could not be written.
constexpr int OUTPUT_FAILURE_STATUS = 101;

struct ReadResult {
  // The whole bundle text, or null. Its UTF-8 is checked while it is parsed, in the same pass.
  std::shared_ptr<const json::TextOwner> text;
  std::string error;  // The read error's description when `text` is null.
};

// The system's text for `error`, then " (os error {error})".
std::string os_error_text(int error);

// The named file, or standard input when no path is named, as one UTF-8 text.
ReadResult read_bundle_text(const RunOptions& options, Io& io);

// The bundle text as one document, or the reader's error.
json::ParseResult parse_bundle(std::shared_ptr<const json::TextOwner> text);

// "k4z-verifier: cannot read input: {description}" and a line feed.
std::string input_error_line(std::string_view description);

// The whole run minus the process: reads and writes through `io` and returns the exit status.
// `args` holds the program's name first.
int run(const std::vector<std::string>& args, Io& io);

}  // namespace k4z
