// What the C interface's sources share: the result a k4z_result* points to, and how one is made
// without letting an exception reach a C caller.
#pragma once

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "k4z/k4z.h"
#include "k4z/verify.h"

struct k4z_result {
  struct Control {
    std::string id, label;  // Owned, so that each is NUL-terminated.
    k4z::Verdict verdict;
    std::optional<std::string> note;
  };
  int status = 0;
  std::string output;
  std::vector<Control> controls;
  k4z::Verdict overall = k4z::Verdict::Pass;
  std::optional<k4z::InputError> error;
  std::string error_line;
};

namespace k4z::capi {

// The mode `mode` names, or nothing for a value that names none.
std::optional<OutputMode> output_mode(k4z_mode mode);

// A new result holding `verification`; throws std::bad_alloc when memory runs out.
k4z_result* new_result(Verification verification);

// Runs `judge`, which gives a Verification, into *out, turning every exception into a code.
template <typename Judge>
k4z_code deliver(k4z_result** out, Judge judge) {
  try {
    *out = new_result(judge());
    return K4Z_OK;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (...) {
    // Nothing else is thrown by the library; were it to be, it still stops here.
  }
  return K4Z_ERROR_OUT_OF_MEMORY;
}

}  // namespace k4z::capi
