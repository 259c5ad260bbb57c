// Verifying under other limits of the document tree than the reader's own, so that tests reach
// the size refusals with small inputs. Internal: the library offers verify_bundle alone.
#pragma once

#include <string_view>

#include "json/json.h"
#include "k4z/verify.h"

namespace k4z {

// verify_bundle, with the tree held to `limits`.
Verification verify_bundle_within(std::string_view bundle_text, OutputMode mode,
                                  const json::ParseOptions& options);

}  // namespace k4z
