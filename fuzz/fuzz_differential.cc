// One verdict whichever way a bundle is read: every byte-scanning kernel this processor runs,
// building only the tree the checks read (with the Federal locks found as the text is read) and
// building the whole tree, must give the same status, results, rendering and input error in each
// mode, and the same status in every mode.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.h"
#include "json/simd.h"
#include "k4z/verify.h"
#include "verify/verify_within.h"

namespace {

using k4z::json::simd::Kernel;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr k4z::OutputMode MODES[] = {k4z::OutputMode::Summary, k4z::OutputMode::Report,
                                     k4z::OutputMode::Forensic};
constexpr Kernel KERNELS[] = {Kernel::Portable, Kernel::Avx2};
constexpr k4z::TreeBuilt TREES[] = {k4z::TreeBuilt::WhatChecksRead, k4z::TreeBuilt::Whole};

// Everything a verification tells, as one text: two are equal exactly when their parts are.
std::string outcome_of(const k4z::Verification& verification) {
  auto text = [](std::string& out, std::string_view bytes) {
    out.append(std::to_string(bytes.size())).append(":").append(bytes);
  };
  std::string out = std::to_string(verification.exit_status);
  out.push_back(static_cast<char>('0' + static_cast<int>(verification.overall)));
  if (verification.error) {
    out.push_back(static_cast<char>('a' + static_cast<int>(verification.error->kind)));
    text(out, verification.error->description);
  }
  for (const k4z::ControlResult& result : verification.results) {
    text(out, result.id);
    text(out, result.label);
    out.push_back(static_cast<char>('0' + static_cast<int>(result.verdict)));
    if (result.note) text(out, *result.note);
    out.push_back(result.note ? 'n' : '-');
  }
  text(out, verification.output);
  return out;
}

}  // namespace

// What a run builds once (the tree's read set) is built here, before the first input: libFuzzer
// would take it for a leak of that input and run the input again to look for one.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  k4z::verify_bundle("{}", k4z::OutputMode::Summary);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Lent, not copied, so that the sanitizer sees any read past the input's end.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<int> status;
  for (k4z::OutputMode mode : MODES) {
    std::optional<std::string> first;
    for (Kernel kernel : KERNELS) {
      if (!k4z::json::simd::runs(kernel)) continue;
      k4z::json::ParseOptions options;
      options.kernel = kernel;
      for (k4z::TreeBuilt tree : TREES) {
        k4z::Verification verification = k4z::verify_bundle_within(input, mode, options, tree);
        require(!status || verification.exit_status == *status);
        status = verification.exit_status;
        std::string outcome = outcome_of(verification);
        require(!first || outcome == *first);
        if (!first) first = std::move(outcome);
      }
    }
  }
  return 0;
}
