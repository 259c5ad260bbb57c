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

// Every hash key ends in one of these bytes, so most paths are turned away by their last byte
// alone (a path ending in "]" always is).
constexpr bool may_end_hash_key(char last) {
  return last == 'h' || last == '4' || last == 't';
}
static_assert(std::all_of(FEDERAL_HASH_KEYS.begin(), FEDERAL_HASH_KEYS.end(),
                          [](std::string_view key) { return may_end_hash_key(key.back()); }));

bool ends_in_hash_key(std::string_view path) {
  if (path.empty() || !may_end_hash_key(path.back())) return false;
  return std::any_of(FEDERAL_HASH_KEYS.begin(), FEDERAL_HASH_KEYS.end(),
                     [path](std::string_view key) { return path.ends_with(key); });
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

// One pre-order walk over the document that keeps only the current path and the first
// finding of each path-based lock. The path is copied only when a finding is recorded.
class LockWalk {
 public:
  explicit LockWalk(std::string& path) : path_(path) {}

  // False once a FALCON algorithm is found: it outranks every other finding, so the walk
  // stops there.
  bool visit(json::JsonValue value);

  std::optional<AlgorithmFinding> falcon;       // Lock 4.
  std::optional<AlgorithmFinding> non_federal;  // Lock 3.
  std::optional<WidthFinding> wrong_width;      // Lock 5.

 private:
  bool examine_text(std::string_view text);
  bool visit_children(json::JsonValue value);

  std::string& path_;
};

bool LockWalk::visit(json::JsonValue value) {
  if (value.is_string()) return examine_text(value.string());
  return visit_children(value);
}

bool LockWalk::visit_children(json::JsonValue value) {
  const std::size_t holder_length = path_.size();
  std::size_t index = 0;
  for (json::JsonValue element : value.elements()) {
    char digits[24];
    std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, index++);
    path_.push_back('[');
    path_.append(digits, end.ptr);
    path_.push_back(']');
    if (!visit(element)) return false;
    path_.resize(holder_length);
  }
  for (const json::JsonMember& member : value.members()) {
    path_.push_back('.');
    path_.append(member.key);
    if (!visit(member.value)) return false;
    path_.resize(holder_length);
  }
  return true;
}

bool LockWalk::examine_text(std::string_view text) {
  if (path_.ends_with(ALGORITHM_SUFFIX)) {
    if (text.starts_with(FALCON_PREFIX)) {
      falcon = AlgorithmFinding{std::string(text), path_};
      return false;
    }
    // Until a FALCON value turns up this is the first value Lock 3 would report; if one turns
    // up later, Lock 4 is reported instead.
    if (!non_federal && !is_federal_algorithm(text)) {
      non_federal = AlgorithmFinding{std::string(text), path_};
    }
  }
  // The width test comes before the hex scan: it is cheaper and most values pass it.
  if (!wrong_width && text.size() != SHA3_384_HEX_LEN && ends_in_hash_key(path_) &&
      is_lower_hex(text)) {
    wrong_width = WidthFinding{path_, text.size()};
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
  std::string path_buffer;
  return enforce_federal_profile(bundle, path_buffer);
}

std::optional<ProfileMismatch> enforce_federal_profile(json::JsonValue bundle,
                                                       std::string& path_buffer) {
  path_buffer.clear();
  path_buffer.push_back('$');
  LockWalk walk(path_buffer);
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
