// Any bytes either parse into a tree that can be walked whole, or fail as not UTF-8, or fail with
// one of the reader's error codes at a position inside the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/json.h"
#include "json/simd.h"
#include "json/simd_steps.h"

namespace {

using k4z::json::JsonType;
using k4z::json::JsonValue;

// How many members of one object are looked up by key: from this many up to twice as many.
constexpr std::size_t MAX_LOOKUPS = 64;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Byte length of each line, line feeds excluded; a text without line feeds is one line.
std::vector<std::size_t> line_lengths(std::string_view text) {
  std::vector<std::size_t> lengths(1, 0);
  for (char c : text) {
    if (c == '\n') {
      lengths.push_back(0);
    } else {
      ++lengths.back();
    }
  }
  return lengths;
}

void check_error(const k4z::json::JsonError& error, std::string_view text) {
  require(static_cast<std::size_t>(error.code) < std::size(k4z::json::ERROR_MESSAGES));
  std::vector<std::size_t> lengths = line_lengths(text);
  require(error.line >= 1 && error.line <= lengths.size());
  require(error.column <= lengths[error.line - 1] + 1);
}

// Visits every value and reads it through each accessor; `utf8` says the input was valid UTF-8,
// so every decoded text must be too.
void walk(JsonValue value, int depth, bool utf8) {
  std::string_view text = value.string();
  std::string_view spelling = value.number_spelling();
  switch (value.type()) {
    case JsonType::Null:
    case JsonType::Boolean: require(text.empty() && spelling.empty() && value.size() == 0); return;
    case JsonType::Number:
      require(text.empty() && !spelling.empty() && value.size() == 0 && !value.boolean());
      return;
    case JsonType::String:
      require(spelling.empty() && (!utf8 || k4z::json::is_valid_utf8(text)));
      require(value.size() == 0 && !value.boolean());
      return;
    case JsonType::Array: {
      require(depth < k4z::json::MAX_DEPTH && text.empty());
      std::size_t count = 0;
      for (JsonValue element : value.elements()) {
        walk(element, depth + 1, utf8);
        ++count;
      }
      require(count == value.size() && value.members().begin() == value.members().end());
      return;
    }
    case JsonType::Object: {
      require(depth < k4z::json::MAX_DEPTH && text.empty());
      std::unordered_set<std::string_view> keys;
      // A lookup scans the object, so a large one has only an even spread of its members looked
      // up: the check stays linear in the input, and inputs of 64 KB take milliseconds.
      const std::size_t lookup_stride = std::max<std::size_t>(1, value.size() / MAX_LOOKUPS);
      std::size_t position = 0;
      for (const k4z::json::JsonMember& member : value.members()) {
        require(!utf8 || k4z::json::is_valid_utf8(member.key));
        require(keys.insert(member.key).second);  // A repeated key is merged into one member.
        if (position++ % lookup_stride == 0) {
          std::optional<JsonValue> found = value.find(member.key);
          require(found && found->type() == member.value.type() &&
                  found->string().data() == member.value.string().data() &&
                  found->number_spelling().data() == member.value.number_spelling().data());
        }
        walk(member.value, depth + 1, utf8);
      }
      require(keys.size() == value.size() && value.elements().begin() == value.elements().end());
      return;
    }
  }
  __builtin_trap();  // Not one of the six types.
}

// The whole tree as text, every byte of every key and value with its length, so that two trees
// compare equal exactly when they are.
void serialize(JsonValue value, std::string& out) {
  auto text = [&out](std::string_view bytes) {
    out.append(std::to_string(bytes.size())).append(":").append(bytes);
  };
  out.push_back(static_cast<char>('0' + static_cast<int>(value.type())));
  switch (value.type()) {
    case JsonType::Null: return;
    case JsonType::Boolean: out.push_back(value.boolean() ? 't' : 'f'); return;
    case JsonType::Number: text(value.number_spelling()); return;
    case JsonType::String: text(value.string()); return;
    case JsonType::Array:
      out.append(std::to_string(value.size())).push_back('[');
      for (JsonValue element : value.elements()) serialize(element, out);
      out.push_back(']');
      return;
    case JsonType::Object:
      out.append(std::to_string(value.size())).push_back('{');
      for (const k4z::json::JsonMember& member : value.members()) {
        text(member.key);
        serialize(member.value, out);
      }
      out.push_back('}');
      return;
  }
}

// Everything a parse tells: the tree, or which failure and where.
std::string outcome_of(const k4z::json::ParseResult& result) {
  if (result.invalid_utf8) return "not UTF-8";
  if (!result.document) return result.error.to_string();
  std::string out;
  serialize(result.document->root(), out);
  return out;
}

// The reader's inlined vector steps agree with their scalar twins at every place of the input:
// a run of blanks from where one starts (so the runs are read once), the stop of a short string,
// and a compare with bytes earlier in the text, which is taken from the last place that held the
// same byte (a match of one byte or more, as the elements of a list give) and from a distance
// the byte picks, each at the lengths the collecting loop compares, up to 64 bytes; and the
// nesting over the sixteen bytes from there, within a string and out, at depths the byte picks.
void check_vector_steps(std::string_view text) {
  namespace simd = k4z::json::simd;
  constexpr std::size_t LONGEST = 64;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::size_t last_at[256];
  std::fill(std::begin(last_at), std::end(last_at), SIZE_MAX);
  for (const char* p = begin;; ++p) {
    if (p == begin || !simd::is_blank(p[-1])) {
      require(simd::past_blank_run(p, end) == simd::past_blank_run_scalar(p, end));
    }
    const char* vector_at = nullptr;
    const char* scalar_at = nullptr;
    require(simd::string_stop_in_block(p, end, vector_at) ==
            simd::string_stop_in_block_scalar(p, end, scalar_at));
    require(vector_at == scalar_at);
    if (p == end) break;
    const auto byte = static_cast<unsigned char>(*p);
    if (simd::left(p, end) >= 16) {
      for (const simd::NestingCarry in :
           {simd::NestingCarry{1 + byte % 17, false}, simd::NestingCarry{1 + byte % 5, true}}) {
        simd::NestingCarry vector_carry = in;
        simd::NestingCarry scalar_carry = in;
        int vector_closed_at = 0;
        int scalar_closed_at = 0;
        const simd::BlockNesting vector = simd::nesting_in_block(p, vector_carry, vector_closed_at);
        require(vector == simd::nesting_in_block_scalar(p, scalar_carry, scalar_closed_at));
        require(vector_carry.depth == scalar_carry.depth &&
                vector_carry.in_string == scalar_carry.in_string);
        require(vector != simd::BlockNesting::Closed || vector_closed_at == scalar_closed_at);
      }
    }
    const auto here = static_cast<std::size_t>(p - begin);
    const std::size_t repeated = last_at[byte] == SIZE_MAX ? 0 : here - last_at[byte];
    for (std::size_t distance : {repeated, std::size_t{1} + byte % LONGEST}) {
      if (distance == 0 || distance > here) continue;
      // The earlier bytes end at `p` at the latest, as an earlier element's do.
      const char* const earlier = p - distance;
      for (std::size_t length : {std::min(distance, LONGEST), distance % 17, distance % 33}) {
        const std::string_view bytes(earlier, length);
        require(simd::starts_with_earlier_bytes(p, end, bytes) ==
                simd::starts_with_earlier_bytes_scalar(p, end, bytes));
      }
    }
    last_at[byte] = here;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Lent, not copied: libFuzzer's buffer ends exactly at the input's end, so the sanitizer sees
  // any read past it.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using k4z::json::simd::Kernel;
  bool utf8 = k4z::json::simd::is_valid_utf8(text, Kernel::Portable);
  k4z::json::ParseResult result = k4z::json::parse_json(text);
  // A substring search the verifier runs over whole bundles, against the standard one.
  const bool has_federal = text.find("federal") != std::string_view::npos;
  // Or a \u escape that may spell a letter of it.
  const bool may_spell_federal = has_federal || text.find("\\u006") != std::string_view::npos ||
                                 text.find("\\u007") != std::string_view::npos;
  // Every scanning kernel this processor runs gives the same UTF-8 verdict, the same search
  // result, and the same tree or the same failure.
  for (Kernel kernel : {Kernel::Portable, Kernel::Avx2}) {
    if (!k4z::json::simd::runs(kernel)) continue;
    require(k4z::json::simd::is_valid_utf8(text, kernel) == utf8);
    require(k4z::json::simd::contains(text, "federal", kernel) == has_federal);
    const k4z::json::simd::TextScan scan = k4z::json::simd::scan_text(text, "federal", kernel);
    require(scan.valid_utf8 == utf8 && scan.may_spell_needle == (utf8 && may_spell_federal));
    k4z::json::ParseOptions options;
    options.kernel = kernel;
    require(outcome_of(k4z::json::parse_json(text, options)) == outcome_of(result));
  }
  check_vector_steps(text);
  // Runs of small values, read again from the text, give what a node per value gives.
  k4z::json::ParseOptions unfolded;
  unfolded.folds_small_elements = false;
  require(outcome_of(k4z::json::parse_json(text, unfolded)) == outcome_of(result));
  // Bytes that are not UTF-8 outrank syntax errors.
  if (!result.document) {
    require(result.invalid_utf8 == !utf8);
    if (utf8) check_error(result.error, text);
    return 0;
  }
  require(utf8 && !result.invalid_utf8);
  walk(result.document->root(), 0, utf8);
  return 0;
}
