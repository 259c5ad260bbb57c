// The Federal cryptographic profile: four locks over the whole bundle, judged in one walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
// the parse as its member text visitor. They are those of the tree walk, repeated keys included:
// what is heard in a member whose key is repeated later is dropped, and the members of an object
// are ranked by where their key first stands. Each open container on the way to a candidate
// keeps the best candidate of each of its members, and a closed one hands its best up; a path's
// text is written only for the three findings reported.
class LocksWhileReading final : public json::MemberTextVisitor {
 public:
  LocksWhileReading();
  bool wants(std::string_view key) const override;
  void visit(std::string_view key, std::string_view text, const json::PathSource& path) override;
  void key_repeats(std::uint64_t container, std::uint32_t first, std::uint32_t later) override;
  void repeating_object_closes(std::uint64_t container) override;
  // Once the parse has read the whole text.
  LockFindings findings();

 private:
  static constexpr std::size_t LOCKS = 3;  // Lock 4, Lock 3, Lock 5, in LockFindings' order.
  static constexpr std::uint32_t NONE = UINT32_MAX;
  using Best = std::array<std::uint32_t, LOCKS>;  // A candidate per lock, or NONE.

  // A step of a candidate's path, towards the root through `parent`; node 0 is the root. Kept
  // small: a bundle can hold a candidate in every member of an object whose keys may repeat, and
  // each is kept until the object closes.
  struct PathNode {
    std::uint64_t index_or_key;  // An element's index, or where a key starts in key_bytes_.
    std::uint64_t key_size;      // ELEMENT for an element.
    std::uint32_t parent;
  };
  static constexpr std::uint64_t ELEMENT = UINT64_MAX;
  struct Candidate {
    std::uint64_t text_start;  // In texts_, for Locks 4 and 3.
    std::uint64_t text_size;   // Lock 5's length.
    std::uint32_t path;
  };
  // The best candidates heard in one member of an object, by its position in the text.
  struct MemberBest {
    std::uint32_t member;
    Best best;
  };
  // An open container on the way to a candidate.
  struct Level {
    std::uint64_t container;
    bool is_object;
    std::uint32_t path;               // The container's own path.
    std::size_t in_parent;            // Its position in the container above.
    std::size_t step = SIZE_MAX;      // The member or element of the last step taken from it,
    std::uint32_t step_path = NONE;   // and that step's path.
    Best from_elements;               // An array's: the first of its closed elements.
    std::vector<MemberBest> members;  // An object's, in the order of the text.
  };
  struct Repeat {
    std::uint64_t container;
    std::uint32_t first;
    std::uint32_t later;
  };

  void follow(const json::PathSource& path);
  std::uint32_t step_path(Level& level, const json::PathStep& step);
  void close_level();
  Best best_of_object(const Level& level, std::span<const Repeat> repeats) const;
  void hand_up(std::size_t position, const Best& best);
  std::string path_text(std::uint32_t node) const;

  std::vector<PathNode> nodes_;
  std::string key_bytes_;
  std::string texts_;  // The texts of the candidates of Locks 4 and 3.
  std::vector<Candidate> candidates_;
  std::vector<Level> levels_;    // levels_[d] is a container at depth d; closed ones until seen.
  std::vector<Repeat> repeats_;  // Of the open objects, innermost last.
  Best found_;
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
