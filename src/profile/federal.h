// The Federal cryptographic profile: four locks over the whole bundle, judged in one walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/access.h"
#include "bundle/reads.h"
#include "json/grow_buffer.h"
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

// Bytes a mismatch's message keeps free beyond its own, so that the note that carries it, with a
// prefix and the remediation, is made in place: a message holds a path, which a bundle can make
// as long as itself.
constexpr std::size_t MISMATCH_NOTE_ROOM = 512;

// Where a finding stands, kept as its steps and written out only into the message that reports
// it: "$", then ".key" or "[index]" a step. A key is a view into the bundle (its text or its
// tree, which outlive the findings), or a copy the path keeps.
class FoundPath {
 public:
  void add_index(std::size_t index);
  void add_key(std::string_view key);       // A view that outlasts the path.
  void add_kept_key(std::string_view key);  // Copied.
  std::size_t size() const;                 // Of the text.
  void append_to(std::string& out) const;
  std::string text() const;

 private:
  struct Step {
    std::string_view key;  // A key's that is not kept.
    std::size_t index;     // An element's index, or a kept key's among kept_.
    enum Kind : unsigned char { Element, Key, KeptKey } kind;
  };
  std::string_view key_of(const Step& step) const;

  std::vector<Step> steps_;
  std::vector<std::string> kept_;
};

struct AlgorithmFinding {
  std::string algorithm;
  FoundPath path;
};

struct WidthFinding {
  FoundPath path;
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
// what is heard in a member whose key is repeated later is dropped as the repetition comes, and
// the members of an object are ranked by where their key first stands. Each open container on
// the way to a candidate keeps, for each lock, the candidates its members hold, and a closed one
// hands its best up. A candidate is kept as a place in the text (the key of its member, and how
// far before it the key of the member it lies in stands) for as long as those two stay within
// REACH bytes of each other; only then, or when the object that holds it closes with it as its
// best and the place cannot go further up, is its path read again from those few bytes and
// written out. So an object of millions of members that each hold a finding keeps a claim of a
// few bytes a member, and what is read again is at most REACH bytes for each candidate written
// out, however deep the document. What no open container holds any more is swept away as it
// piles up.
class LocksWhileReading final : public json::MemberTextVisitor {
 public:
  LocksWhileReading();
  bool wants(std::string_view key) const override;
  void visit(std::string_view key, std::string_view text, const json::PathSource& path) override;
  void key_repeats(const json::PathSource& path, std::uint32_t first,
                   std::uint32_t previous) override;
  // Once the parse has read the whole text, which must still be there, and must outlast the
  // findings' paths.
  LockFindings findings();

  // The most bytes from a member's key to the key of a candidate's member under it for which the
  // candidate is kept as a place in the text.
  static constexpr std::uint64_t REACH = 96;

 private:
  static constexpr std::size_t LOCKS = 3;  // Lock 4, Lock 3, Lock 5, in LockFindings' order.
  static constexpr std::uint32_t NONE = UINT32_MAX;

  // A candidate as a container holds it: NO_REF; with WRITTEN, the index of a Candidate whose
  // path is written out; else a place: the text offset of the key of the candidate's member in
  // the low AT_BITS, and above them how many bytes before it the key of the member of the
  // holding object (the anchor) stands, which the path is read again from.
  using Ref = std::uint64_t;
  static constexpr Ref NO_REF = UINT64_MAX;
  static constexpr Ref WRITTEN = Ref{1} << 63;
  static constexpr unsigned AT_BITS = 48;
  static constexpr Ref AT_MASK = (Ref{1} << AT_BITS) - 1;
  static constexpr std::uint64_t NO_ANCHOR = UINT64_MAX;
  using Best = std::array<Ref, LOCKS>;

  // Bytes kept by a `where` and a `size`: an offset into the parsed text, or (COPIED) into
  // copies_; a size of LONG says that `where` indexes long_bytes_ instead. An element's step,
  // and Lock 5's candidate, keep a number in `where` and NUMBER as their size.
  static constexpr std::uint64_t COPIED = std::uint64_t{1} << 63;
  static constexpr std::uint32_t NUMBER = UINT32_MAX;
  static constexpr std::uint32_t LONG = UINT32_MAX - 1;
  struct LongBytes {
    std::uint64_t where;
    std::uint64_t size;
  };

  // A step of a written-out path, towards the root through `parent`; node 0 is the root.
  struct PathNode {
    std::uint64_t where;  // An element's index, or where the key's bytes are.
    std::uint32_t size;   // NUMBER for an element.
    std::uint32_t parent;
  };
  struct Candidate {
    std::uint64_t where;  // The text, for Locks 4 and 3; Lock 5's length.
    std::uint32_t size;   // NUMBER for Lock 5.
    std::uint32_t path;
  };
  // A candidate a member of an object holds, with the member's position in the text. A claim
  // whose key repeats later has no candidate. 12 bytes: an object can hold one for each of
  // millions of members.
  struct Claim {
    std::uint32_t member;
    std::uint32_t ref_low;
    std::uint32_t ref_high;
    Ref ref() const { return Ref{ref_high} << 32 | ref_low; }
    void set(Ref ref) {
      ref_low = static_cast<std::uint32_t>(ref);
      ref_high = static_cast<std::uint32_t>(ref >> 32);
    }
  };
  // A claim's rank, where its key first stood, when that is not its own position: only a member
  // whose key repeats an earlier one has such a rank.
  struct Rank {
    std::uint32_t member;
    std::uint32_t rank;
  };
  struct Claims {
    GrowBuffer<Claim> list;  // In the order of the text.
    GrowBuffer<Rank> ranks;  // In the order of the text too.
    std::size_t dropped = 0;
  };
  // An open container on the way to a candidate.
  struct Level {
    std::uint64_t container;
    bool is_object;
    json::PathStep step;  // From the container above; unset for the root.
    // The key of the nearest member step on the way to it, which the places an array holds are
    // measured from (an object's are measured from its own members); NO_ANCHOR for none.
    std::uint64_t anchor = NO_ANCHOR;
    std::uint32_t path = NONE;         // Its written-out path, once a candidate needs it.
    std::size_t in_parent;             // Its position in the container above.
    Best from_elements;                // An array's: the first of its closed elements.
    std::array<Claims, LOCKS> claims;  // An object's.
    // The member being read when its key repeats an earlier one, and that key's first place.
    std::uint32_t repeating = NONE;
    std::uint32_t repeated_rank = 0;
  };

  void keep_candidates(const std::array<bool, LOCKS>& candidate, const json::PathSource& path);
  std::size_t levels_in_path(const json::PathSource& path) const;
  void follow(const json::PathSource& path);
  std::uint32_t level_path(std::size_t depth);
  std::uint32_t add_node(std::uint32_t parent, const json::PathStep& step);
  Ref carry_up(Ref ref, std::size_t lock);
  Ref write_out(Ref place, std::size_t lock, std::uint32_t holder_path);
  void close_level();
  void hand_up(std::size_t position, const Best& best);
  static bool holds(const Level& level, std::uint32_t member, std::size_t lock);
  static void claim(Level& level, std::uint32_t member, std::size_t lock, Ref ref);
  void drop_claims_of(Level& level, std::uint32_t member);
  void let_go(Ref ref);
  FoundPath found_path(std::uint32_t node) const;

  bool within_text(std::string_view bytes) const;
  void keep(std::string_view bytes, std::uint64_t& where, std::uint32_t& size);
  std::string_view bytes_at(std::uint64_t where, std::uint32_t size) const;
  std::size_t kept_bytes() const;
  void sweep_if_piled_up();
  void sweep();

  std::string_view text_;  // The text being parsed.
  GrowBuffer<PathNode> nodes_;
  GrowBuffer<Candidate> candidates_;
  std::string copies_;
  std::vector<LongBytes> long_bytes_;
  std::vector<Level> levels_;  // levels_[d] is a container at depth d; closed ones until seen.
  // Copies of the keys of the open levels' steps that are not spelt as such in the text, by
  // depth; a deque, so that each stays where it is.
  std::deque<std::string> step_keys_;
  std::vector<GrowBuffer<Claim>> spare_lists_;
  Best found_;
  std::size_t swept_;     // kept_bytes() after the last sweep.
  std::size_t gone_ = 0;  // Of kept_bytes(), what is known to be held by no one since then.
  // Candidates the open arrays of levels_ hold (from_elements), of all locks.
  std::size_t held_by_arrays_ = 0;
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
// The same, with MISMATCH_NOTE_ROOM bytes to spare.
std::string hash_width_message(const FoundPath& path, std::size_t length);

}  // namespace k4z
