#include "profile/federal.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bundle/access.h"

namespace k4z {
namespace {

constexpr std::string_view ALGORITHM_SUFFIX = ".algorithm";
constexpr std::string_view FALCON_PREFIX = "FALCON-";

constexpr std::string_view FALCON_REMEDIATION =
    "Federal profile is CNSA 2.0 aligned and forbids FALCON. Re-issue every signature using "
    "FIPS 204 (ML-DSA-65) or FIPS 205 (SLH-DSA-SHA2-128f). If you need FALCON, select the "
    "Commercial or High Assurance profile instead.";
constexpr std::string_view NON_FEDERAL_REMEDIATION =
    "Federal profile permits only ML-DSA-65 (FIPS 204 Level 3) and SLH-DSA-SHA2-128f (FIPS "
    "205). Re-issue this signature using one of those algorithms.";
constexpr std::string_view EMPTY_ENVELOPE_REMEDIATION =
    "Federal bundles must carry an outer envelope co-signed by both ML-DSA-65 (lattice) and "
    "SLH-DSA-SHA2-128f (hash-based). Algorithm diversity protects against single-family "
    "compromise.";
constexpr std::string_view MISSING_ENVELOPE_ALGORITHM_REMEDIATION =
    "Federal envelope MUST be co-signed by both ML-DSA-65 AND SLH-DSA-SHA2-128f. Add the "
    "missing envelope signature and re-publish the bundle.";
constexpr std::string_view HASH_WIDTH_REMEDIATION =
    "Re-hash all canonical surfaces using SHA3-384 (k4z-canonical-json::HashProfile::Sha3_384). "
    "A 64-char hex value indicates SHA3-256 (Commercial profile); Federal profile requires "
    "96-char SHA3-384.";

// The note around a message adds "PROFILE_MISMATCH: ", ". Remediation: " and the remediation,
// which the room a message keeps holds.
constexpr std::string_view REMEDIATIONS[] = {
    FALCON_REMEDIATION, NON_FEDERAL_REMEDIATION, EMPTY_ENVELOPE_REMEDIATION,
    MISSING_ENVELOPE_ALGORITHM_REMEDIATION, HASH_WIDTH_REMEDIATION};
static_assert(std::all_of(std::begin(REMEDIATIONS), std::end(REMEDIATIONS),
                          [](std::string_view text) {
                            return text.size() + 64 <= MISMATCH_NOTE_ROOM;
                          }));

bool is_federal_algorithm(std::string_view algorithm) {
  return std::find(FEDERAL_ALGORITHMS.begin(), FEDERAL_ALGORITHMS.end(), algorithm) !=
         FEDERAL_ALGORITHMS.end();
}

// A path ends in ".algorithm" exactly when its last step is a member whose key does.
bool names_algorithm(std::string_view key) {
  return key == ALGORITHM_SUFFIX.substr(1) || key.ends_with(ALGORITHM_SUFFIX);
}

// Every hash key ends in one of these bytes, so most keys are turned away by their last byte
// alone.
constexpr bool may_end_hash_key(char last) {
  return last == 'h' || last == '4' || last == 't';
}
static_assert(std::all_of(FEDERAL_HASH_KEYS.begin(), FEDERAL_HASH_KEYS.end(),
                          [](std::string_view key) { return may_end_hash_key(key.back()); }));
// No hash key holds a step separator, so a path ends in one exactly when its last key does.
static_assert(std::none_of(FEDERAL_HASH_KEYS.begin(), FEDERAL_HASH_KEYS.end(),
                           [](std::string_view key) {
                             return key.find_first_of(".[]$") != std::string_view::npos;
                           }));

bool ends_in_hash_key(std::string_view key) {
  if (key.empty() || !may_end_hash_key(key.back())) return false;
  return std::any_of(FEDERAL_HASH_KEYS.begin(), FEDERAL_HASH_KEYS.end(),
                     [key](std::string_view hash_key) { return key.ends_with(hash_key); });
}

// Non-empty and only 0-9 and a-f: anything else (upper case, a scheme prefix) is exempt.
bool is_lower_hex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

// The path of the steps, whose keys outlast it.
FoundPath found_path(std::span<const json::PathStep> steps) {
  FoundPath path;
  for (const json::PathStep& step : steps) {
    if (step.is_element) {
      path.add_index(step.index);
    } else {
      path.add_key(step.key);
    }
  }
  return path;
}

std::size_t decimal_size(std::size_t number) {
  std::size_t size = 1;
  for (; number >= 10; number /= 10) ++size;
  return size;
}

void append_decimal(std::string& out, std::size_t number) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, end.ptr);
}

// `before`, the path and `after`, written once into a string with MISMATCH_NOTE_ROOM to spare.
std::string message_around(std::initializer_list<std::string_view> before, const FoundPath& path,
                           std::initializer_list<std::string_view> after) {
  std::size_t size = path.size() + MISMATCH_NOTE_ROOM;
  for (std::string_view part : before) size += part.size();
  for (std::string_view part : after) size += part.size();
  std::string message;
  message.reserve(size);
  for (std::string_view part : before) message.append(part);
  path.append_to(message);
  for (std::string_view part : after) message.append(part);
  return message;
}

// Keeps the first finding of each path-based lock from the members' strings, given one at a time
// in document pre-order. A lock's test needs only the member's key; the path's text is written
// only for a finding, by `path_of()`.
template <typename PathOf>
void examine_member_text(LockFindings& findings, std::string_view key, std::string_view text,
                         PathOf path_of) {
  if (names_algorithm(key)) {
    if (text.starts_with(FALCON_PREFIX)) {
      findings.falcon = AlgorithmFinding{std::string(text), path_of()};
      return;
    }
    // Until a FALCON value turns up this is the first value Lock 3 would report; if one turns
    // up later, Lock 4 is reported instead.
    if (!findings.non_federal && !is_federal_algorithm(text)) {
      findings.non_federal = AlgorithmFinding{std::string(text), path_of()};
    }
  }
  // The width test comes before the hex scan: it is cheaper and most values pass it.
  if (!findings.wrong_width && text.size() != SHA3_384_HEX_LEN && ends_in_hash_key(key) &&
      is_lower_hex(text)) {
    findings.wrong_width = WidthFinding{path_of(), text.size()};
  }
}

// One pre-order walk over the document that keeps the steps to the current value.
class LockWalk {
 public:
  // False once a FALCON algorithm is found: it outranks every other finding, so the walk
  // stops there.
  bool visit(json::JsonValue value);

  LockFindings findings;

 private:
  bool examine_text(std::string_view text);
  bool visit_children(json::JsonValue value);

  // As deep as the document nests, which the reader bounds.
  std::vector<json::PathStep> steps_;
};

bool LockWalk::visit(json::JsonValue value) {
  if (value.is_string()) return examine_text(value.string());
  return visit_children(value);
}

bool LockWalk::visit_children(json::JsonValue value) {
  std::size_t index = 0;
  for (json::JsonValue element : value.elements()) {
    steps_.push_back(json::PathStep{.key = {}, .index = index++, .is_element = true});
    if (!visit(element)) return false;
    steps_.pop_back();
  }
  for (const json::JsonMember& member : value.members()) {
    steps_.push_back(json::PathStep{.key = member.key, .index = 0, .is_element = false});
    if (!visit(member.value)) return false;
    steps_.pop_back();
  }
  return true;
}

bool LockWalk::examine_text(std::string_view text) {
  // Only member paths end in a key the locks name.
  if (steps_.empty() || steps_.back().is_element) return true;
  examine_member_text(findings, steps_.back().key, text, [this] { return found_path(steps_); });
  return !findings.falcon;
}

// Lock 1 reads the envelope signatures, whole.
constexpr std::string_view ENVELOPE_SIGNATURES = "envelope_signatures";
constexpr json::ReadMember ENVELOPE_READS[] = {{ENVELOPE_SIGNATURES, nullptr}};

std::optional<ProfileMismatch> envelope_set_mismatch(json::JsonValue bundle) {
  std::vector<std::string_view> algorithms =
      collect_envelope_algorithms(elements_of(get_member(bundle, ENVELOPE_SIGNATURES)));
  if (algorithms.empty()) {
    return ProfileMismatch{"envelope_signatures is missing or empty", EMPTY_ENVELOPE_REMEDIATION};
  }
  for (std::string_view required : FEDERAL_ALGORITHMS) {
    if (std::find(algorithms.begin(), algorithms.end(), required) == algorithms.end()) {
      std::string message = "envelope signature set missing required algorithm '";
      message.append(required).append("'");
      return ProfileMismatch{std::move(message), MISSING_ENVELOPE_ALGORITHM_REMEDIATION};
    }
  }
  return std::nullopt;
}

}  // namespace

constinit const BundleReads FEDERAL_PROFILE_READS = {.decision = {}, .bundle = ENVELOPE_READS};

// The locks read the texts under keys that name an algorithm or a hash.
bool LocksWhileReading::wants(std::string_view key) const {
  return names_algorithm(key) || ends_in_hash_key(key);
}

namespace {

// What the walk keeps before it sweeps first, and beside what it still holds after a sweep.
constexpr std::size_t SWEEP_SLACK = std::size_t{1} << 20;
// Claim lists kept for reuse: enough for the containers of the deepest path, three each.
constexpr std::size_t SPARE_LISTS = 3 * 128;
// Levels kept room for: the deepest path and the root.
constexpr std::size_t MAX_LEVELS = 129;
// A written-out candidate that goes frees at least itself and the step it stands at.
constexpr std::size_t CANDIDATE_BYTES = 32;

std::size_t position_of(const json::PathStep& step) {
  return step.is_element ? step.index : step.member;
}

bool is_blank(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Reads again a text the parse has found valid: positions only move forward, and every byte
// the grammar allows at a place is taken to be there.
class ValidText {
 public:
  explicit ValidText(std::string_view text) : text_(text) {}

  std::size_t past_blanks(std::size_t at) const {
    while (at < text_.size() && is_blank(text_[at])) ++at;
    return at;
  }
  // Past the closing quote of the string whose opening quote is at `at`.
  std::size_t past_string(std::size_t at) const {
    for (++at; at < text_.size() && text_[at] != '"'; ++at) {
      if (text_[at] == '\\') ++at;  // The escaped byte; a \u's digits hold no quote.
    }
    return at + 1;
  }
  // Past the number or literal that starts at `at`.
  std::size_t past_scalar(std::size_t at) const {
    while (at < text_.size() && !is_blank(text_[at]) && text_[at] != ',' && text_[at] != '}' &&
           text_[at] != ']') {
      ++at;
    }
    return at;
  }
  // The text of the string at `at`: the bytes between its quotes when it has no escape, else
  // decoded into `decoded` by the reader itself.
  std::string_view string_at(std::size_t at, std::string& decoded) const {
    const std::size_t past = past_string(at);
    const std::string_view body = text_.substr(at + 1, past - at - 2);
    if (body.find('\\') == std::string_view::npos) return body;
    json::ParseOptions options;
    options.checked_utf8 = true;
    const json::ParseResult string = json::parse_json(text_.substr(at, past - at), options);
    decoded = string.document ? std::string(string.document->root().string()) : std::string();
    return decoded;
  }
  char at(std::size_t at) const { return at < text_.size() ? text_[at] : '\0'; }

 private:
  std::string_view text_;
};

// One step of a path read again from the text: a member's key (where its opening quote is), or
// an element's index.
struct ReadStep {
  bool is_element;
  std::size_t index;
  std::size_t key_at;
};

// The steps from the member whose key is at `anchor` down to the member whose key is at
// `leaf_at`, that member included, read from the text between them; empty if it is not there.
std::vector<ReadStep> steps_between(const ValidText& text, std::size_t anchor,
                                    std::size_t leaf_at) {
  std::vector<ReadStep> steps{ReadStep{.is_element = false, .index = 0, .key_at = anchor}};
  std::size_t at = anchor;
  // At a member's key: past it and its colon, to its value; done when it is the candidate's.
  auto key = [&]() {
    steps.back().key_at = at;
    if (at == leaf_at) return true;
    at = text.past_blanks(text.past_blanks(text.past_string(at)) + 1);
    return false;
  };
  if (key()) return steps;
  while (at <= leaf_at && !steps.empty()) {
    // A value is due at `at`.
    const char c = text.at(at);
    if (c == '{' || c == '[') {
      steps.push_back(ReadStep{.is_element = c == '[', .index = 0, .key_at = 0});
      at = text.past_blanks(at + 1);
      if (text.at(at) != '}' && text.at(at) != ']') {
        if (c == '{' && key()) return steps;
        continue;
      }
      ++at;
      steps.pop_back();
    } else {
      at = c == '"' ? text.past_string(at) : text.past_scalar(at);
    }
    // A value ended: close what ends here, then the next member or element.
    for (at = text.past_blanks(at); text.at(at) == '}' || text.at(at) == ']';
         at = text.past_blanks(at + 1)) {
      steps.pop_back();
      if (steps.size() <= 1) return {};  // Out of the anchor's member.
    }
    if (text.at(at) != ',' || steps.size() <= 1) return {};
    at = text.past_blanks(at + 1);
    if (steps.back().is_element) {
      ++steps.back().index;
    } else if (key()) {
      return steps;
    }
  }
  return {};
}

}  // namespace

LocksWhileReading::LocksWhileReading() : swept_(0) {
  nodes_.push_back(PathNode{.where = 0, .size = 0, .parent = NONE});
  found_.fill(NO_REF);
  levels_.reserve(MAX_LEVELS);  // So that a level stays where it is while the one above opens.
}

// The tests of examine_member_text(), each on its own: which locks this member's text would
// report.
void LocksWhileReading::visit(std::string_view key, std::string_view text,
                              const json::PathSource& path) {
  const bool algorithm = names_algorithm(key);
  const bool falcon = algorithm && text.starts_with(FALCON_PREFIX);
  const std::array<bool, LOCKS> candidate = {
      falcon, algorithm && !falcon && !is_federal_algorithm(text),
      text.size() != SHA3_384_HEX_LEN && ends_in_hash_key(key) && is_lower_hex(text)};
  if (candidate[0] || candidate[1] || candidate[2]) keep_candidates(candidate, path);
}

// Claims the candidates of the member now read where no earlier one outranks them.
void LocksWhileReading::keep_candidates(const std::array<bool, LOCKS>& candidate,
                                        const json::PathSource& path) {
  // Where the arrays on the way that stay open hold a candidate of each lock already, the member
  // can claim nothing: then neither the path is watched nor the levels followed (what closed is
  // handed up at the next visit that follows them). So an array of deep findings costs a few
  // compares an element past its first ones.
  auto may_claim = [&](std::size_t levels) {
    for (std::size_t lock = 0; lock < LOCKS; ++lock) {
      if (candidate[lock] &&
          std::none_of(levels_.begin(), levels_.begin() + levels, [lock](const Level& level) {
            return !level.is_object && level.from_elements[lock] != NO_REF;
          })) {
        return true;
      }
    }
    return false;
  };
  if (held_by_arrays_ != 0 && !may_claim(levels_in_path(path))) return;
  // Before the levels are followed: the repetitions it brings are told first.
  path.watch_repeats();
  text_ = path.text();
  sweep_if_piled_up();
  follow(path);
  const json::PathStep last = path.step(path.depth() - 1);
  Level& holder = levels_.back();
  for (std::size_t lock = 0; lock < LOCKS; ++lock) {
    if (!candidate[lock]) continue;
    // An earlier element of an array on the way holds one: it comes first in any tree.
    if (std::any_of(levels_.begin(), levels_.end(), [lock](const Level& level) {
          return !level.is_object && level.from_elements[lock] != NO_REF;
        })) {
      continue;
    }
    if (holds(holder, last.member, lock)) continue;
    // The member's own key is the anchor: the place is the key itself.
    claim(holder, last.member, lock, last.key_at);
  }
}

// The member now keyed replaces the value of the key's last member before it, whose claims go;
// it stands where the key first stood.
void LocksWhileReading::key_repeats(const json::PathSource& path, std::uint32_t first,
                                    std::uint32_t previous) {
  text_ = path.text();
  sweep_if_piled_up();
  follow(path);
  Level& object = levels_.back();
  object.repeating = path.step(path.depth() - 1).member;
  object.repeated_rank = first;
  drop_claims_of(object, previous);
}

// Makes levels_ the path's containers: those closed since the last visit hand their best up.
void LocksWhileReading::follow(const json::PathSource& path) {
  const std::size_t depth = path.depth();
  // levels_in_path(), written out: through the call, a flood of findings takes 6 % longer.
  std::size_t same = 0;
  while (same < levels_.size() && same < depth &&
         levels_[same].container == path.step(same).container) {
    ++same;
  }
  while (levels_.size() > same) close_level();
  for (std::size_t d = levels_.size(); d < depth; ++d) {
    const json::PathStep at = path.step(d);
    // Made in place: a flood of small containers opens one a member.
    Level& level = levels_.emplace_back();
    level.container = at.container;
    level.is_object = !at.is_element;
    level.path = d == 0 ? 0 : NONE;
    level.in_parent = 0;
    level.from_elements.fill(NO_REF);
    // Lists a closed container gave back, so that a flood of small containers allocates none.
    for (Claims& claims : level.claims) {
      if (spare_lists_.empty()) break;
      claims.list = std::move(spare_lists_.back());
      spare_lists_.pop_back();
    }
    if (d > 0) {
      const Level& above = levels_[d - 1];
      level.step = path.step(d - 1);
      // A key outside the text lasts only while the parse tells of it.
      if (!level.step.is_element && !within_text(level.step.key)) {
        while (step_keys_.size() < d) step_keys_.emplace_back();
        level.step.key = step_keys_[d - 1].assign(level.step.key);
      }
      level.in_parent = position_of(level.step);
      level.anchor = above.is_object ? level.step.key_at : above.anchor;
    }
  }
}

// How many of levels_, from the root's, are containers of the path.
std::size_t LocksWhileReading::levels_in_path(const json::PathSource& path) const {
  const std::size_t depth = path.depth();
  // levels_in_path(), written out: through the call, a flood of findings takes 6 % longer.
  std::size_t same = 0;
  while (same < levels_.size() && same < depth &&
         levels_[same].container == path.step(same).container) {
    ++same;
  }
  return same;
}

// The written-out path of the open container at `depth`, written on first need.
std::uint32_t LocksWhileReading::level_path(std::size_t depth) {
  if (levels_[depth].path == NONE) {
    const std::uint32_t above = level_path(depth - 1);
    levels_[depth].path = add_node(above, levels_[depth].step);
  }
  return levels_[depth].path;
}

std::uint32_t LocksWhileReading::add_node(std::uint32_t parent, const json::PathStep& step) {
  PathNode node{.where = step.index, .size = NUMBER, .parent = parent};
  if (!step.is_element) keep(step.key, node.where, node.size);
  nodes_.push_back(node);
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

// What the closing object levels_.back() hands up of a candidate it holds: the same place
// measured from the anchor above when that is near enough, else the candidate written out.
LocksWhileReading::Ref LocksWhileReading::carry_up(Ref ref, std::size_t lock) {
  if (ref == NO_REF || (ref & WRITTEN) != 0) return ref;
  const std::size_t depth = levels_.size() - 1;
  std::uint64_t anchor = NO_ANCHOR;
  if (depth > 0) {
    anchor = levels_[depth - 1].is_object ? levels_[depth].step.key_at : levels_[depth].anchor;
  }
  const std::uint64_t leaf_at = ref & AT_MASK;
  if (anchor != NO_ANCHOR && anchor <= leaf_at && leaf_at - anchor <= REACH) {
    return leaf_at | (leaf_at - anchor) << AT_BITS;
  }
  return write_out(ref, lock, level_path(depth));
}

// Writes out the candidate at `place`, a place measured from a member of the object whose
// written-out path is `holder_path`: its steps are read again from the text between the two
// keys, at most REACH bytes, and then its member's string.
LocksWhileReading::Ref LocksWhileReading::write_out(Ref place, std::size_t lock,
                                                    std::uint32_t holder_path) {
  const std::uint64_t leaf_at = place & AT_MASK;
  const std::uint64_t anchor = leaf_at - (place >> AT_BITS);
  const ValidText text(text_);
  const std::vector<ReadStep> steps = steps_between(text, anchor, leaf_at);
  std::uint32_t node = holder_path;
  std::string decoded;
  for (const ReadStep& step : steps) {
    json::PathStep read{.key = {}, .index = step.index, .is_element = step.is_element};
    if (!step.is_element) read.key = text.string_at(step.key_at, decoded);
    node = add_node(node, read);
  }
  const std::size_t value_at = text.past_blanks(text.past_blanks(text.past_string(leaf_at)) + 1);
  const std::string_view value = text.string_at(value_at, decoded);
  Candidate found{.where = value.size(), .size = NUMBER, .path = node};
  if (lock != 2) keep(value, found.where, found.size);
  candidates_.push_back(found);
  return WRITTEN | (candidates_.size() - 1);
}

bool LocksWhileReading::holds(const Level& level, std::uint32_t member, std::size_t lock) {
  const GrowBuffer<Claim>& list = level.claims[lock].list;
  return !list.empty() && list[list.size() - 1].member == member;
}

// A member's first candidate of a lock; the caller has made sure it holds none yet.
void LocksWhileReading::claim(Level& level, std::uint32_t member, std::size_t lock, Ref ref) {
  Claims& claims = level.claims[lock];
  if (member == level.repeating && level.repeated_rank != member) {
    claims.ranks.push_back(Rank{.member = member, .rank = level.repeated_rank});
  }
  Claim claim{.member = member, .ref_low = 0, .ref_high = 0};
  claim.set(ref);
  claims.list.push_back(claim);
}

// A candidate no one holds any more: a written-out one leaves its bytes to the next sweep.
void LocksWhileReading::let_go(Ref ref) {
  if (ref != NO_REF && (ref & WRITTEN) != 0) gone_ += CANDIDATE_BYTES;
}

// The claims of `member`, found by halving: each list is in the order of the text. A list left
// more dropped than held is closed up.
void LocksWhileReading::drop_claims_of(Level& level, std::uint32_t member) {
  for (Claims& claims : level.claims) {
    Claim* const begin = claims.list.data();
    Claim* const end = begin + claims.list.size();
    Claim* at = std::lower_bound(begin, end, member,
                                 [](const Claim& c, std::uint32_t m) { return c.member < m; });
    if (at == end || at->member != member || at->ref() == NO_REF) continue;
    let_go(at->ref());
    at->set(NO_REF);
    if (2 * ++claims.dropped <= claims.list.size()) continue;
    // The ranks of the claims that go go too: both lists are in the order of the text.
    std::size_t rank = 0;
    std::size_t ranks = 0;
    std::size_t kept = 0;
    for (Claim* c = begin; c != end; ++c) {
      while (rank < claims.ranks.size() && claims.ranks[rank].member < c->member) ++rank;
      if (c->ref() == NO_REF) continue;
      if (rank < claims.ranks.size() && claims.ranks[rank].member == c->member) {
        claims.ranks[ranks++] = claims.ranks[rank];
      }
      begin[kept++] = *c;
    }
    claims.list.truncate(kept);
    claims.ranks.truncate(ranks);
    claims.dropped = 0;
  }
}

// An object hands up, for each lock, the candidate of its members that ranks first; an array,
// that of its first element that holds one.
void LocksWhileReading::close_level() {
  Best best = levels_.back().from_elements;
  if (levels_.back().is_object) {
    for (std::size_t lock = 0; lock < LOCKS; ++lock) {
      std::uint32_t best_rank = NONE;
      const Claims& claims = levels_.back().claims[lock];
      std::size_t ranked = 0;
      for (std::size_t i = 0; i < claims.list.size(); ++i) {
        const Claim& claim = claims.list[i];
        while (ranked < claims.ranks.size() && claims.ranks[ranked].member < claim.member) {
          ++ranked;
        }
        if (claim.ref() == NO_REF) continue;
        const bool ranks_elsewhere =
            ranked < claims.ranks.size() && claims.ranks[ranked].member == claim.member;
        const std::uint32_t rank = ranks_elsewhere ? claims.ranks[ranked].rank : claim.member;
        if (best[lock] == NO_REF || rank < best_rank) {
          let_go(best[lock]);
          best[lock] = claim.ref();
          best_rank = rank;
        } else {
          let_go(claim.ref());
        }
      }
      best[lock] = carry_up(best[lock], lock);
    }
  }
  Level& level = levels_.back();
  // A container that hands nothing up leaves its own step to no one.
  if (best == Best{NO_REF, NO_REF, NO_REF} && level.path != NONE) gone_ += sizeof(PathNode);
  const std::size_t in_parent = level.in_parent;
  for (Claims& claims : level.claims) {
    if (claims.list.capacity() == 0 || spare_lists_.size() >= SPARE_LISTS) continue;
    claims.list.truncate(0);
    spare_lists_.push_back(std::move(claims.list));
  }
  if (!level.is_object) {
    held_by_arrays_ -= static_cast<std::size_t>(
        std::count_if(level.from_elements.begin(), level.from_elements.end(),
                      [](Ref ref) { return ref != NO_REF; }));
  }
  levels_.pop_back();
  hand_up(in_parent, best);
}

void LocksWhileReading::hand_up(std::size_t position, const Best& best) {
  for (std::size_t lock = 0; lock < LOCKS; ++lock) {
    if (best[lock] == NO_REF) continue;
    Ref* holder = nullptr;
    if (levels_.empty()) {
      holder = &found_[lock];
    } else if (!levels_.back().is_object) {
      holder = &levels_.back().from_elements[lock];
    } else {
      const auto member = static_cast<std::uint32_t>(position);
      if (!holds(levels_.back(), member, lock)) {
        claim(levels_.back(), member, lock, best[lock]);
        continue;
      }
    }
    if (holder != nullptr && *holder == NO_REF) {
      *holder = best[lock];
      if (!levels_.empty()) ++held_by_arrays_;
    } else {
      let_go(best[lock]);
    }
  }
}

bool LocksWhileReading::within_text(std::string_view bytes) const {
  const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
  const auto text = reinterpret_cast<std::uintptr_t>(text_.data());
  return at >= text && at - text <= text_.size() && bytes.size() <= text_.size() - (at - text);
}

// Bytes within the parsed text are kept as their place in it; others are copied.
void LocksWhileReading::keep(std::string_view bytes, std::uint64_t& where, std::uint32_t& size) {
  if (within_text(bytes)) {
    where = static_cast<std::uint64_t>(bytes.data() - text_.data());
  } else {
    where = COPIED | copies_.size();
    copies_.append(bytes);
  }
  size = static_cast<std::uint32_t>(bytes.size());
  if (bytes.size() >= LONG) {
    long_bytes_.push_back(LongBytes{.where = where, .size = bytes.size()});
    where = long_bytes_.size() - 1;
    size = LONG;
  }
}

std::string_view LocksWhileReading::bytes_at(std::uint64_t where, std::uint32_t size) const {
  std::uint64_t length = size;
  if (size == LONG) {
    length = long_bytes_[static_cast<std::size_t>(where)].size;
    where = long_bytes_[static_cast<std::size_t>(where)].where;
  }
  // Stored as 64 bits on every target; they came from a std::size_t.
  const std::string_view from = (where & COPIED) != 0 ? std::string_view(copies_) : text_;
  return from.substr(static_cast<std::size_t>(where & ~COPIED), static_cast<std::size_t>(length));
}

std::size_t LocksWhileReading::kept_bytes() const {
  return nodes_.size() * sizeof(PathNode) + candidates_.size() * sizeof(Candidate) + copies_.size();
}

// Sweeps once what is kept has doubled since the last sweep and at least a quarter of it is
// known to be gone, or has grown fourfold: each sweep costs no more than what came since the one
// before, and where most of what is kept still counts (distinct keys that may each still win),
// sweeps are few. What is known to be gone is counted low: a candidate's path may free more
// steps than the one counted.
void LocksWhileReading::sweep_if_piled_up() {
  const std::size_t kept = kept_bytes();
  if (kept < 2 * swept_ + SWEEP_SLACK) return;
  if (4 * gone_ < kept && kept < 4 * swept_ + SWEEP_SLACK) return;
  sweep();
  swept_ = kept_bytes();
  gone_ = 0;
}

// Keeps the candidates the open containers hold, the path nodes on their way and on the
// containers' own, and the bytes those name; the rest goes. A node's parent comes before it,
// so each array closes up in place, in one pass.
void LocksWhileReading::sweep() {
  std::vector<std::uint32_t> candidate_to(candidates_.size(), NONE);
  std::vector<std::uint32_t> node_to(nodes_.size(), NONE);
  auto hold_candidate = [&](Ref ref) {
    if (ref != NO_REF && (ref & WRITTEN) != 0) candidate_to[ref & ~WRITTEN] = 0;
  };
  for (const Level& level : levels_) {
    for (Ref ref : level.from_elements) hold_candidate(ref);
    for (const Claims& claims : level.claims) {
      for (std::size_t i = 0; i < claims.list.size(); ++i) hold_candidate(claims.list[i].ref());
    }
  }
  for (Ref ref : found_) hold_candidate(ref);
  auto hold_node = [&](std::uint32_t node) {
    for (; node != NONE && node_to[node] == NONE; node = nodes_[node].parent) node_to[node] = 0;
  };
  for (std::size_t c = 0; c < candidates_.size(); ++c) {
    if (candidate_to[c] != NONE) hold_node(candidates_[c].path);
  }
  hold_node(0);
  for (const Level& level : levels_) hold_node(level.path);

  std::string copies;
  auto move_bytes = [&](std::uint64_t& where, std::uint32_t size) {
    if (size == NUMBER) return;
    std::uint64_t& at = size == LONG ? long_bytes_[static_cast<std::size_t>(where)].where : where;
    if ((at & COPIED) == 0) return;
    const std::string_view bytes = bytes_at(where, size);
    at = COPIED | copies.size();
    copies.append(bytes);
  };
  std::size_t nodes = 0;
  for (std::size_t n = 0; n < nodes_.size(); ++n) {
    if (node_to[n] == NONE) continue;
    PathNode node = nodes_[n];
    if (node.parent != NONE) node.parent = node_to[node.parent];
    move_bytes(node.where, node.size);
    node_to[n] = static_cast<std::uint32_t>(nodes);
    nodes_[nodes++] = node;
  }
  nodes_.truncate(nodes);
  std::size_t candidates = 0;
  for (std::size_t c = 0; c < candidates_.size(); ++c) {
    if (candidate_to[c] == NONE) continue;
    Candidate candidate = candidates_[c];
    candidate.path = node_to[candidate.path];
    move_bytes(candidate.where, candidate.size);
    candidate_to[c] = static_cast<std::uint32_t>(candidates);
    candidates_[candidates++] = candidate;
  }
  candidates_.truncate(candidates);
  copies_ = std::move(copies);

  auto renumber = [&](Ref& ref) {
    if (ref != NO_REF && (ref & WRITTEN) != 0) ref = WRITTEN | candidate_to[ref & ~WRITTEN];
  };
  for (Level& level : levels_) {
    for (Ref& ref : level.from_elements) renumber(ref);
    for (Claims& claims : level.claims) {
      for (std::size_t i = 0; i < claims.list.size(); ++i) {
        Ref ref = claims.list[i].ref();
        renumber(ref);
        claims.list[i].set(ref);
      }
    }
    if (level.path != NONE) level.path = node_to[level.path];
  }
  for (Ref& ref : found_) renumber(ref);
}

// The path of a written-out node: keys in the text are viewed there, copies copied again.
FoundPath LocksWhileReading::found_path(std::uint32_t node) const {
  std::vector<const PathNode*> steps;
  for (; node != 0; node = nodes_[node].parent) steps.push_back(&nodes_[node]);
  FoundPath path;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    const PathNode& at = **step;
    if (at.size == NUMBER) {
      // Stored as 64 bits on every target; it came from a std::size_t.
      path.add_index(static_cast<std::size_t>(at.where));
      continue;
    }
    const std::uint64_t where =
        at.size == LONG ? long_bytes_[static_cast<std::size_t>(at.where)].where : at.where;
    if ((where & COPIED) != 0) {
      path.add_kept_key(bytes_at(at.where, at.size));
    } else {
      path.add_key(bytes_at(at.where, at.size));
    }
  }
  return path;
}

LockFindings LocksWhileReading::findings() {
  while (!levels_.empty()) close_level();
  LockFindings findings;
  auto algorithm = [this](Ref found) {
    const Candidate& candidate = candidates_[found & ~WRITTEN];
    return AlgorithmFinding{std::string(bytes_at(candidate.where, candidate.size)),
                            found_path(candidate.path)};
  };
  if (found_[0] != NO_REF) findings.falcon = algorithm(found_[0]);
  if (found_[1] != NO_REF) findings.non_federal = algorithm(found_[1]);
  if (found_[2] != NO_REF) {
    const Candidate& width = candidates_[found_[2] & ~WRITTEN];
    findings.wrong_width =
        WidthFinding{found_path(width.path), static_cast<std::size_t>(width.where)};
  }
  return findings;
}

LockFindings find_path_locks(json::JsonValue bundle) {
  LockWalk walk;
  walk.visit(bundle);
  return std::move(walk.findings);
}

std::optional<ProfileMismatch> enforce_federal_profile(json::JsonValue bundle,
                                                       const LockFindings& found) {
  if (found.falcon) {
    return ProfileMismatch{
        message_around({"FALCON algorithm '", found.falcon->algorithm, "' found at "},
                       found.falcon->path, {}),
        FALCON_REMEDIATION};
  }
  if (found.non_federal) {
    return ProfileMismatch{
        message_around({"non-Federal algorithm '", found.non_federal->algorithm, "' at "},
                       found.non_federal->path, {}),
        NON_FEDERAL_REMEDIATION};
  }
  if (std::optional<ProfileMismatch> envelope = envelope_set_mismatch(bundle)) return envelope;
  if (found.wrong_width) {
    return ProfileMismatch{hash_width_message(found.wrong_width->path, found.wrong_width->length),
                           HASH_WIDTH_REMEDIATION};
  }
  return std::nullopt;
}

std::optional<ProfileMismatch> enforce_federal_profile(json::JsonValue bundle) {
  return enforce_federal_profile(bundle, find_path_locks(bundle));
}

std::vector<std::string_view> collect_envelope_algorithms(JsonElements envelope_signatures) {
  std::vector<std::string_view> algorithms;
  for (json::JsonValue signature : envelope_signatures) {
    if (std::optional<std::string_view> algorithm = string_of(get_member(signature, "algorithm"))) {
      algorithms.push_back(*algorithm);
    }
  }
  return algorithms;
}

std::string hash_width_message(std::string_view path, std::size_t length) {
  std::string message = "hash hex at ";
  message.append(path)
      .append(" is ")
      .append(std::to_string(length))
      .append(" chars; Federal requires ")
      .append(std::to_string(SHA3_384_HEX_LEN))
      .append(" (SHA3-384)");
  return message;
}

std::string hash_width_message(const FoundPath& path, std::size_t length) {
  const std::string digits = std::to_string(length);
  static const std::string required = std::to_string(SHA3_384_HEX_LEN);
  return message_around({"hash hex at "}, path,
                        {" is ", digits, " chars; Federal requires ", required, " (SHA3-384)"});
}

void FoundPath::add_index(std::size_t index) {
  steps_.push_back(Step{.key = {}, .index = index, .kind = Step::Element});
}

void FoundPath::add_key(std::string_view key) {
  steps_.push_back(Step{.key = key, .index = 0, .kind = Step::Key});
}

void FoundPath::add_kept_key(std::string_view key) {
  kept_.emplace_back(key);
  steps_.push_back(Step{.key = {}, .index = kept_.size() - 1, .kind = Step::KeptKey});
}

std::string_view FoundPath::key_of(const Step& step) const {
  return step.kind == Step::KeptKey ? std::string_view(kept_[step.index]) : step.key;
}

std::size_t FoundPath::size() const {
  std::size_t size = 1;
  for (const Step& step : steps_) {
    size += step.kind == Step::Element ? 2 + decimal_size(step.index) : 1 + key_of(step).size();
  }
  return size;
}

void FoundPath::append_to(std::string& out) const {
  out.push_back('$');
  for (const Step& step : steps_) {
    if (step.kind == Step::Element) {
      out.push_back('[');
      append_decimal(out, step.index);
      out.push_back(']');
    } else {
      out.push_back('.');
      out.append(key_of(step));
    }
  }
}

std::string FoundPath::text() const {
  std::string text;
  text.reserve(size());
  append_to(text);
  return text;
}

}  // namespace k4z
