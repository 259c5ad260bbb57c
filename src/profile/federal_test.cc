#include "profile/federal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "evaluation/control_test_support.h"

namespace k4z {
namespace {

// The advice texts are spelt out again because the profile keeps its own in an unnamed namespace.
// A change of wording there has to be repeated here; only the joined text counts, not where the
// literals are split.
constexpr std::string_view FALCON_FIX =
    "Federal profile is CNSA 2.0 aligned and forbids FALCON. Re-issue every signature using FIPS "
    "204 (ML-DSA-65) or FIPS 205 (SLH-DSA-SHA2-128f). If you need FALCON, select the Commercial "
    "or High Assurance profile instead.";
constexpr std::string_view ALLOW_LIST_FIX =
    "Federal profile permits only ML-DSA-65 (FIPS 204 Level 3) and SLH-DSA-SHA2-128f (FIPS 205). "
    "Re-issue this signature using one of those algorithms.";
// Expected when no envelope signature has a string under `algorithm`. As soon as one has, a
// required algorithm that is absent brings the next text instead.
constexpr std::string_view NO_ENVELOPE_FIX =
    "Federal bundles must carry an outer envelope co-signed by both ML-DSA-65 (lattice) and "
    "SLH-DSA-SHA2-128f (hash-based). Algorithm diversity protects against single-family "
    "compromise.";
constexpr std::string_view ENVELOPE_ALGORITHM_FIX =
    "Federal envelope MUST be co-signed by both ML-DSA-65 AND SLH-DSA-SHA2-128f. Add the missing "
    "envelope signature and re-publish the bundle.";
constexpr std::string_view WIDTH_FIX =
    "Re-hash all canonical surfaces using SHA3-384 (k4z-canonical-json::HashProfile::Sha3_384). A "
    "64-char hex value indicates SHA3-256 (Commercial profile); Federal profile requires 96-char "
    "SHA3-384.";

// A complete envelope, as the first member of a bundle.
#define ENVELOPE \
  R"("envelope_signatures":[{"algorithm":"ML-DSA-65"},{"algorithm":"SLH-DSA-SHA2-128f"}])"
// Macros rather than constants, so that the preprocessor can join them to the neighbouring
// literals in the tables. The digits must stay lower case: one capital would exempt the text from
// Lock 5.
#define HEX64 "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
// 64 digits and 32 more, the one width Lock 5 accepts. A row that appends "0" to it therefore gets
// 97, a width just one over.
#define HEX96 HEX64 "0123456789abcdef0123456789abcdef"

// The views point into string literals, so a row owns nothing. `remediation` is left empty and is
// not compared when `message` is nothing.
struct FederalCase {
  std::string_view bundle;
  std::optional<std::string_view> message;  // Nothing when every lock holds.
  std::string_view remediation;
};

// Most rows carry the complete envelope so that Lock 1 stays silent and the lock under test
// decides. Where a row breaks several locks, the expected message shows the rank: with a 64-digit
// hash first and FALCON-512 after it, the FALCON value is reported.
constexpr FederalCase FEDERAL_CASES[] = {
    {"{" ENVELOPE "}", std::nullopt, ""},
    {"{" ENVELOPE R"(,"decisions":[{"model_fingerprint":{"weights_hash":")" HEX96 R"("}}]})",
     std::nullopt, ""},

    // Lock 4 outranks every other lock, wherever its value stands.
    {R"({"envelope_signatures":[{"algorithm":"FALCON-512"}]})",
     "FALCON algorithm 'FALCON-512' found at $.envelope_signatures[0].algorithm", FALCON_FIX},
    {R"({"weights_hash":")" HEX64 R"(","envelope_signatures":[{"algorithm":"FALCON-512"}]})",
     "FALCON algorithm 'FALCON-512' found at $.envelope_signatures[0].algorithm", FALCON_FIX},
    {R"({"a":{"algorithm":"RSA"},)" ENVELOPE R"(,"b":[{"algorithm":"FALCON-1024"},
        {"algorithm":"FALCON-512"}]})",
     "FALCON algorithm 'FALCON-1024' found at $.b[0].algorithm", FALCON_FIX},

    // Lock 3: case-sensitive prefix, exact allow-list, first in pre-order and key order.
    {"{" ENVELOPE R"(,"x":{"algorithm":"falcon-512"}})",
     "non-Federal algorithm 'falcon-512' at $.x.algorithm", ALLOW_LIST_FIX},
    {R"({"envelope_signatures":[{"algorithm":"RSA-4096"}]})",
     "non-Federal algorithm 'RSA-4096' at $.envelope_signatures[0].algorithm", ALLOW_LIST_FIX},
    {"{" ENVELOPE
     R"(,"b":{"inner":{"algorithm":"ml-dsa-65"}},"algorithm":"ECDSA","a":{"algorithm":"RSA"}})",
     "non-Federal algorithm 'ml-dsa-65' at $.b.inner.algorithm", ALLOW_LIST_FIX},
    {"{" ENVELOPE
     R"(,"decisions":[{"algorithm":"ML-DSA-65"},{"z":[0,{"algorithm":"ML-DSA-65 "}]}]})",
     "non-Federal algorithm 'ML-DSA-65 ' at $.decisions[1].z[1].algorithm", ALLOW_LIST_FIX},
    // Keys stand in the path as decoded, with nothing marked.
    {"{" ENVELOPE R"(,"a.algorithm":"RSA"})", "non-Federal algorithm 'RSA' at $.a.algorithm",
     ALLOW_LIST_FIX},
    {"{" ENVELOPE R"(,"k":{"al\u0067orithm":"RSA"}})",
     "non-Federal algorithm 'RSA' at $.k.algorithm", ALLOW_LIST_FIX},
    // Not ".algorithm" texts: other endings, non-strings, array elements.
    {"{" ENVELOPE
     R"(,"signature_algorithm":"RSA","s":{"signature_algorithm":"FALCON-512"},"algorithm":5,
        "t":{"algorithm":["RSA"]},"u":{"algorithm":null},"algorithms":"RSA"})",
     std::nullopt, ""},

    // Lock 1.
    {R"({})", "envelope_signatures is missing or empty", NO_ENVELOPE_FIX},
    {R"({"envelope_signatures":[]})", "envelope_signatures is missing or empty", NO_ENVELOPE_FIX},
    {R"({"envelope_signatures":{"algorithm":"ML-DSA-65"}})",
     "envelope_signatures is missing or empty", NO_ENVELOPE_FIX},
    {R"({"envelope_signatures":[{"algorithm":7},"ML-DSA-65",{"alg":"ML-DSA-65"},{"algorithm":[]}]})",
     "envelope_signatures is missing or empty", NO_ENVELOPE_FIX},
    {R"({"envelope_signatures":[{"algorithm":"SLH-DSA-SHA2-128f"}]})",
     "envelope signature set missing required algorithm 'ML-DSA-65'", ENVELOPE_ALGORITHM_FIX},
    {R"({"envelope_signatures":[{"algorithm":"ML-DSA-65"},{"algorithm":"ML-DSA-65"}],
         "decisions":[{"algorithm":"SLH-DSA-SHA2-128f"}]})",
     "envelope signature set missing required algorithm 'SLH-DSA-SHA2-128f'",
     ENVELOPE_ALGORITHM_FIX},
    // Lock 1 before Lock 5.
    {R"({"weights_hash":")" HEX64 R"(","envelope_signatures":[{"algorithm":"ML-DSA-65"}]})",
     "envelope signature set missing required algorithm 'SLH-DSA-SHA2-128f'",
     ENVELOPE_ALGORITHM_FIX},

    // Lock 5.
    {"{" ENVELOPE R"(,"decisions":[{"model_fingerprint":{"weights_hash":")" HEX64 R"("}}]})",
     "hash hex at $.decisions[0].model_fingerprint.weights_hash is 64 chars; Federal requires 96 "
     "(SHA3-384)",
     WIDTH_FIX},
    {"{" ENVELOPE R"(,"my_weights_hash":"abc"})",
     "hash hex at $.my_weights_hash is 3 chars; Federal requires 96 (SHA3-384)", WIDTH_FIX},
    {"{" ENVELOPE R"(,"h":{"policy_hash":")" HEX96 R"(0"}})",
     "hash hex at $.h.policy_hash is 97 chars; Federal requires 96 (SHA3-384)", WIDTH_FIX},
    {"{" ENVELOPE
     R"(,"b":{"policy_hash":"ab","x":{"weights_hash":"cd"}},"a":{"weights_hash":"ef"}})",
     "hash hex at $.b.policy_hash is 2 chars; Federal requires 96 (SHA3-384)", WIDTH_FIX},
    // Exempt: not lower-case hex, empty, not a string, or an array element.
    {"{" ENVELOPE
     R"(,"weights_hash":"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF",
        "a":{"weights_hash":""},"b":{"weights_hash":"sha3-384:)" HEX64 R"("},
        "c":{"weights_hash":"ab cd"},"d":{"weights_hash":"\u00e9ab"},"e":{"weights_hash":12},
        "f":{"weights_hash":{"value":"ab"}},"stage_hash":["ab","cd"],"weights_hash_x":"ab"})",
     std::nullopt, ""},
};

TEST(FederalProfile, ReportsTheFirstViolationInLockOrder) {
  for (const FederalCase& c : FEDERAL_CASES) {
    SCOPED_TRACE(c.bundle);
    std::optional<json::JsonDocument> document = parse_fixture(c.bundle);
    if (!document) continue;
    std::optional<ProfileMismatch> mismatch = enforce_federal_profile(document->root());
    // Whether there is a mismatch is compared first, and a difference ends the test, because the
    // lines below dereference both optionals.
    ASSERT_EQ(mismatch.has_value(), c.message.has_value());
    if (!mismatch) continue;
    EXPECT_EQ(mismatch->message, *c.message);
    EXPECT_EQ(mismatch->remediation, c.remediation);
  }
}

// The ten path endings whose lower-case hex texts must be 96 characters long.
constexpr auto& HASH_KEYS = test_support::FEDERAL_HASH_KEYS_SPELT_OUT;

// A complete envelope and one member `key` holding two hex digits, inside an object.
std::optional<ProfileMismatch> mismatch_for_short_hash_under(std::string_view key) {
  // The complete envelope satisfies Lock 1, and no value here breaks Locks 4 or 3, so only the
  // width lock can speak. "0a" is lower-case hex of length 2, hence a finding exactly when the key
  // has a hash ending. The key is pasted in as it stands, so it must need no JSON escaping.
  std::string bundle = "{" ENVELOPE R"(,"x":{")";
  bundle.append(key).append(R"(":"0a"}})");
  std::optional<json::JsonDocument> document = parse_fixture(bundle);
  if (!document) return std::nullopt;
  return enforce_federal_profile(document->root());
}

TEST(FederalProfile, ExaminesEveryHashKey) {
  for (std::string_view key : HASH_KEYS) {
    SCOPED_TRACE(key);
    std::optional<ProfileMismatch> mismatch = mismatch_for_short_hash_under(key);
    ASSERT_TRUE(mismatch);
    // The key sits inside object `x`, so the message also proves that the path keeps the outer
    // step.
    EXPECT_EQ(mismatch->message, "hash hex at $.x." + std::string(key) +
                                     " is 2 chars; Federal requires 96 (SHA3-384)");
    EXPECT_EQ(mismatch->remediation, WIDTH_FIX);
  }
}

// Endings close to a hash key, each a key shortened, extended or spelt differently.
constexpr std::string_view NOT_HASH_KEYS[] = {
    "hash",           "_hash",           "input_hash",           "endpoint_hash",
    "weights_hashes", "weights-hash",    "Weights_hash",         "stage_hash_",
    "answer_hash",    "key_fingerprint", "bundle_hash_sha3_256", "sha3_384",
    "fingerprint",    "publisher_key",   "corpus_hash",          "state_hash",
};

// The near misses fail at different points. "stage_hash_" is turned away by its last byte, while
// "input_hash" and "fingerprint" pass that quick test and fail only because a hash key must match
// in full, not just by its own tail.
TEST(FederalProfile, ExaminesNoOtherEnding) {
  for (std::string_view key : NOT_HASH_KEYS) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(mismatch_for_short_hash_under(key));
  }
}

// Here the root is the signature array itself. The number, the bare string and the empty object
// are passed over, and the second "b" is kept: the result is a list in element order, not a set.
TEST(FederalProfile, CollectsEnvelopeAlgorithmTextsInOrder) {
  std::optional<json::JsonDocument> document = parse_fixture(
      R"([{"algorithm":"b"},{"algorithm":1},"a",{"algorithm":"a"},{},{"algorithm":"b"}])");
  ASSERT_TRUE(document);
  EXPECT_EQ(collect_envelope_algorithms(document->root().elements()),
            (std::vector<std::string_view>{"b", "a", "b"}));
}

// As deep as the reader allows, with long keys and many leaves on every level.
TEST(FederalProfile, WalksDeepWideDocumentToTheFirstFinding) {
  constexpr int DEPTH = json::MAX_DEPTH;
  constexpr std::size_t KEY_LENGTH = 200;
  constexpr int LEAVES_PER_LEVEL = 30;
  // Pads with 'k' between number and ending to exactly KEY_LENGTH: number 7 with "stage_hash"
  // gives 1 + 189 + 10 = 200. Number and ending together must not exceed that length, or the
  // unsigned subtraction wraps.
  auto long_key = [](int number, std::string_view ending) {
    std::string key = std::to_string(number);
    key.append(KEY_LENGTH - key.size() - ending.size(), 'k').append(ending);
    return key;
  };
  std::string text = "{" ENVELOPE;
  std::string deepest_path = "$";
  for (int level = 1; level <= DEPTH; ++level) {
    // Level 1 was opened above with the envelope as its first member. Deeper levels get a dummy
    // first member, so that everything appended afterwards can begin with a comma.
    if (level > 1) text += "{\"first\":0";
    // Every leaf comes close to a finding without being one: an allowed algorithm, a hash of the
    // right width, and a short hash exempt for its capitals. A walk that misjudged any of them
    // would report a shallower path.
    for (int leaf = 0; leaf < LEAVES_PER_LEVEL; ++leaf) {
      text += ",\"" + long_key(leaf, ".algorithm") + "\":\"ML-DSA-65\"";
      text += ",\"" + long_key(leaf, "stage_hash") + "\":\"" HEX96 "\"";
      text += ",\"" + long_key(leaf, "weights_hash") + "\":\"ABCDEF\"";
    }
    // The child comes after the leaves of its level, so the walk has to pass all of those before
    // going down. Only the last child has a hash ending, and `deepest_path` grows in step with the
    // text.
    std::string child = long_key(level, level == DEPTH ? "weights_hash" : "child");
    deepest_path += "." + child;
    text += ",\"" + child + "\":";
  }
  // The 64-digit value of the last child is the sole violation; then one brace closes each level.
  text += "\"" HEX64 "\"" + std::string(DEPTH, '}');

  std::optional<json::JsonDocument> document = parse_fixture(text);
  ASSERT_TRUE(document);
  std::optional<ProfileMismatch> mismatch = enforce_federal_profile(document->root());
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->message,
            "hash hex at " + deepest_path + " is 64 chars; Federal requires 96 (SHA3-384)");
}

// The locks as rules over the list of every value with its path, built whole. It takes
// nothing from the profile's code, not even its constants, so that a wrong entry there shows
// up as a disagreement; the profile must agree with it on every document.
std::optional<std::string> reference_mismatch(json::JsonValue bundle) {
  // Each value is entered before its children, which gives the same pre-order as the profile's
  // walk. The first match in a pass over this list is therefore the one to report.
  std::vector<std::pair<std::string, json::JsonValue>> entries;
  // A lambda cannot name itself, so it receives itself as `self`. The return type is written out
  // because the body calls itself before one could be deduced.
  auto collect = [&entries](auto& self, json::JsonValue value, std::string path) -> void {
    entries.emplace_back(path, value);
    std::size_t index = 0;
    for (json::JsonValue element : value.elements()) {
      self(self, element, path + "[" + std::to_string(index++) + "]");
    }
    for (const json::JsonMember& member : value.members()) {
      self(self, member.value, path + "." + std::string(member.key));
    }
  };
  collect(collect, bundle, "$");

  // Each lock gets its own pass over the whole list, and that alone produces the rank: an RSA
  // value early in the document still loses to a FALCON value near its end.
  for (const auto& [path, value] : entries) {
    // The leading dot is what matters. A member "x.algorithm" matches, as does a plain "algorithm"
    // after its step's dot, while "signature_algorithm" and array elements do not.
    if (path.ends_with(".algorithm") && value.is_string() &&
        value.string().starts_with("FALCON-")) {
      return "FALCON algorithm '" + std::string(value.string()) + "' found at " + path;
    }
  }
  for (const auto& [path, value] : entries) {
    if (path.ends_with(".algorithm") && value.is_string() && value.string() != "ML-DSA-65" &&
        value.string() != "SLH-DSA-SHA2-128f") {
      return "non-Federal algorithm '" + std::string(value.string()) + "' at " + path;
    }
  }

  // Only direct elements of `envelope_signatures` count. An allowed algorithm elsewhere, such as
  // under `decisions`, does not help to complete the set.
  std::vector<std::string_view> envelope;
  if (std::optional<json::JsonValue> signatures = bundle.find("envelope_signatures")) {
    for (json::JsonValue signature : signatures->elements()) {
      std::optional<json::JsonValue> algorithm = signature.find("algorithm");
      if (algorithm && algorithm->is_string()) envelope.push_back(algorithm->string());
    }
  }
  if (envelope.empty()) return "envelope_signatures is missing or empty";
  // Any other algorithm text in the envelope was already returned by the pass above, so a
  // non-empty list holds at least one of these two, and at most one can be missing.
  for (std::string_view required : {"ML-DSA-65", "SLH-DSA-SHA2-128f"}) {
    if (std::find(envelope.begin(), envelope.end(), required) == envelope.end()) {
      return "envelope signature set missing required algorithm '" + std::string(required) + "'";
    }
  }

  for (const auto& [path, value] : entries) {
    if (!value.is_string()) continue;
    std::string_view text = value.string();
    // The empty text needs its own test, since `find_first_not_of` finds no wrong character in it
    // and would let it through as hex of length 0.
    if (text.empty() || text.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
      continue;
    }
    // The key is compared with the end of the whole path, where the profile looks at the last key
    // alone. Both give the same answer because no hash key contains a step separator.
    for (std::string_view key : HASH_KEYS) {
      if (path.ends_with(key) && text.size() != 96) {
        return "hash hex at " + path + " is " + std::to_string(text.size()) +
               " chars; Federal requires 96 (SHA3-384)";
      }
    }
  }
  return std::nullopt;
}

// Small documents built from the names and values the locks care about, from a fixed seed.
class DocumentGenerator {
 public:
  // One draw in eight leaves the envelope out, one puts an arbitrary value there, and the other
  // six use the complete one, so that most bundles get past Lock 1. `decisions` is always last,
  // hence no trailing comma.
  std::string bundle() {
    std::string text = "{";
    switch (pick(8)) {
      case 0: break;
      case 1: text += R"("envelope_signatures":)" + value(1) + ","; break;
      default: text += ENVELOPE ",";
    }
    text += R"("decisions":)" + value(0) + "}";
    return text;
  }

 private:
  // A linear congruential step that wraps at 64 bits. The result is taken from the upper bits
  // because the low bits of such a generator repeat after short periods. `n` must not be zero.
  std::size_t pick(std::size_t n) {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::size_t>(state_ >> 33) % n;
  }

  std::string one_of(std::span<const std::string_view> texts) {
    return std::string(texts[pick(texts.size())]);
  }

  // Mostly allowed algorithms, so that later locks are reached too.
  std::string algorithm() {
    // Entries bring their own JSON quotes, so 7 goes in as a number that the locks ignore.
    // Repetition sets the odds: five of the nine are allowed.
    static constexpr std::string_view ALGORITHMS[] = {R"("ML-DSA-65")",
                                                      R"("SLH-DSA-SHA2-128f")",
                                                      R"("ML-DSA-65")",
                                                      R"("SLH-DSA-SHA2-128f")",
                                                      R"("ML-DSA-65")",
                                                      R"("FALCON-512")",
                                                      R"("RSA")",
                                                      R"("falcon-1")",
                                                      "7"};
    return one_of(ALGORITHMS);
  }

  std::string hash() {
    // Under a hash key three of the nine break Lock 5: the 64 digits, the 97 and "ab". The empty
    // text, the capitals and null are exempt.
    static constexpr std::string_view HASHES[] = {
        "\"" HEX96 "\"", "\"" HEX96 "\"", "\"" HEX96 "\"", "\"" HEX64 "\"", "\"" HEX96 "0\"",
        R"("ab")",       R"("")",         R"("ABCD")",     "null"};
    return one_of(HASHES);
  }

  // `key` is the key of the nearest enclosing member, handed down through arrays too. An array
  // under a hash key thus fills with hash texts that must stay unreported, since their paths end
  // in an index.
  std::string value(int depth, std::string_view key = "") {
    // A third of the members take one of the ten hash keys.
    static constexpr std::string_view KEYS[] = {
        "algorithm", "x.algorithm",    "signature_algorithm", "my_policy_hash", "state_hash", "a",
        "b",         "a.weights_hash", "weights_hash.",       "x[0]",           "algorithm]", ""};
    // 0 makes a scalar, 1 an array, 2 an object. From depth 4 on only scalars are made, which ends
    // the recursion; at depth 0 the next line replaces the draw so that the root is a container.
    std::size_t kind = depth >= 4 ? 0 : pick(3);
    if (depth == 0) kind = 1 + pick(2);
    if (kind == 0) {
      if (key.ends_with("algorithm")) return algorithm();
      if (key.ends_with("hash") || key.ends_with("fingerprint") || key.ends_with("384")) {
        return hash();
      }
      // Keys with no telling ending, such as "x[0]" or "weights_hash.", get either sort of text,
      // so a lock that matched too loosely would be noticed.
      return pick(2) == 0 ? algorithm() : hash();
    }
    std::size_t count = pick(4);
    std::string text = kind == 1 ? "[" : "{";
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) text += ",";
      std::string_view member_key = key;
      // Keys are drawn independently, so an object may repeat one. Both sides judge the same
      // parsed tree and so still see the same values.
      if (kind == 2) {
        member_key =
            pick(3) == 0 ? HASH_KEYS[pick(std::size(HASH_KEYS))] : KEYS[pick(std::size(KEYS))];
      }
      if (kind == 2) text.append("\"").append(member_key).append("\":");
      text += value(depth + 1, member_key);
    }
    return text + (kind == 1 ? "]" : "}");
  }

  // The fixed start makes every run produce the same documents. Adding or reordering a draw
  // changes all that follow.
  std::uint64_t state_ = 42;
};

TEST(FederalProfile, AgreesWithTheWholePathListOnGeneratedDocuments) {
  // One generator serves all rounds, because its state has to carry over; a fresh one would repeat
  // the first document.
  DocumentGenerator generator;
  int violations = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = generator.bundle();
    SCOPED_TRACE(text);
    std::optional<json::JsonDocument> document = parse_fixture(text);
    ASSERT_TRUE(document);
    std::optional<ProfileMismatch> mismatch = enforce_federal_profile(document->root());
    std::optional<std::string> expected = reference_mismatch(document->root());
    // Wrapping the message in an optional compares presence and wording at once. The remediation
    // is left to the table, as the reference returns only messages.
    ASSERT_EQ(mismatch ? std::optional<std::string>(mismatch->message) : std::nullopt, expected);
    violations += mismatch.has_value();
  }
  // Agreement means little if all documents pass or all fail, so both outcomes must occur. A
  // change to the generator's odds has to keep it that way.
  EXPECT_GT(violations, 0);
  EXPECT_LT(violations, 3000);
}

// The path-based findings as the run uses them: when a FALCON value is found, nothing else is
// reported, so the other two are not compared.
std::string described(const LockFindings& found) {
  if (found.falcon) return "falcon " + found.falcon->algorithm + " " + found.falcon->path.text();
  std::string text = "non-federal ";
  if (found.non_federal)
    text += found.non_federal->algorithm + " " + found.non_federal->path.text();
  text += " width ";
  if (found.wrong_width) {
    text += std::to_string(found.wrong_width->length) + " " + found.wrong_width->path.text();
  }
  return text;
}

// Read sets the streaming walk is heard through: nothing built (every value is skipped), the
// whole tree built, and a mix of both.
constexpr json::ReadSet NOTHING_BUILT = {};
constexpr json::ReadMember SOME_MEMBERS[] = {{"a", nullptr}, {"l", &NOTHING_BUILT}};
constexpr json::ReadSet SOME_BUILT = {
    .members = SOME_MEMBERS, .leading_elements = 1, .elements = &NOTHING_BUILT};

LockFindings streamed(std::string_view text, const json::ReadSet* set) {
  LocksWhileReading locks;
  json::ParseOptions options;
  options.read_set = set;
  options.member_texts = &locks;
  json::ParseResult parsed = json::parse_json(text, options);
  EXPECT_TRUE(parsed.document) << parsed.error.to_string();
  return locks.findings();
}

void expect_streamed_as_walked(std::string_view text) {
  SCOPED_TRACE(text);
  std::optional<json::JsonDocument> document = parse_fixture(text);
  ASSERT_TRUE(document);
  const std::string walked = described(find_path_locks(document->root()));
  for (const json::ReadSet* set :
       {&NOTHING_BUILT, &SOME_BUILT, static_cast<const json::ReadSet*>(nullptr)}) {
    EXPECT_EQ(described(streamed(text, set)), walked);
  }
}

// A repeated key keeps its first position and its last value: what stood in an earlier value
// is not reported, and the member's rank is that of the key's first occurrence.
TEST(FederalProfile, FindsAsTheTreeWalkDoesThroughRepeatedKeys) {
  const std::string_view cases[] = {
      R"({"a":{"algorithm":"RSA"},"a":{"algorithm":"DSA"}})",
      R"({"a":{"algorithm":"RSA"},"b":{"algorithm":"DSA"},"a":{"algorithm":"ECDSA"}})",
      R"({"a":{"algorithm":"RSA"},"b":{"algorithm":"DSA"},"a":{"x":1}})",
      R"({"a":1,"b":{"algorithm":"DSA"},"a":{"algorithm":"ECDSA"}})",
      R"({"a":{"algorithm":"FALCON-1"},"b":{"algorithm":"FALCON-2"},"a":0})",
      R"({"algorithm":"RSA","algorithm":"ML-DSA-65","b":{"algorithm":"DSA"}})",
      R"({"x":[{"a":0},{"a":{"weights_hash":"ab"},"a":{"weights_hash":"abc"}}]})",
      R"({"x":[0,{"k":[{"algorithm":"RSA"}],"k":[1,{"algorithm":"DSA"}]}],"y":{"algorithm":"E"}})",
      R"({"o":{"a":{"b":{"stage_hash":"ab"}},"c":{"stage_hash":"abc"},"a":{"b":[]}}})",
      R"({"o":{"a":{"a":{"policy_hash":"a"},"a":{"policy_hash":"ab"}},"a":{"a":{"policy_hash":"abc"},"a":{"policy_hash":"abcd"}}}})",
      R"({"x" : [1, {"m" : {"algorithm" : "RSA"}, "n" : {"algorithm" : "DSA"}, "m" : 2}]})",
      R"({"a\u0062":{"algorithm":"RSA"},"c":{"algorithm":"DSA"},"ab":{"algorithm":"E"}})",
      // An array that held a finding and closed outranks nothing after it.
      R"({"a":[{"algorithm":"RSA"},{"policy_hash":"a"}],"b":{"algorithm":"DSA"},"a":0})",
      R"({"o":{"a":[[{"algorithm":"RSA"}],[{"x":{"policy_hash":"a"}}]],"a":[],"b":[{"algorithm":"DSA"}]}})",
  };
  for (std::string_view text : cases) expect_streamed_as_walked(text);
  // Past the keys compared as they come: a large object's repetitions are found as it closes.
  std::string large = R"({"k":{"algorithm":"RSA"})";
  for (int i = 0; i < 40; ++i)
    large +=
        ",\"m" + std::to_string(i) + "\":{\"weights_hash\":\"a" + std::string(i % 3, 'b') + "\"}";
  expect_streamed_as_walked(large + R"(,"k":{"algorithm":"DSA"},"m3":0})");
  expect_streamed_as_walked(large + R"(,"k":{"algorithm":"DSA"},"m0":0,"k":1})");
  // The first finding's key repeats after it, past the keys compared as they come, plainly or
  // escaped: the finding goes, and the next one stands.
  expect_streamed_as_walked(large + R"(,"k":0})");
  expect_streamed_as_walked(large + R"(,"\u006b":0,"m1":0})");
  expect_streamed_as_walked(large + R"(,"\u006b":{"algorithm":"DSA"},"k":[{"algorithm":"E"}]})");
  // A key first met among the first sixteen members, repeated on both sides of them.
  std::string across = R"({"a":{"algorithm":"RSA"})";
  for (int i = 1; i < 15; ++i) across += ",\"n" + std::to_string(i) + "\":0";
  across += R"(,"e\u0064ge":{"algorithm":"E1"},"edge":{"stage_hash":"ab"},"a":1)";
  expect_streamed_as_walked(across + "}");
  expect_streamed_as_walked(across + R"(,"edge":{"algorithm":"E2"},"\u0065dge":0})");
}

// Members "nFROM":0 up to "nTO":0 exclusive, each followed by a comma; "n" + `spelt` replaces
// the key of member `at` ("\u006e" spells n with an escape).
std::string members(int from, int to, int at = -1, std::string_view spelt = "") {
  std::string text;
  for (int i = from; i < to; ++i) {
    text += i == at ? "\"" + std::string(spelt) + "\":0," : "\"n" + std::to_string(i) + "\":0,";
  }
  return text;
}

// A large object is told of nothing until a string it holds is: then its keys so far are read
// again, so that a member whose key first stood among them ranks there, among the pairwise
// ones, past them, escaped, behind values that hold every kind of byte, and in two objects
// that become active by one string.
TEST(FederalProfile, FindsAsTheTreeWalkDoesWhereAnObjectBecomesActiveLate) {
  const std::string tricky =
      R"("w":[0,{},[],"]}\"\\{[",{"x":[1.5e3,true,null,"\u005d"]}],"\u006e17":{"a":"}"},)";
  const std::string cases[] = {
      // The late member's key first stood among the pairwise ones, or past them.
      "{\"z\":0," + members(1, 20) + R"("b":{"algorithm":"DSA"},"z":{"algorithm":"RSA"}})",
      "{" + members(0, 25, 18, "z") + R"("b":{"algorithm":"DSA"},"z":{"algorithm":"RSA"}})",
      "{" + members(0, 25, 18, "z") +
          R"("b":{"x":0},"z":{"algorithm":"RSA"},"n20":{"algorithm":"DSA"}})",
      "{" + members(0, 25, 22, "z") +
          R"("b":{"x":0},"z":{"algorithm":"RSA"},"n20":{"algorithm":"DSA"}})",
      "{" + members(0, 25, 18, "\\u007a") + R"("z":{"algorithm":"RSA"},"n20":{"algorithm":"DSA"}})",
      "{" + members(0, 17) + tricky + members(18, 25, 23, "z") +
          R"("z":{"algorithm":"RSA"},"n5":{"algorithm":"DSA"},"n17":{"algorithm":"E"}})",
      "{" + members(0, 17) + tricky + members(18, 25, 23, "z") +
          R"("z":{"algorithm":"RSA"},"\u006e17":{"algorithm":"E"},"n21":{"algorithm":"DSA"}})",
      // Repeated after the object became active: the earlier finding goes.
      "{" + members(0, 25, 18, "b") + R"("b":{"algorithm":"DSA"},"c":{"algorithm":"E"},"b":1})",
      "{" + members(0, 25, 18, "b") + R"("b":{"algorithm":"DSA"},"c":{"algorithm":"E"},"n3":1})",
      // Two objects, each ranking by a key that first stood past its pairwise members.
      "{" + members(0, 25, 18, "o") + R"("o":{)" + members(0, 25, 19, "z") +
          R"("z":{"algorithm":"RSA"},"n20":{"algorithm":"DSA"}},"n20":{"algorithm":"E"}})",
      "{" + members(0, 25, 21, "o") + R"("o":{)" + members(0, 25, 21, "z") +
          R"("z":{"algorithm":"RSA"},"n20":{"algorithm":"DSA"}},"n20":{"algorithm":"E"}})",
      R"({"l":[0,{)" + members(0, 25, 18, "o") + R"("o":[{)" + members(0, 25, 19, "z") +
          R"("z":{"weights_hash":"ab"},"n20":{"stage_hash":"a"}}],"n20":{"policy_hash":"b"}}]})",
  };
  for (const std::string& text : cases) expect_streamed_as_walked(text);
}

// A candidate is kept as a place in the text while its key lies within REACH bytes of the key
// of the member above, and its path is read again from those bytes when it can go no further:
// the distance is swept across REACH by a padding member, with what that reading must step
// over on the way (elements to count, strings that hold brackets, quotes and backslashes,
// escaped keys, empty containers, numbers, blanks of every kind), and with the first finding
// replaced so that a later one, read again, wins.
TEST(FederalProfile, FindsAsTheTreeWalkDoesWhereAPathIsReadAgain) {
  const std::string_view middles[] = {
      R"("w": [0, {}, [], "]}\"\\", {"x": [1.5e3, true, null]}, {"algorithm": "RSA"}])",
      R"("\u0077": {"l": [], "\u0061lg": "x", "algorithm": "RSA"})",
      "\"w\"\t:\r\n[ {\"algorithm\" :\n\"RSA\"} ]",
      R"("algorithm": "R\u0053A")",
      R"("w": {"stage_hash": "abc", "algorithm": "FALCON-1"})",
  };
  for (std::string_view middle : middles) {
    for (std::size_t pad = 0; pad < LocksWhileReading::REACH + 8; ++pad) {
      const std::string member =
          R"({"p": ")" + std::string(pad, 'q') + R"(", )" + std::string(middle) + "}";
      expect_streamed_as_walked(R"({"o": {"m": )" + member + "}}");
      expect_streamed_as_walked(R"({"o": {"a": {"algorithm": "E"}, "m": )" + member +
                                R"(, "a": 0}, "n": [)" + member + "]}");
      expect_streamed_as_walked(R"({"o": [{"a": 0}, {"m": [[)" + member + "]]}]}");
    }
  }
}

void expect_streamed_as_walked_through_sweeps(const std::string& text) {
  SCOPED_TRACE(text.substr(0, 200));
  std::optional<json::JsonDocument> document = parse_fixture(text);
  ASSERT_TRUE(document);
  const std::string walked = described(find_path_locks(document->root()));
  EXPECT_EQ(described(streamed(text, &NOTHING_BUILT)), walked);
  EXPECT_EQ(described(streamed(text, nullptr)), walked);
}

// Floods of members that each hold a finding, large enough that what the walk keeps is swept
// many times over while the flood is open: keys repeating among a few (some escaped), findings
// deep in arrays, the first findings replaced at the end, and all keys distinct.
TEST(FederalProfile, FindsAsTheTreeWalkDoesThroughFloodsItSweeps) {
  struct Flood {
    std::size_t members;
    std::size_t keys;
    bool escaped;
    bool nested;
    std::size_t replaced;  // Of the first keys, given again at the end without a finding.
  };
  const Flood floods[] = {{60000, 1000, false, false, 0},
                          {60000, 1000, true, false, 999},
                          {40000, 700, false, true, 699},
                          {40000, 40000, false, false, 20000},
                          {40000, 40000, true, true, 39999}};
  for (const Flood& flood : floods) {
    std::string text = R"({"before":{"algorithm":"ML-DSA-65"},"flood":{)";
    for (std::size_t i = 0; i < flood.members; ++i) {
      const std::size_t key = (i * 7919) % flood.keys;
      text += i == 0 ? "\"" : ", \"";
      text += flood.escaped && i % 2 ? "\\u006b" : "k";
      text += std::to_string(key) + "\": ";
      const std::string finding = R"({"algorithm": "X)" + std::to_string(i) +
                                  R"(", "weights_hash": ")" + std::string(1 + i % 7, 'a') + "\"}";
      text += flood.nested ? R"({"l": [0, {"m": [)" + finding + "]}]}" : finding;
    }
    for (std::size_t key = 0; key < flood.replaced; ++key) {
      text += ", \"k" + std::to_string(key) + "\": 0";
    }
    text += R"(}, "after": {"algorithm": "LAST"}})";
    expect_streamed_as_walked_through_sweeps(text);
  }
  // What an early finding's path holds (an escaped key, an element's index), and a finding an
  // array holds from its first element, outlive the sweeps that the flood after them brings.
  std::string widths;
  for (std::size_t i = 0; i < 60000; ++i) {
    widths += ", \"k" + std::to_string(1 + i % 999) + R"(": {"weights_hash": "ab"})";
  }
  expect_streamed_as_walked_through_sweeps(
      R"({"flood": {"\u006b0": {"l": [0, {"algorithm": "FIRST"}]})" + widths + "}}");
  expect_streamed_as_walked_through_sweeps(R"({"flood": [{"algorithm": "FIRST"}, {"k0": 0)" +
                                           widths + "}]}");
}

// Random documents whose objects draw their keys from a few, so that most repeat one: at any
// depth, with findings before, after and inside replaced values, with compact and spaced
// separators, in objects compared pairwise and in larger ones.
class RepeatingDocuments {
 public:
  explicit RepeatingDocuments(std::uint64_t seed) : state_(seed) {}

  std::string document() {
    spaced_ = pick(2) == 0;
    return object(0);
  }

 private:
  std::size_t pick(std::size_t n) {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::size_t>(state_ >> 33) % n;
  }
  std::string separator(char c) { return spaced_ ? std::string(1, c) + " " : std::string(1, c); }

  std::string scalar(std::string_view key) {
    const std::string serial = std::to_string(++serial_);
    if (key.ends_with("algorithm")) {
      switch (pick(4)) {
        case 0: return "\"FALCON-" + serial + "\"";
        case 1: return "\"ML-DSA-65\"";
        default: return "\"RSA-" + serial + "\"";
      }
    }
    if (key.ends_with("hash")) {
      return pick(4) == 0 ? "\"" HEX96 "\"" : "\"" + std::string(1 + serial_ % 50, 'a') + "\"";
    }
    return pick(2) == 0 ? "0" : "\"" + serial + "\"";
  }

  std::string value(int depth, std::string_view key) {
    switch (depth >= 5 ? 2 : pick(5)) {
      case 0: return object(depth + 1);
      case 1: {
        std::string text = "[";
        const std::size_t count = pick(4);
        for (std::size_t i = 0; i < count; ++i) {
          if (i != 0) text += separator(',');
          text += pick(3) == 0 ? scalar(key) : object(depth + 1);
        }
        return text + "]";
      }
      default: return scalar(key);
    }
  }

  std::string object(int depth) {
    static constexpr std::string_view KEYS[] = {
        "a", "b", "algorithm", "x.algorithm", "weights_hash", "l", "stage_hash", "a\\u0062"};
    const std::size_t count = pick(8) == 0 ? 17 + pick(24) : pick(6);
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) text += separator(',');
      const std::string_view key = KEYS[pick(std::size(KEYS))];
      text.append("\"").append(key).append("\"").append(separator(':'));
      text += value(depth, key == "a\\u0062" ? "ab" : key);
    }
    return text + "}";
  }

  std::uint64_t state_;
  std::uint64_t serial_ = 0;
  bool spaced_ = false;
};

TEST(FederalProfile, FindsAsTheTreeWalkDoesOnRandomRepeatingDocuments) {
  RepeatingDocuments documents(7);
  for (int i = 0; i < 2000; ++i) expect_streamed_as_walked(documents.document());
}

}  // namespace
}  // namespace k4z

#undef HEX96
#undef HEX64
#undef ENVELOPE
