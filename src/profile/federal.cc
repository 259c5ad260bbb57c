#include "profile/federal.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "evaluation/access.h"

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

struct AlgorithmFinding {
  std::string algorithm;
  std::string path;
};

struct WidthFinding {
  std::string path;
  std::size_t length;
};

// One step from the root towards the value being examined: a member's key or an element's
// index.
struct PathStep {
  std::string_view key;
  std::size_t index = 0;
  bool is_element = false;
};

// One pre-order walk over the document that keeps the steps to the current value and the first
// finding of each path-based lock. A lock's test needs only the last step; the path's text,
// "$" then ".key" or "[index]" per step, is written only for a finding.
class LockWalk {
 public:
  // False once a FALCON algorithm is found: it outranks every other finding, so the walk
  // stops there.
  bool visit(json::JsonValue value);

  std::optional<AlgorithmFinding> falcon;       // Lock 4.
  std::optional<AlgorithmFinding> non_federal;  // Lock 3.
  std::optional<WidthFinding> wrong_width;      // Lock 5.

 private:
  bool examine_text(std::string_view text);
  bool visit_children(json::JsonValue value);
  // The key of the member being examined; nothing for an element or the root.
  std::optional<std::string_view> last_key() const;
  std::string path_text() const;

  // As deep as the document nests, which the reader bounds.
  std::vector<PathStep> steps_;
};

bool LockWalk::visit(json::JsonValue value) {
  if (value.is_string()) return examine_text(value.string());
  return visit_children(value);
}

bool LockWalk::visit_children(json::JsonValue value) {
  std::size_t index = 0;
  for (json::JsonValue element : value.elements()) {
    steps_.push_back(PathStep{.key = {}, .index = index++, .is_element = true});
    if (!visit(element)) return false;
    steps_.pop_back();
  }
  for (const json::JsonMember& member : value.members()) {
    steps_.push_back(PathStep{.key = member.key, .index = 0, .is_element = false});
    if (!visit(member.value)) return false;
    steps_.pop_back();
  }
  return true;
}

std::optional<std::string_view> LockWalk::last_key() const {
  if (steps_.empty() || steps_.back().is_element) return std::nullopt;
  return steps_.back().key;
}

std::string LockWalk::path_text() const {
  std::string path = "$";
  for (const PathStep& step : steps_) {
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

bool LockWalk::examine_text(std::string_view text) {
  std::optional<std::string_view> key = last_key();
  if (!key) return true;  // Only member paths end in a key the locks name.
  if (names_algorithm(*key)) {
    if (text.starts_with(FALCON_PREFIX)) {
      falcon = AlgorithmFinding{std::string(text), path_text()};
      return false;
    }
    // Until a FALCON value turns up this is the first value Lock 3 would report; if one turns
    // up later, Lock 4 is reported instead.
    if (!non_federal && !is_federal_algorithm(text)) {
      non_federal = AlgorithmFinding{std::string(text), path_text()};
    }
  }
  // The width test comes before the hex scan: it is cheaper and most values pass it.
  if (!wrong_width && text.size() != SHA3_384_HEX_LEN && ends_in_hash_key(*key) &&
      is_lower_hex(text)) {
    wrong_width = WidthFinding{path_text(), text.size()};
  }
  return true;
}

std::optional<ProfileMismatch> envelope_set_mismatch(json::JsonValue bundle) {
  std::vector<std::string_view> algorithms =
      collect_envelope_algorithms(elements_of(get_member(bundle, "envelope_signatures")));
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

std::optional<ProfileMismatch> enforce_federal_profile(json::JsonValue bundle) {
  LockWalk walk;
  walk.visit(bundle);

  if (walk.falcon) {
    std::string message = "FALCON algorithm '";
    message.append(walk.falcon->algorithm).append("' found at ").append(walk.falcon->path);
    return ProfileMismatch{std::move(message), FALCON_REMEDIATION};
  }
  if (walk.non_federal) {
    std::string message = "non-Federal algorithm '";
    message.append(walk.non_federal->algorithm).append("' at ").append(walk.non_federal->path);
    return ProfileMismatch{std::move(message), NON_FEDERAL_REMEDIATION};
  }
  if (std::optional<ProfileMismatch> envelope = envelope_set_mismatch(bundle)) return envelope;
  if (walk.wrong_width) {
    return ProfileMismatch{hash_width_message(walk.wrong_width->path, walk.wrong_width->length),
                           HASH_WIDTH_REMEDIATION};
  }
  return std::nullopt;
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
