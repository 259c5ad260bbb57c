// The Federal cryptographic profile: four locks over the whole bundle, judged in one walk.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/access.h"
#include "json/json.h"

namespace k4z {

// Lock 3's allow-list and Lock 1's required envelope set, in the order Lock 1 names them.
constexpr std::array<std::string_view, 2> FEDERAL_ALGORITHMS = {"ML-DSA-65", "SLH-DSA-SHA2-128f"};
// Path endings whose lower-case hex texts Lock 5 holds to SHA3-384 width.
constexpr std::array<std::string_view, 10> FEDERAL_HASH_KEYS = {"weights_hash",
                                                                "stage_hash",
                                                                "stage_input_hash",
                                                                "stage_output_hash",
                                                                "policy_hash",
                                                                "corpus_state_hash",
                                                                "inference_endpoint_hash",
                                                                "bundle_hash_sha3_384",
                                                                "canonical_answer_hash",
                                                                "publisher_key_fingerprint"};
constexpr std::size_t SHA3_384_HEX_LEN = 96;

// The first violated lock: what was found where, and what to do about it.
struct ProfileMismatch {
  std::string message;
  std::string_view remediation;  // One of five fixed texts.
};

// Nothing when Locks 4, 3, 1 and 5 all hold, else the first violation in that lock order and,
// within a lock, in document pre-order.
std::optional<ProfileMismatch> enforce_federal_profile(json::JsonValue bundle);

// The texts of the envelope signatures' `algorithm` members in element order; elements
// without a JSON string there are skipped.
std::vector<std::string_view> collect_envelope_algorithms(JsonElements envelope_signatures);

// "hash hex at {path} is {length} chars; Federal requires 96 (SHA3-384)".
std::string hash_width_message(std::string_view path, std::size_t length);

}  // namespace k4z
