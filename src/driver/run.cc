#include "driver/run.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "driver/options.h"
#include "json/json.h"
#include "render/display.h"
#include "render/sink.h"
#include "verify/verify_within.h"

namespace k4z {
namespace {

int report_input_error(Io& io, const InputError& error) {
  if (io.write_stderr(input_error_line(error)) != 0) return OUTPUT_FAILURE_STATUS;
  return INPUT_ERROR_STATUS;
}

ReadOutcome read_input(const RunOptions& options, Io& io) {
  return options.input_path ? io.read_file(*options.input_path) : io.read_stdin();
}

// Standard output, written in pieces of at most 64 KiB (a pipe's usual capacity); a rendering
// longer than that costs no copy of its own. The first write that fails ends the writing.
class StdoutSink final : public render::TextSink {
 public:
  explicit StdoutSink(Io& io) : TextSink(buffer_), io_(io) {}
  // 0, or the errno value of the write that failed.
  int error() const { return error_; }

 private:
  bool take(std::string_view bytes) override {
    error_ = io_.write_stdout(bytes);
    return error_ == 0;
  }

  char buffer_[64 * 1024];
  Io& io_;
  int error_ = 0;
};

// The texts of the bundle a rendering shows, held by the run: a view into a mapping shows what
// the file holds when it is read, which another process may have changed since the check, so
// such a text is copied first. Texts decoded into the document are the run's own already. The
// summary and the report show a few characters of the id, and only those are copied.
class HeldTexts {
 public:
  HeldTexts(const InputText& input, OutputMode mode, ShownTexts shown) {
    if (mode != OutputMode::Forensic) {
      const std::string_view kept = render::kept_of_bundle_id(shown.bundle_id);
      shown.bundle_id =
          shown.bundle_id.substr(0, kept.data() + kept.size() - shown.bundle_id.data());
    }
    shown_ = ShownTexts{.bundle_id = held(input, shown.bundle_id, bundle_id_),
                        .profile = held(input, shown.profile, profile_)};
  }
  HeldTexts(const HeldTexts&) = delete;
  HeldTexts& operator=(const HeldTexts&) = delete;
  ShownTexts shown() const { return shown_; }

 private:
  static std::string_view held(const InputText& input, std::string_view text, std::string& copy) {
    if (!input.is_mapped() || !within(text, input.bytes())) return text;
    copy.assign(text);
    return copy;
  }
  static bool within(std::string_view part, std::string_view whole) {
    const std::less_equal<const char*> at_or_before;
    return at_or_before(whole.data(), part.data()) &&
           at_or_before(part.data() + part.size(), whole.data() + whole.size());
  }

  std::string bundle_id_;
  std::string profile_;
  ShownTexts shown_;
};

// Whether another process changed the file under the run, so that what was judged may not be
// what the file held. A new size or time of the file tells most changes. The bytes of a mapping
// are read more than once (validated by the parse, copied again by a note or a decoded text), so
// a change that keeps both can still break a character the parse had passed: every text of the
// run's own that the rendering writes must be UTF-8 like the bytes it was made of. The rendering
// adds only its own UTF-8 and ASCII escapes, so its output is UTF-8 exactly when they are.
bool changed_while_read(const InputText& input, const Judged& judged, ShownTexts shown) {
  if (input.file_changed()) return true;
  if (!input.is_mapped()) return false;
  if (!json::is_valid_utf8(shown.bundle_id) || !json::is_valid_utf8(shown.profile)) return true;
  for (const ControlResult& result : judged.results) {
    if (result.note && !json::is_valid_utf8(*result.note)) return true;
  }
  return false;
}

// How the rendering went: written, refused before any byte for a file that changed, or cut
// short by a write that failed.
struct Written {
  bool file_changed = false;
  int error = 0;
  int exit_status = 0;
};

// Writes the rendering of `judged`. Every byte comes from the results and the held texts,
// which the change check sees whole before the first byte is written; the document's views
// into the mapping are not read after it.
Written write_judged(const InputText& input, OutputMode mode, const Judged& judged, Io& io) {
  const HeldTexts held(input, mode, judged.shown);
  if (changed_while_read(input, judged, held.shown())) return Written{.file_changed = true};
  StdoutSink out(io);
  write_rendering(mode, out, judged.results, judged.overall, held.shown());
  return Written{.error = out.error(), .exit_status = exit_status(judged.overall)};
}

}  // namespace

int run(const std::vector<std::string>& args, Io& io) {
  RunOptions options = parse_run_options(args);
  ReadOutcome input = read_input(options, io);
  if (!input.text) {
    return report_input_error(io, read_error(input));
  }

  std::optional<Written> written;
  std::optional<InputError> error = judge_bundle(input.text->bytes(), [&](Judged& judged) {
    written = write_judged(*input.text, options.mode, judged, io);
  });
  if ((error && input.text->file_changed()) || (written && written->file_changed)) {
    return report_input_error(io, InputError{.kind = InputErrorKind::Unreadable,
                                             .description = std::string(FILE_CHANGED)});
  }
  if (error) return report_input_error(io, *error);
  if (written->error != 0) {
    std::string line(FAILED_PRINTING_TO_STDOUT);
    line.append(os_error_text(written->error)).append("\n");
    io.write_stderr(line);
    return OUTPUT_FAILURE_STATUS;
  }
  return written->exit_status;
}

}  // namespace k4z
