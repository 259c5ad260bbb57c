#include "driver/run.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace k4z {
namespace {

int report_input_error(Io& io, std::string_view line) {
  if (io.write_stderr(line) != 0) return OUTPUT_FAILURE_STATUS;
  return INPUT_ERROR_STATUS;
}

}  // namespace

std::string os_error_text(int error) {
  std::string text = std::strerror(error);
  text.append(" (os error ").append(std::to_string(error)).append(")");
  return text;
}

ReadResult read_bundle_text(const RunOptions& options, Io& io) {
  ReadOutcome outcome = options.input_path ? io.read_file(*options.input_path) : io.read_stdin();
  if (outcome.error != 0) return ReadResult{.text = nullptr, .error = os_error_text(outcome.error)};
  return ReadResult{.text = std::move(outcome.text), .error = {}};
}

json::ParseResult parse_bundle(std::shared_ptr<const json::TextOwner> text) {
  return json::parse_json(std::move(text));
}

int run(const std::vector<std::string>& args, Io& io) {
  RunOptions options = parse_run_options(args);
  ReadResult input = read_bundle_text(options, io);
  if (!input.text) return report_input_error(io, input_error_line(input.error));

  Verification verification = verify_bundle(input.text->bytes(), options.mode);
  if (!verification.diagnostic.empty()) return report_input_error(io, verification.diagnostic);
  if (int error = io.write_stdout(verification.output); error != 0) {
    std::string line(FAILED_PRINTING_TO_STDOUT);
    line.append(os_error_text(error)).append("\n");
    io.write_stderr(line);
    return OUTPUT_FAILURE_STATUS;
  }
  return verification.exit_status;
}

}  // namespace k4z
