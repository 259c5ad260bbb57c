// The C interface over verify_bundle, without I/O, as the shared library and the WebAssembly
// module export it; k4z_verify_path, which reads a file, is in k4z_path.cc.
#include "k4z/k4z.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capi/result.h"
#include "k4z/verify.h"
#include "k4z/version.h"

namespace k4z::capi {

// The three cases are checked one by one because a C caller can pass any integer as a mode.
// Nothing comes back for the rest, and k4z_verify answers that with K4Z_ERROR_BAD_MODE before any
// judging starts.
std::optional<OutputMode> output_mode(k4z_mode mode) {
  switch (mode) {
    case K4Z_MODE_SUMMARY: return OutputMode::Summary;
    case K4Z_MODE_REPORT: return OutputMode::Report;
    case K4Z_MODE_FORENSIC: return OutputMode::Forensic;
  }
  return std::nullopt;  // A value cast from an integer that names no mode.
}

// The unique_ptr owns the result until the last line, so an allocation that throws midway frees
// what was built and leaves the exception to deliver(). After release() the caller owns the result
// and gives it back through k4z_result_free.
k4z_result* new_result(Verification verification) {
  auto result = std::make_unique<k4z_result>();
  result->status = verification.exit_status;
  result->output = std::move(verification.output);
  result->overall = verification.overall;
  result->controls.reserve(verification.results.size());
  for (ControlResult& control : verification.results) {
    result->controls.push_back({std::string(control.id), std::string(control.label),
                                control.verdict, std::move(control.note)});
  }
  if (verification.error) {
    // The line is built before the error is moved out of the verification; the other way round it
    // would be made from a moved-from error.
    result->error_line = input_error_line(*verification.error);
    result->error = std::move(verification.error);
  }
  return result.release();
}

}  // namespace k4z::capi

namespace {

k4z_verdict c_verdict(k4z::Verdict verdict) {
  switch (verdict) {
    case k4z::Verdict::Pass: return K4Z_VERDICT_PASS;
    case k4z::Verdict::PassWithWarnings: return K4Z_VERDICT_PASS_WITH_WARNINGS;
    case k4z::Verdict::Inconclusive: return K4Z_VERDICT_INCONCLUSIVE;
    case k4z::Verdict::Fail: return K4Z_VERDICT_FAIL;
  }
  return K4Z_VERDICT_NONE;
}

k4z_input_error c_input_error(k4z::InputErrorKind kind) {
  switch (kind) {
    case k4z::InputErrorKind::Unreadable: return K4Z_INPUT_ERROR_UNREADABLE;
    case k4z::InputErrorKind::NotUtf8: return K4Z_INPUT_ERROR_NOT_UTF8;
    case k4z::InputErrorKind::NotJson: return K4Z_INPUT_ERROR_NOT_JSON;
  }
  // Not K4Z_INPUT_ERROR_NONE: an error is present whenever this is called, and NONE would
  // contradict the error line.
  return K4Z_INPUT_ERROR_UNREADABLE;
}

// The one bounds check behind the four control getters. With three controls, index 2 is the last
// that gives a pointer and index 3 gives null. The pointer leads into the result and ends with it.
const k4z_result::Control* control_at(const k4z_result* result, size_t index) {
  if (result == nullptr || index >= result->controls.size()) return nullptr;
  return &result->controls[index];
}

}  // namespace

extern "C" {

const char* k4z_version(void) {
  return K4Z_VERSION_STRING;
}

// `out` is checked first because the next step writes through it; from then on each refusal leaves
// *out null. K4Z_OK means only that a result was made: a bundle that is not JSON also gives
// K4Z_OK, with the error inside the result.
k4z_code k4z_verify(const void* bytes, size_t size, k4z_mode mode, k4z_result** out) {
  if (out == nullptr) return K4Z_ERROR_BAD_ARGUMENT;
  *out = nullptr;
  if (bytes == nullptr && size != 0) return K4Z_ERROR_BAD_ARGUMENT;
  const std::optional<k4z::OutputMode> output = k4z::capi::output_mode(mode);
  if (!output) return K4Z_ERROR_BAD_MODE;
  // With size 0 the pointer is not used at all, so null and 0 together are the empty input, while
  // null and 5 were refused above.
  const std::string_view text =
      size == 0 ? std::string_view() : std::string_view(static_cast<const char*>(bytes), size);
  return k4z::capi::deliver(out, [&] { return k4z::verify_bundle(text, *output); });
}

void k4z_result_free(k4z_result* result) {
  delete result;
}

int k4z_result_status(const k4z_result* result) {
  return result == nullptr ? -1 : result->status;
}

// The size is written even without a result, so the caller's variable never keeps a stale value.
// The text belongs to the result and lasts until that is freed.
const char* k4z_result_output(const k4z_result* result, size_t* size) {
  if (size != nullptr) *size = result == nullptr ? 0 : result->output.size();
  return result == nullptr ? nullptr : result->output.c_str();
}

const char* k4z_result_error_line(const k4z_result* result) {
  if (result == nullptr || !result->error) return nullptr;
  return result->error_line.c_str();
}

k4z_input_error k4z_result_error_kind(const k4z_result* result) {
  if (result == nullptr || !result->error) return K4Z_INPUT_ERROR_NONE;
  return c_input_error(result->error->kind);
}

const char* k4z_result_error_description(const k4z_result* result) {
  if (result == nullptr || !result->error) return nullptr;
  return result->error->description.c_str();
}

// `overall` holds some verdict even after an input error, so the error must be looked at first;
// otherwise an unreadable input would appear judged.
k4z_verdict k4z_result_verdict(const k4z_result* result) {
  if (result == nullptr || result->error) return K4Z_VERDICT_NONE;
  return c_verdict(result->overall);
}

const char* k4z_verdict_label(k4z_verdict verdict) {
  switch (verdict) {
    case K4Z_VERDICT_PASS: return "PASS";
    case K4Z_VERDICT_PASS_WITH_WARNINGS: return "PASS WITH WARNINGS";
    case K4Z_VERDICT_INCONCLUSIVE: return "INCONCLUSIVE";
    case K4Z_VERDICT_FAIL: return "FAIL";
    case K4Z_VERDICT_NONE: return nullptr;
  }
  return nullptr;
}

size_t k4z_result_control_count(const k4z_result* result) {
  return result == nullptr ? 0 : result->controls.size();
}

const char* k4z_result_control_id(const k4z_result* result, size_t index) {
  const k4z_result::Control* control = control_at(result, index);
  return control == nullptr ? nullptr : control->id.c_str();
}

const char* k4z_result_control_label(const k4z_result* result, size_t index) {
  const k4z_result::Control* control = control_at(result, index);
  return control == nullptr ? nullptr : control->label.c_str();
}

k4z_verdict k4z_result_control_verdict(const k4z_result* result, size_t index) {
  const k4z_result::Control* control = control_at(result, index);
  return control == nullptr ? K4Z_VERDICT_NONE : c_verdict(control->verdict);
}

const char* k4z_result_control_note(const k4z_result* result, size_t index, size_t* size) {
  const k4z_result::Control* control = control_at(result, index);
  // An absent note and an empty one both have size 0; only the pointer tells them apart, null for
  // the absent one.
  const bool has_note = control != nullptr && control->note;
  if (size != nullptr) *size = has_note ? control->note->size() : 0;
  return has_note ? control->note->c_str() : nullptr;
}

}  // extern "C"
