#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/repeated_keys.h"
#include "json/utf8.h"

namespace k4z::json {
namespace {

// Every message the reader can report, in one place.
constexpr const char* EOF_LIST = "EOF while parsing a list";
constexpr const char* EOF_OBJECT = "EOF while parsing an object";
constexpr const char* EOF_STRING = "EOF while parsing a string";
constexpr const char* EOF_VALUE = "EOF while parsing a value";
constexpr const char* EXPECTED_COLON = "expected `:`";
constexpr const char* EXPECTED_LIST_COMMA_OR_END = "expected `,` or `]`";
constexpr const char* EXPECTED_OBJECT_COMMA_OR_END = "expected `,` or `}`";
constexpr const char* EXPECTED_IDENT = "expected ident";
constexpr const char* EXPECTED_VALUE = "expected value";
constexpr const char* INVALID_ESCAPE = "invalid escape";
constexpr const char* INVALID_NUMBER = "invalid number";
constexpr const char* NUMBER_OUT_OF_RANGE = "number out of range";
constexpr const char* CONTROL_CHARACTER =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* KEY_MUST_BE_A_STRING = "key must be a string";
constexpr const char* LONE_LEADING_SURROGATE = "lone leading surrogate in hex escape";
constexpr const char* UNEXPECTED_END_OF_HEX_ESCAPE = "unexpected end of hex escape";
constexpr const char* TRAILING_COMMA = "trailing comma";
constexpr const char* TRAILING_CHARACTERS = "trailing characters";
constexpr const char* RECURSION_LIMIT_EXCEEDED = "recursion limit exceeded";

// Objects with at most this many members look for repeated keys pairwise; larger ones hash.
constexpr std::uint32_t PAIRWISE_DEDUP_LIMIT = 16;

class StringOwner final : public TextOwner {
 public:
  explicit StringOwner(std::string text) : text_(std::move(text)) {}
  std::string_view bytes() const override { return text_; }

 private:
  std::string text_;
};

class BorrowedText final : public TextOwner {
 public:
  explicit BorrowedText(std::string_view bytes) : bytes_(bytes) {}
  std::string_view bytes() const override { return bytes_; }

 private:
  std::string_view bytes_;
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_above_blank(char c) {
  return static_cast<unsigned char>(c) > ' ';
}

// The byte a one-letter escape such as \n stands for, or -1.
int one_letter_escape(char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return -1;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exact: a number is out of range when its correctly rounded double would be infinite.
bool number_out_of_range(std::string_view spelling) {
  std::size_t i = 0;
  if (spelling[i] == '-') ++i;
  // Decimal exponent of the first significant digit, and whether there is one.
  long long first_significant = 0;
  bool has_significant = false;
  long long integer_digits = 0;
  long long position = 0;  // Index among all mantissa digits.
  for (; i < spelling.size() && is_digit(spelling[i]); ++i, ++position, ++integer_digits) {
    if (!has_significant && spelling[i] != '0') {
      has_significant = true;
      first_significant = position;
    }
  }
  if (i < spelling.size() && spelling[i] == '.') {
    for (++i; i < spelling.size() && is_digit(spelling[i]); ++i, ++position) {
      if (!has_significant && spelling[i] != '0') {
        has_significant = true;
        first_significant = position;
      }
    }
  }
  if (!has_significant) return false;  // Zero, whatever its exponent.
  long long exponent = 0;
  if (i < spelling.size() && (spelling[i] == 'e' || spelling[i] == 'E')) {
    ++i;
    bool negative = false;
    if (spelling[i] == '+' || spelling[i] == '-') negative = spelling[i++] == '-';
    constexpr long long SATURATED = 1'000'000'000'000LL;
    for (; i < spelling.size(); ++i) {
      if (exponent < SATURATED) exponent = exponent * 10 + (spelling[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The value lies in [10^magnitude, 10^(magnitude+1)).
  long long magnitude = integer_digits - 1 - first_significant + exponent;
  if (magnitude < 308) return false;
  if (magnitude > 308) return true;
  double value = 0;
  auto [end, error] = std::from_chars(spelling.data(), spelling.data() + spelling.size(), value);
  (void)end;
  return error == std::errc::result_out_of_range;
}

void append_utf8(detail::GrowBuffer<char>& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Finds the first quote, backslash, control byte or non-ASCII byte at or after `p`, or `end`.
const char* find_string_stop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned c <= 0x1F exactly when min(c, 0x1F) == c.
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, below_space), chunk);
    __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), control);
    // Bytes from 0x80 up carry their own high bit into the mask.
    int mask = _mm_movemask_epi8(_mm_or_si128(hits, chunk));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    ++p;
  }
  return p;
}

class Parser {
 public:
  explicit Parser(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Parses the whole text; on failure error_message_ and error_index_ say what and where.
  bool parse();

  detail::GrowBuffer<detail::Node> take_nodes() { return std::move(nodes_); }
  detail::GrowBuffer<char> take_decoded() { return std::move(decoded_); }
  std::unordered_map<std::uint32_t, std::uint32_t> take_redirects() {
    return std::move(redirects_);
  }
  JsonError error() const;
  // The parse stopped at bytes that are not UTF-8.
  bool invalid_utf8() const { return invalid_utf8_; }

 private:
  struct Frame {
    std::uint32_t node;
    std::uint32_t count;   // Elements, or members with repetitions.
    std::uint32_t merged;  // Members merged into an earlier one with the same key.
    bool is_object;
    // The first members' key nodes and key fingerprints, for finding repetitions as they come.
    std::uint32_t keys[PAIRWISE_DEDUP_LIMIT];
    std::uint64_t fingerprints[PAIRWISE_DEDUP_LIMIT];
  };

  bool fail_at(const char* where, const char* message) {
    error_index_ = where - begin_;
    error_message_ = message;
    return false;
  }
  // An error at the end of the input points at its last byte.
  bool fail_at_end(const char* message) {
    error_index_ = (end_ - begin_) - 1;
    error_message_ = message;
    return false;
  }

  void skip_whitespace() {
    // Most positions hold no whitespace at all: any byte above the blank ends the skip at once.
    if (p_ == end_ || is_above_blank(*p_)) return;
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  void push_node(detail::Node node) { nodes_.push_back(node); }

  // A string or number: its bytes at `offset` (in the input, or the side buffer when decoded).
  void push_text_node(JsonType type, detail::Node flags, std::size_t offset, std::size_t length) {
    detail::Node node = static_cast<detail::Node>(type) | flags |
                        (static_cast<detail::Node>(offset) << detail::PAYLOAD_SHIFT);
    if (length <= detail::MAX_SHORT_LENGTH) {
      nodes_.push_back(node | (static_cast<detail::Node>(length) << detail::LENGTH_SHIFT));
    } else {
      nodes_.push_back(node | detail::LONG_FLAG);
      nodes_.push_back(static_cast<detail::Node>(length));
    }
  }

  bool parse_scalar();
  bool parse_literal(const char* rest, detail::Node node);
  bool parse_number();
  bool parse_string();
  bool parse_key();
  void merge(std::uint32_t first, std::uint32_t later);
  const char* scan_string_body(const char* p) const;
  bool fail_string_stop(const char* stop);
  bool parse_escapes(const char* body);
  bool parse_hex4(const char* at, std::uint32_t& value);
  bool open_container(bool is_object);
  void close_container();
  void merge_repeated_keys(const Frame& frame);
  std::string_view key_at(std::uint32_t index) const;
  std::uint32_t end_of(std::uint32_t index) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  detail::GrowBuffer<detail::Node> nodes_;
  detail::GrowBuffer<char> decoded_;
  Frame stack_[MAX_DEPTH];
  int depth_ = 0;
  // The keys of a large object with their hashes, for finding its repeated keys; reused from
  // object to object.
  std::vector<detail::HashedKey> hashed_keys_;
  std::unordered_map<std::uint32_t, std::uint32_t> redirects_;
  bool invalid_utf8_ = false;
  std::ptrdiff_t error_index_ = -1;
  const char* error_message_ = nullptr;
};

bool Parser::parse() {
  // The loop alternates between "a value is due" and "a value just ended".
  for (;;) {
    skip_whitespace();
    if (p_ == end_) return fail_at_end(EOF_VALUE);
    if (*p_ == '[' || *p_ == '{') {
      bool is_object = *p_ == '{';
      if (!open_container(is_object)) return false;
      skip_whitespace();
      if (p_ == end_) return fail_at_end(is_object ? EOF_OBJECT : EOF_LIST);
      if (*p_ == (is_object ? '}' : ']')) {
        ++p_;
        close_container();
      } else if (is_object) {
        if (*p_ != '"') return fail_at(p_, KEY_MUST_BE_A_STRING);
        goto key;
      } else {
        continue;  // The first element is due.
      }
    } else if (!parse_scalar()) {
      return false;
    }

  value_done:
    if (depth_ == 0) {
      skip_whitespace();
      if (p_ != end_) return fail_at(p_, TRAILING_CHARACTERS);
      return true;
    }
    {
      Frame& top = stack_[depth_ - 1];
      ++top.count;
      skip_whitespace();
      if (p_ == end_) return fail_at_end(top.is_object ? EOF_OBJECT : EOF_LIST);
      char close = top.is_object ? '}' : ']';
      if (*p_ == close) {
        ++p_;
        close_container();
        goto value_done;
      }
      if (*p_ != ',') {
        return fail_at(p_,
                       top.is_object ? EXPECTED_OBJECT_COMMA_OR_END : EXPECTED_LIST_COMMA_OR_END);
      }
      ++p_;
      skip_whitespace();
      if (p_ == end_) return fail_at_end(EOF_VALUE);
      if (*p_ == close) return fail_at(p_, TRAILING_COMMA);
      if (!top.is_object) continue;
      if (*p_ != '"') return fail_at(p_, KEY_MUST_BE_A_STRING);
    }

  key:
    if (!parse_key()) return false;
    skip_whitespace();
    if (p_ == end_) return fail_at_end(EOF_OBJECT);
    if (*p_ != ':') return fail_at(p_, EXPECTED_COLON);
    ++p_;
  }
}

bool Parser::open_container(bool is_object) {
  if (depth_ == MAX_DEPTH) return fail_at(p_, RECURSION_LIMIT_EXCEEDED);
  ++p_;
  auto node = static_cast<std::uint32_t>(nodes_.size());
  push_node(static_cast<detail::Node>(is_object ? JsonType::Object : JsonType::Array));
  Frame& frame = stack_[depth_++];
  frame.node = node;
  frame.count = 0;
  frame.merged = 0;
  frame.is_object = is_object;
  return true;
}

void Parser::close_container() {
  Frame& frame = stack_[depth_ - 1];
  auto end = static_cast<std::uint32_t>(nodes_.size());
  std::uint64_t count = frame.count;
  if (frame.is_object) {
    if (count > PAIRWISE_DEDUP_LIMIT) merge_repeated_keys(frame);
    count -= frame.merged;
  }
  --depth_;
  nodes_[frame.node] |=
      (static_cast<detail::Node>(end) << detail::PAYLOAD_SHIFT) |
      (static_cast<detail::Node>(std::min(count, detail::MAX_COUNT)) << detail::COUNT_SHIFT);
}

std::uint32_t Parser::end_of(std::uint32_t index) const {
  return detail::end_of(nodes_.data(), index);
}

std::string_view Parser::key_at(std::uint32_t index) const {
  return detail::text_of(nodes_.data(), index, begin_, decoded_.data());
}

// A repeated key keeps the position of its first occurrence and the value of its last: the
// first key is redirected to the later value, and the later member is marked superseded.
void Parser::merge(std::uint32_t first, std::uint32_t later) {
  nodes_[first] |= detail::REDIRECTED_FLAG;
  redirects_[first] = end_of(later);
  nodes_[later] |= detail::SUPERSEDED_FLAG;
  ++stack_[depth_ - 1].merged;
}

// Parses a member's key. The object's first members are compared with the earlier keys right
// away, on a fingerprint (length and leading bytes) first; larger objects are left to a table
// when they close.
bool Parser::parse_key() {
  auto key_node = static_cast<std::uint32_t>(nodes_.size());
  if (!parse_string()) return false;
  Frame& frame = stack_[depth_ - 1];
  if (frame.count >= PAIRWISE_DEDUP_LIMIT) return true;
  std::string_view key = key_at(key_node);
  std::uint64_t fingerprint = 0;
  std::memcpy(&fingerprint, key.data(), std::min<std::size_t>(key.size(), 7));
  fingerprint |= static_cast<std::uint64_t>(std::min<std::size_t>(key.size(), 255)) << 56;
  for (std::uint32_t j = 0; j < frame.count; ++j) {
    // The earliest match is the key's first occurrence.
    if (frame.fingerprints[j] == fingerprint && key_at(frame.keys[j]) == key) {
      merge(frame.keys[j], key_node);
      break;
    }
  }
  frame.keys[frame.count] = key_node;
  frame.fingerprints[frame.count] = fingerprint;
  return true;
}

// Finds the repetitions of an object too large for parse_key's comparisons. Members parse_key
// already merged stay merged, and their superseded keys are left out.
void Parser::merge_repeated_keys(const Frame& frame) {
  hashed_keys_.clear();
  hashed_keys_.reserve(frame.count - frame.merged);
  const std::uint32_t end = static_cast<std::uint32_t>(nodes_.size());
  for (std::uint32_t k = frame.node + 1; k < end; k = end_of(end_of(k))) {
    if (nodes_[k] & detail::SUPERSEDED_FLAG) continue;
    hashed_keys_.push_back({static_cast<std::uint32_t>(detail::key_hash(key_at(k)) >> 32), k});
  }
  detail::for_each_repeated_key(
      hashed_keys_, [this](std::uint32_t node) { return key_at(node); },
      [this](std::uint32_t first, std::uint32_t later) { merge(first, later); });
}

bool Parser::parse_scalar() {
  switch (*p_) {
    case '"': return parse_string();
    case 't':
      return parse_literal("rue", static_cast<detail::Node>(JsonType::Boolean) | detail::TRUE_FLAG);
    case 'f': return parse_literal("alse", static_cast<detail::Node>(JsonType::Boolean));
    case 'n': return parse_literal("ull", static_cast<detail::Node>(JsonType::Null));
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return parse_number();
    default: return fail_at(p_, EXPECTED_VALUE);
  }
}

bool Parser::parse_literal(const char* rest, detail::Node node) {
  ++p_;
  for (; *rest != '\0'; ++rest, ++p_) {
    if (p_ == end_) return fail_at_end(EOF_VALUE);
    if (*p_ != *rest) return fail_at(p_, EXPECTED_IDENT);
  }
  push_node(node);
  return true;
}

bool Parser::parse_number() {
  const char* start = p_;
  if (*p_ == '-') ++p_;
  if (p_ == end_) return fail_at_end(EOF_VALUE);
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) return fail_at(p_, INVALID_NUMBER);
  } else if (is_digit(*p_)) {
    while (p_ < end_ && is_digit(*p_)) ++p_;
  } else {
    return fail_at(p_, INVALID_NUMBER);
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return fail_at_end(EOF_VALUE);
    if (!is_digit(*p_)) return fail_at(p_, INVALID_NUMBER);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_at_end(EOF_VALUE);
    if (!is_digit(*p_)) return fail_at(p_, INVALID_NUMBER);
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  std::string_view spelling(start, static_cast<std::size_t>(p_ - start));
  if (number_out_of_range(spelling)) return fail_at(p_ - 1, NUMBER_OUT_OF_RANGE);
  push_text_node(JsonType::Number, 0, static_cast<std::size_t>(start - begin_), spelling.size());
  return true;
}

// Bytes outside strings can only be ASCII in valid JSON, so checking UTF-8 inside string bodies
// as they are scanned checks the whole of a document that parses.
const char* Parser::scan_string_body(const char* p) const {
  for (;;) {
    const char* stop = find_string_stop(p, end_);
    if (stop == end_ || static_cast<unsigned char>(*stop) < 0x80) return stop;
    std::size_t length = utf8_sequence_length(stop, end_);
    if (length == 0) return stop;
    p = stop + length;
  }
}

// At a byte that ends a string body other than a quote or backslash: the end of the input, a
// control byte or bytes that are not UTF-8.
bool Parser::fail_string_stop(const char* stop) {
  if (stop == end_) return fail_at_end(EOF_STRING);
  if (static_cast<unsigned char>(*stop) >= 0x80) {
    invalid_utf8_ = true;
    return false;
  }
  return fail_at(stop, CONTROL_CHARACTER);
}

bool Parser::parse_string() {
  const char* body = ++p_;
  const char* stop = scan_string_body(p_);
  if (stop != end_ && *stop == '"') {
    p_ = stop + 1;
    push_text_node(JsonType::String, 0, static_cast<std::size_t>(body - begin_),
                   static_cast<std::size_t>(stop - body));
    return true;
  }
  if (stop == end_ || *stop != '\\') return fail_string_stop(stop);
  p_ = stop;
  return parse_escapes(body);
}

bool Parser::parse_hex4(const char* at, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hex_value(at[i]);
    if (digit < 0) return fail_at(at + i, INVALID_ESCAPE);
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

// Decodes a string that holds at least one escape into the side buffer; p_ is at the first
// backslash.
bool Parser::parse_escapes(const char* body) {
  std::size_t offset = decoded_.size();
  decoded_.append(body, static_cast<std::size_t>(p_ - body));
  for (;;) {
    // p_ is at a backslash.
    ++p_;
    if (p_ == end_) return fail_at_end(EOF_STRING);
    if (int decoded = one_letter_escape(*p_); decoded >= 0) {
      decoded_.push_back(static_cast<char>(decoded));
    } else if (*p_ == 'u') {
      if (end_ - (p_ + 1) < 4) return fail_at_end(EOF_STRING);
      std::uint32_t cp;
      if (!parse_hex4(p_ + 1, cp)) return false;
      p_ += 4;  // At the escape's last hex digit.
      if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(p_, LONE_LEADING_SURROGATE);
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        const char* q = p_ + 1;
        if (q == end_) return fail_at_end(EOF_STRING);
        if (*q != '\\') return fail_at(q, UNEXPECTED_END_OF_HEX_ESCAPE);
        if (++q == end_) return fail_at_end(EOF_STRING);
        if (*q != 'u') return fail_at(q, UNEXPECTED_END_OF_HEX_ESCAPE);
        if (end_ - (q + 1) < 4) return fail_at_end(EOF_STRING);
        std::uint32_t low;
        if (!parse_hex4(q + 1, low)) return false;
        p_ = q + 4;
        if (low < 0xDC00 || low > 0xDFFF) return fail_at(p_, LONE_LEADING_SURROGATE);
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      append_utf8(decoded_, cp);
    } else {
      return fail_at(p_, INVALID_ESCAPE);
    }
    ++p_;
    const char* stop = scan_string_body(p_);
    decoded_.append(p_, static_cast<std::size_t>(stop - p_));
    p_ = stop;
    if (stop != end_ && *stop == '"') break;
    if (stop == end_ || *stop != '\\') return fail_string_stop(stop);
  }
  ++p_;
  push_text_node(JsonType::String, detail::DECODED_FLAG, offset, decoded_.size() - offset);
  return true;
}

JsonError Parser::error() const {
  // Line: 1 + line feeds up to and including the error byte. Column: bytes from the start of
  // that line up to and including it, so a line feed itself is column 0 of the next line.
  JsonError error;
  error.message = error_message_;
  std::size_t line = 1;
  std::ptrdiff_t last_line_feed = -1;
  for (std::ptrdiff_t i = 0; i <= error_index_; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      last_line_feed = i;
    }
  }
  error.line = line;
  error.column = static_cast<std::size_t>(error_index_ - last_line_feed);
  return error;
}

}  // namespace

JsonDocument::JsonDocument(std::shared_ptr<const TextOwner> text,
                           detail::GrowBuffer<detail::Node> nodes, detail::GrowBuffer<char> decoded,
                           std::unordered_map<std::uint32_t, std::uint32_t> redirects)
    : text_(std::move(text)),
      bytes_(text_->bytes()),
      nodes_(std::move(nodes)),
      decoded_(std::move(decoded)),
      redirects_(std::move(redirects)) {}

std::size_t JsonDocument::count_children(std::uint32_t index) const {
  std::size_t count = 0;
  if (detail::type_of(nodes_[index]) == JsonType::Array) {
    for (JsonValue element : JsonValue(this, index).elements()) {
      (void)element;
      ++count;
    }
  } else {
    for (const JsonMember& member : JsonValue(this, index).members()) {
      (void)member;
      ++count;
    }
  }
  return count;
}

std::size_t JsonDocument::tree_bytes() const {
  return nodes_.size() * sizeof(detail::Node) + decoded_.size();
}

std::string JsonError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

ParseResult parse_json(std::shared_ptr<const TextOwner> text) {
  Parser parser(text->bytes());
  ParseResult result;
  if (!parser.parse()) {
    // Bytes that are not UTF-8 anywhere outrank a syntax error found before them.
    result.invalid_utf8 = parser.invalid_utf8() || !is_valid_utf8(text->bytes());
    if (!result.invalid_utf8) result.error = parser.error();
    return result;
  }
  result.document.emplace(std::move(text), parser.take_nodes(), parser.take_decoded(),
                          parser.take_redirects());
  return result;
}

std::shared_ptr<const TextOwner> own_text(std::string text) {
  return std::make_shared<StringOwner>(std::move(text));
}

std::shared_ptr<const TextOwner> borrow_text(std::string_view bytes) {
  return std::make_shared<BorrowedText>(bytes);
}

ParseResult parse_json(std::string text) {
  return parse_json(own_text(std::move(text)));
}

}  // namespace k4z::json
