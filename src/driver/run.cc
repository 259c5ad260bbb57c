#include "driver/run.h"

#include <string_view>

#include "driver/options.h"
#include "json/json.h"

namespace k4z {
namespace {

int report_input_error(Io& io, const InputError& error) {
  if (io.write_stderr(input_error_line(error)) != 0) return OUTPUT_FAILURE_STATUS;
  return INPUT_ERROR_STATUS;
}

ReadOutcome read_input(const RunOptions& options, Io& io) {
  return options.input_path ? io.read_file(*options.input_path) : io.read_stdin();
}

// Whether another process changed the file under the run, so that what was judged may not be
// what the file held. A new size or time of the file tells most changes. The bytes of a mapping
// are read more than once (validated by the parse, copied again by a note or a rendering), so a
// change that keeps both can still break a character the parse had passed: the output, the
// run's own copy, must be UTF-8 like every text it was made of.
bool changed_while_read(const InputText& text, const Verification& verification) {
  if (text.file_changed()) return true;
  return text.is_mapped() && !json::is_valid_utf8(verification.output);
}

}  // namespace

int run(const std::vector<std::string>& args, Io& io) {
  RunOptions options = parse_run_options(args);
  ReadOutcome input = read_input(options, io);
  if (!input.text) {
    return report_input_error(io, read_error(input));
  }

  Verification verification = verify_bundle(input.text->bytes(), options.mode);
  if (changed_while_read(*input.text, verification)) {
    return report_input_error(io, InputError{.kind = InputErrorKind::Unreadable,
                                             .description = std::string(FILE_CHANGED)});
  }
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
