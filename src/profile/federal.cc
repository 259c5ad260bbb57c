#include "profile/federal.h"

#include <algorithm>
#include <charconv>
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

// "$" then ".key" or "[index]" per step.
std::string path_text(std::span<const json::PathStep> steps) {
  std::string path = "$";
  for (const json::PathStep& step : steps) {
    if (step.is_element) {
      char digits[24];
      std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, step.index);
      path.push_back('[');
      path.append(digits, end.ptr);
      path.push_back(']');
    } else {
      path.push_back('.');
      path.append(step.key);
    }
  }
  return path;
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
  examine_member_text(findings, steps_.back().key, text, [this] { return path_text(steps_); });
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

LocksWhileReading::LocksWhileReading() {
  nodes_.push_back(PathNode{.index_or_key = 0, .key_size = 0, .parent = NONE});
  found_.fill(NONE);
}

namespace {

std::size_t position_of(const json::PathStep& step) {
  return step.is_element ? step.index : step.member;
}

}  // namespace

// The tests of examine_member_text(), each on its own: which locks this member's text would
// report.
void LocksWhileReading::visit(std::string_view key, std::string_view text,
                              const json::PathSource& path) {
  const bool falcon = names_algorithm(key) && text.starts_with(FALCON_PREFIX);
  const std::array<bool, LOCKS> candidate = {
      falcon, names_algorithm(key) && !falcon && !is_federal_algorithm(text),
      text.size() != SHA3_384_HEX_LEN && ends_in_hash_key(key) && is_lower_hex(text)};
  if (!candidate[0] && !candidate[1] && !candidate[2]) return;
  follow(path);
  const json::PathStep last = path.step(path.depth() - 1);
  Level& holder = levels_.back();
  const std::uint32_t leaf = step_path(holder, last);
  for (std::size_t lock = 0; lock < LOCKS; ++lock) {
    if (!candidate[lock]) continue;
    // An earlier element of an array on the way holds one: it comes first in any tree.
    if (std::any_of(levels_.begin(), levels_.end(), [lock](const Level& level) {
          return !level.is_object && level.from_elements[lock] != NONE;
        })) {
      continue;
    }
    if (holder.members.empty() || holder.members.back().member != last.member) {
      Best none;
      none.fill(NONE);
      holder.members.push_back(MemberBest{last.member, none});
    }
    std::uint32_t& best = holder.members.back().best[lock];
    if (best != NONE) continue;
    best = static_cast<std::uint32_t>(candidates_.size());
    candidates_.push_back(
        Candidate{.text_start = texts_.size(), .text_size = text.size(), .path = leaf});
    if (lock != 2) texts_.append(text);
  }
}

// Makes levels_ the path's containers: those closed since the last visit hand their best up.
void LocksWhileReading::follow(const json::PathSource& path) {
  const std::size_t depth = path.depth();
  std::size_t same = 0;
  while (same < levels_.size() && same < depth &&
         levels_[same].container == path.step(same).container) {
    ++same;
  }
  while (levels_.size() > same) close_level();
  for (std::size_t d = levels_.size(); d < depth; ++d) {
    const json::PathStep at = path.step(d);
    Level level{.container = at.container,
                .is_object = !at.is_element,
                .path = 0,
                .in_parent = 0,
                .from_elements = {},
                .members = {}};
    level.from_elements.fill(NONE);
    if (d > 0) {
      const json::PathStep up = path.step(d - 1);
      level.path = step_path(levels_[d - 1], up);
      level.in_parent = position_of(up);
    }
    levels_.push_back(std::move(level));
  }
}

std::uint32_t LocksWhileReading::step_path(Level& level, const json::PathStep& step) {
  const std::size_t position = position_of(step);
  if (level.step == position && level.step_path != NONE) return level.step_path;
  level.step = position;
  level.step_path = static_cast<std::uint32_t>(nodes_.size());
  if (step.is_element) {
    nodes_.push_back(
        PathNode{.index_or_key = step.index, .key_size = ELEMENT, .parent = level.path});
  } else {
    nodes_.push_back(PathNode{
        .index_or_key = key_bytes_.size(), .key_size = step.key.size(), .parent = level.path});
    key_bytes_.append(step.key);
  }
  return level.step_path;
}

void LocksWhileReading::close_level() {
  Level level = std::move(levels_.back());
  levels_.pop_back();
  Best best = level.from_elements;
  if (level.is_object) {
    std::size_t start = repeats_.size();
    while (start > 0 && repeats_[start - 1].container == level.container) --start;
    best = best_of_object(level, std::span(repeats_).subspan(start));
    repeats_.resize(start);
  }
  hand_up(level.in_parent, best);
}

// The first candidate of each lock in the tree's order: a member whose key repeats later is
// dropped, and one that repeats an earlier key stands where that key first stood.
LocksWhileReading::Best LocksWhileReading::best_of_object(const Level& level,
                                                          std::span<const Repeat> repeats) const {
  Best best;
  best.fill(NONE);
  std::array<std::size_t, LOCKS> best_at{};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> first_of;  // (later, first)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> last_of;   // (first, later)
  for (const Repeat& repeat : repeats) {
    first_of.emplace_back(repeat.later, repeat.first);
    last_of.emplace_back(repeat.first, repeat.later);
  }
  std::sort(first_of.begin(), first_of.end());
  std::sort(last_of.begin(), last_of.end());
  for (const MemberBest& member : level.members) {
    std::uint32_t first = member.member;
    auto as_later = std::lower_bound(first_of.begin(), first_of.end(),
                                     std::pair{member.member, std::uint32_t{0}});
    if (as_later != first_of.end() && as_later->first == member.member) first = as_later->second;
    // The last repetition of `first` is the last pair that starts with it.
    auto past = std::upper_bound(last_of.begin(), last_of.end(), std::pair{first, UINT32_MAX});
    if (past != last_of.begin() && (past - 1)->first == first &&
        (past - 1)->second != member.member) {
      continue;  // Its value was replaced.
    }
    for (std::size_t lock = 0; lock < LOCKS; ++lock) {
      if (member.best[lock] != NONE && (best[lock] == NONE || first < best_at[lock])) {
        best[lock] = member.best[lock];
        best_at[lock] = first;
      }
    }
  }
  return best;
}

void LocksWhileReading::hand_up(std::size_t position, const Best& best) {
  if (levels_.empty()) {
    for (std::size_t lock = 0; lock < LOCKS; ++lock) {
      if (found_[lock] == NONE) found_[lock] = best[lock];
    }
    return;
  }
  Level& parent = levels_.back();
  for (std::size_t lock = 0; lock < LOCKS; ++lock) {
    if (best[lock] == NONE) continue;
    if (!parent.is_object) {
      if (parent.from_elements[lock] == NONE) parent.from_elements[lock] = best[lock];
      continue;
    }
    const auto member = static_cast<std::uint32_t>(position);
    if (parent.members.empty() || parent.members.back().member != member) {
      Best none;
      none.fill(NONE);
      parent.members.push_back(MemberBest{member, none});
    }
    if (parent.members.back().best[lock] == NONE) parent.members.back().best[lock] = best[lock];
  }
}

void LocksWhileReading::key_repeats(std::uint64_t container, std::uint32_t first,
                                    std::uint32_t later) {
  repeats_.push_back(Repeat{container, first, later});
}

void LocksWhileReading::repeating_object_closes(std::uint64_t container) {
  auto open = std::find_if(levels_.begin(), levels_.end(), [container](const Level& level) {
    return level.container == container;
  });
  if (open == levels_.end()) {
    while (!repeats_.empty() && repeats_.back().container == container) repeats_.pop_back();
    return;
  }
  const auto depth = static_cast<std::size_t>(open - levels_.begin());
  while (levels_.size() > depth) close_level();
}

std::string LocksWhileReading::path_text(std::uint32_t node) const {
  std::vector<json::PathStep> steps;
  for (; node != 0; node = nodes_[node].parent) {
    const PathNode& step = nodes_[node];
    if (step.key_size == ELEMENT) {
      // Stored as 64 bits on every target; it came from a std::size_t.
      steps.push_back(json::PathStep{
          .key = {}, .index = static_cast<std::size_t>(step.index_or_key), .is_element = true});
    } else {
      steps.push_back(json::PathStep{
          .key = std::string_view(key_bytes_).substr(step.index_or_key, step.key_size),
          .index = 0,
          .is_element = false});
    }
  }
  std::reverse(steps.begin(), steps.end());
  return k4z::path_text(steps);
}

LockFindings LocksWhileReading::findings() {
  while (!levels_.empty()) close_level();
  LockFindings findings;
  auto algorithm = [this](std::uint32_t found) {
    const Candidate& candidate = candidates_[found];
    return AlgorithmFinding{texts_.substr(candidate.text_start, candidate.text_size),
                            path_text(candidate.path)};
  };
  if (found_[0] != NONE) findings.falcon = algorithm(found_[0]);
  if (found_[1] != NONE) findings.non_federal = algorithm(found_[1]);
  if (found_[2] != NONE) {
    findings.wrong_width = WidthFinding{path_text(candidates_[found_[2]].path),
                                        static_cast<std::size_t>(candidates_[found_[2]].text_size)};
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
    std::string message = "FALCON algorithm '";
    message.append(found.falcon->algorithm).append("' found at ").append(found.falcon->path);
    return ProfileMismatch{std::move(message), FALCON_REMEDIATION};
  }
  if (found.non_federal) {
    std::string message = "non-Federal algorithm '";
    message.append(found.non_federal->algorithm).append("' at ").append(found.non_federal->path);
    return ProfileMismatch{std::move(message), NON_FEDERAL_REMEDIATION};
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

}  // namespace k4z
