// The Federal cryptographic profile: four locks over the whole bundle, judged in one walk.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/access.h"
#include "bundle/reads.h"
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

struct AlgorithmFinding {
  std::string algorithm;
  std::string path;
};

struct WidthFinding {
  std::string path;
  std::size_t length;
};

// The first finding, in document pre-order, of each lock that is judged by paths.
struct LockFindings {
  std::optional<AlgorithmFinding> falcon;       // Lock 4.
  std::optional<AlgorithmFinding> non_federal;  // Lock 3.
  std::optional<WidthFinding> wrong_width;      // Lock 5.
};

// The findings, from one walk over the tree.
LockFindings find_path_locks(json::JsonValue bundle);

// The findings, from the members' strings as the reader reads them, without a tree: give it to
// the parse as its member text visitor.
class LocksWhileReading final : public json::MemberTextVisitor {
 public:
  bool wants(std::string_view key) const override;
  void visit(std::string_view key, std::string_view text, const json::PathSource& path) override;
  void keys_may_repeat() override { keys_may_repeat_ = true; }
  // The findings, when they are those of the tree walk: nothing when an object may have repeated
  // a key, which can move or drop the values the walk sees.
  std::optional<LockFindings> findings() const;

 private:
  LockFindings findings_;
  bool keys_may_repeat_ = false;
};

// Nothing when Locks 4, 3, 1 and 5 all hold, else the first violation in that lock order and,
// within a lock, in document pre-order.
std::optional<ProfileMismatch> enforce_federal_profile(json::JsonValue bundle);
// The same, with the path-based locks already found.
std::optional<ProfileMismatch> enforce_federal_profile(json::JsonValue bundle,
                                                       const LockFindings& found);

// What enforce_federal_profile(bundle, found) reads of the Bundle: the envelope signatures. The
// form without findings walks all of it.
extern const BundleReads FEDERAL_PROFILE_READS;

// The texts of the envelope signatures' `algorithm` members in element order; elements
// without a JSON string there are skipped.
std::vector<std::string_view> collect_envelope_algorithms(JsonElements envelope_signatures);

// "hash hex at {path} is {length} chars; Federal requires 96 (SHA3-384)".
std::string hash_width_message(std::string_view path, std::size_t length);

}  // namespace k4z
