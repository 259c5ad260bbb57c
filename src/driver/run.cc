#include "driver/run.h"

#include <cstring>
#include <string_view>

#include "driver/options.h"

namespace k4z {
namespace {

int report_input_error(Io& io, const InputError& error) {
  if (io.write_stderr(input_error_line(error)) != 0) return OUTPUT_FAILURE_STATUS;
  return INPUT_ERROR_STATUS;
}

ReadOutcome read_input(const RunOptions& options, Io& io) {
  return options.input_path ? io.read_file(*options.input_path) : io.read_stdin();
}

}  // namespace

std::string os_error_text(int error) {
  std::string text = std::strerror(error);
  text.append(" (os error ").append(std::to_string(error)).append(")");
  return text;
}

std::string input_error_line(const InputError& error) {
  std::string_view prefix =
      error.kind == InputErrorKind::NotJson ? NOT_VALID_JSON : CANNOT_READ_INPUT;
  std::string line;
  line.reserve(prefix.size() + error.description.size() + 1);
  line.append(prefix).append(error.description).append("\n");
  return line;
}

int run(const std::vector<std::string>& args, Io& io) {
  RunOptions options = parse_run_options(args);
  ReadOutcome input = read_input(options, io);
  if (!input.text) {
    return report_input_error(io, InputError{.kind = InputErrorKind::Unreadable,
                                             .description = os_error_text(input.error)});
  }

  Verification verification = verify_bundle(input.text->bytes(), options.mode);
  if (verification.error) return report_input_error(io, *verification.error);
  if (int error = io.write_stdout(verification.output); error != 0) {
    std::string line(FAILED_PRINTING_TO_STDOUT);
    line.append(os_error_text(error)).append("\n");
    io.write_stderr(line);
    return OUTPUT_FAILURE_STATUS;
  }
  return verification.exit_status;
}

}  // namespace k4z
