#include <algorithm>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/repeated_keys.h"
#include "json/simd.h"
#include "json/text_hash.h"

namespace k4z::json {
namespace {

// Objects with at most this many members look for repeated keys pairwise; larger ones sort.
constexpr std::uint32_t PAIRWISE_DEDUP_LIMIT = 16;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The first byte at or after `p` that is not an ASCII digit, or `end`; eight bytes a step.
[[gnu::always_inline]] inline const char* past_digits(const char* p, const char* end) {
  while (std::endian::native == std::endian::little && end - p >= 8) {
    const std::uint64_t word = detail::load_word(p);
    // A byte is a digit when it is 0x30 + x with x <= 9. Adding 0x76 to x sets the top bit of
    // its byte exactly when x > 9 (or x has it already); a carry out of a non-digit byte only
    // reaches the bytes after it, so the lowest flagged byte is the first non-digit.
    const std::uint64_t x = word ^ 0x3030303030303030ULL;
    const std::uint64_t flagged = ((x + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
    if (flagged != 0) return p + (__builtin_ctzll(flagged) >> 3);
    p += 8;
  }
  while (p < end && is_digit(*p)) ++p;
  return p;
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

// The code unit that the four hex digits at `at` spell; -1 when one is not a hex digit.
int hex4_value(const char* at) {
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(at[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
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
#if defined(__cpp_lib_to_chars)
  double value = 0;
  auto [end, error] = std::from_chars(spelling.data(), spelling.data() + spelling.size(), value);
  (void)end;
  return error == std::errc::result_out_of_range;
#else
  // No floating-point from_chars (libc++, as in the WebAssembly build): the C library's strtod
  // rounds correctly too. The overflow threshold, DBL_MAX plus half an ulp, is an integer of 309
  // digits that itself rounds to infinity, so the first 309 significant digits decide. They go,
  // as "d.ddd...e308", into a buffer that no spelling can outgrow.
  constexpr std::size_t KEPT_DIGITS = 309;
  char digits[KEPT_DIGITS + 6];  // The digits, the point, "e308" and NUL.
  std::size_t kept = 0;
  std::size_t length = 0;
  for (char c : spelling) {
    if (c == 'e' || c == 'E' || kept == KEPT_DIGITS) break;
    if (!is_digit(c) || (kept == 0 && c == '0')) continue;  // Sign, point, leading zeros.
    digits[length++] = c;
    if (kept++ == 0) digits[length++] = '.';
  }
  std::memcpy(digits + length, "e308", 5);
  int saved_errno = errno;
  errno = 0;
  bool infinite = std::strtod(digits, nullptr) == HUGE_VAL && errno == ERANGE;
  errno = saved_errno;
  return infinite;
#endif
}

// Into the side buffer or a string.
template <typename Bytes>
void append_utf8(Bytes& out, std::uint32_t cp) {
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

// Appends the text of a string body already validated: its escapes are well formed.
void decode_valid_string(std::string_view body, std::string& out) {
  const auto hex4 = [](const char* at) { return static_cast<std::uint32_t>(hex4_value(at)); };
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] != '\\') {
      out.push_back(body[i++]);
      continue;
    }
    const char letter = body[i + 1];
    if (letter != 'u') {
      out.push_back(static_cast<char>(one_letter_escape(letter)));
      i += 2;
      continue;
    }
    std::uint32_t cp = hex4(body.data() + i + 2);
    i += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(body.data() + i + 2) - 0xDC00);
      i += 6;
    }
    append_utf8(out, cp);
  }
}

bool is_blank(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The first byte at or after `p` that is not JSON whitespace, or `end`. Indentation of
// pretty-printed bundles makes long runs, taken sixteen bytes a step after the first few.
const char* skip_blanks(const char* p, const char* end) {
  for (int i = 0; i < 4; ++i, ++p) {
    if (p == end || !is_blank(*p)) return p;
  }
#if defined(__SSE2__)
  while (end - p >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')),
                                              _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))),
                                 _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r')),
                                              _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t'))));
    unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFF;
    if (others != 0) return p + __builtin_ctz(others);
    p += 16;
  }
#endif
  while (p < end && is_blank(*p)) ++p;
  return p;
}

// The first byte at or after `p` that is not JSON whitespace, or `end` (inlined: it runs at every
// token): at once when there is none, and at once after a single space, as after ": " and ", ",
// the commonest run by far.
[[gnu::always_inline]] inline const char* past_blanks(const char* p, const char* end) {
  if (p == end || is_above_blank(*p)) return p;
  if (*p == ' ' && end - p > 1 && is_above_blank(p[1])) return p + 1;
  return skip_blanks(p, end);
}

// Past the literal true, false or null that starts at `p` (at a 't', 'f' or 'n'); null when
// the bytes there are not that literal.
const char* past_literal(const char* p, const char* end) {
  const std::string_view literal = *p == 't' ? "true" : *p == 'f' ? "false" : "null";
  if (static_cast<std::size_t>(end - p) < literal.size() ||
      std::memcmp(p, literal.data(), literal.size()) != 0) {
    return nullptr;
  }
  return p + literal.size();
}

// Whether `p` is at `separator`, one space and a token, as ", " and ": " mostly are: then the
// token is two bytes on, with no blank run to look for.
[[gnu::always_inline]] inline bool at_spaced(const char* p, const char* end, char separator) {
  if (end - p < 3) return false;
  // The separator and the space compared as one two-byte word.
  const char pattern[2] = {separator, ' '};
  std::uint16_t wanted;
  std::uint16_t found;
  std::memcpy(&wanted, pattern, 2);
  std::memcpy(&found, p, 2);
  return found == wanted && is_above_blank(p[2]);
}

// Whether `a` and `b`, of `n` bytes each, hold the same bytes: a word at a time, the last word
// overlapping, and a short run in one load.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n < 8) return detail::load_leading_bytes(a, n) == detail::load_leading_bytes(b, n);
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (detail::load_word(a + i) != detail::load_word(b + i)) return false;
  }
  return detail::load_word(a + n - 8) == detail::load_word(b + n - 8);
}

// Whether a key is a read set's name. Most keys differ from a name in length or in their first
// byte; the rest is compared with no call.
[[gnu::always_inline]] inline bool same_key(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size() || (n != 0 && a[0] != b[0])) return false;
  return same_bytes(a.data(), b.data(), n);
}

// Length and leading bytes of a key, compared before its bytes are.
[[gnu::always_inline]] inline std::uint64_t key_fingerprint(std::string_view key) {
  // Seven bytes of a longer key; the length takes the top one.
  const std::uint64_t leading = key.size() >= 8
                                    ? detail::load_word(key.data()) & 0x00FFFFFFFFFFFFFFULL
                                    : detail::load_leading_bytes(key.data(), key.size());
  return leading | static_cast<std::uint64_t>(std::min<std::size_t>(key.size(), 255)) << 56;
}

// Thrown by the parser when the tree would need more nodes than it may hold; parse_json turns it
// into a refusal. Unwinding spares every parse function a check of its own.
struct NodesExhausted {};

// Parses one text into a tree. With kPrunes, values outside the options' read set are validated
// but kept as stand-ins; without, every value is built and none of those decisions is made.
template <bool kPrunes>
class Parser final : public PathSource {
 public:
  Parser(std::string_view text, const ParseOptions& options, simd::Kernel kernel)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        max_nodes_(options.max_nodes),
        kernel_(kernel),
        read_set_(options.read_set),
        visitor_(options.member_texts),
        plain_(options.read_set == nullptr),
        may_skip_(true) {
    if (visitor_ != nullptr) visit_frames_.resize(MAX_DEPTH);
  }

  // The path to the value being read; only while a visitor is told of it.
  std::vector<PathStep> steps() const override;

  // Parses the whole text; on failure error_code_ and error_index_ say what and where.
  bool parse();

  GrowBuffer<detail::Node> take_nodes() { return std::move(nodes_); }
  GrowBuffer<detail::Node> take_collected() { return std::move(collected_); }
  GrowBuffer<std::uint32_t> take_collected_hashes() { return std::move(collected_hashes_); }
  std::vector<detail::CollectedRun> take_runs() { return std::move(runs_); }
  GrowBuffer<char> take_decoded() { return std::move(decoded_); }
  std::vector<detail::Redirect> take_redirects();
  JsonError error() const;

 private:
  struct Frame {
    std::uint32_t node;
    std::uint32_t count;   // Elements, or members with repetitions.
    std::uint32_t merged;  // Members merged into an earlier one with the same key.
    bool is_object;
    // Whether this container's nodes are written; a container that is not written but whose
    // parent is ends as a stand-in node.
    bool building;
    bool stand_in;
    // What to build of it (null: all), and of the member whose key was just parsed.
    const ReadSet* set;
    bool member_builds;
    const ReadSet* member_set;
    // The first members' key nodes and key fingerprints, for finding repetitions as they come.
    std::uint32_t keys[PAIRWISE_DEDUP_LIMIT];
    std::uint64_t fingerprints[PAIRWISE_DEDUP_LIMIT];
    // An array whose elements are collected: where the element being read starts in the nodes.
    bool collects;
    std::uint32_t element_start;
  };

  // What a visitor needs of an open container beyond its frame: the key of the member being
  // read, and the keys that no node keeps (those of containers not built and the members a set
  // drops), looked through for repetitions as the frame's own keys are.
  struct VisitFrame {
    std::string_view key;
    std::string escaped_key;  // The decoded key, when it holds escapes.
    std::size_t index = 0;    // The element being read, in a container a skip opened.
    bool is_object = false;   // Of a container a skip opened.
    std::uint32_t loose_count = 0;
    // A bit per fingerprint seen among the first loose keys: a key whose bit is clear is new,
    // and is compared with none of them.
    std::uint64_t loose_seen = 0;
    std::size_t loose_start = 0;  // Where a large object's loose keys start in loose_keys_.
    std::string_view loose[PAIRWISE_DEDUP_LIMIT];
    std::uint64_t loose_fingerprints[PAIRWISE_DEDUP_LIMIT];
  };
  struct LooseKey {
    std::uint64_t hash;
    std::string_view key;
  };

  bool fail_at(const char* where, ErrorCode code) {
    error_index_ = where - begin_;
    error_code_ = code;
    return false;
  }
  // An error at the end of the input points at its last byte.
  bool fail_at_end(ErrorCode code) {
    error_index_ = (end_ - begin_) - 1;
    error_code_ = code;
    return false;
  }

  void skip_whitespace() { p_ = past_blanks(p_, end_); }

  // Node indices must stay within 32 bits; a tree that would outgrow them ends the parse.
  void make_room(std::size_t slots) {
    if (nodes_.size() + collected_.size() + slots > max_nodes_) throw NodesExhausted();
  }

  void push_node(detail::Node node) {
    if constexpr (kPrunes) {
      if (!building_) return;
    }
    make_room(1);
    nodes_.push_back(node);
  }

  // One null node standing for a whole value that is validated but not built.
  void push_stand_in() {
    make_room(1);
    nodes_.push_back(static_cast<detail::Node>(JsonType::Null));
  }

  // A string or number: its bytes at `offset` (in the input, or the side buffer when decoded).
  void push_text_node(JsonType type, detail::Node flags, std::size_t offset, std::size_t length) {
    if constexpr (kPrunes) {
      if (!building_) return;
    }
    detail::Node node = static_cast<detail::Node>(type) | flags |
                        (static_cast<detail::Node>(offset) << detail::PAYLOAD_SHIFT);
    if (length <= detail::MAX_SHORT_LENGTH) {
      make_room(1);
      nodes_.push_back(node | (static_cast<detail::Node>(length) << detail::LENGTH_SHIFT));
    } else {
      make_room(2);
      nodes_.push_back(node | detail::LONG_FLAG);
      nodes_.push_back(static_cast<detail::Node>(length));
    }
  }

  bool parse_scalar();
  template <bool kVisit>
  bool skip_value();
  bool build_named_scalars(const ReadSet& set);
  const char* skip_string(const char* p, bool* escaped = nullptr) const;
  void visit_skipped_text(std::string_view key, const char* open_quote, const char* past,
                          bool escaped);
  const char* skip_number(const char* p) const;
  const char* past_number_array(const char* p, int depth) const;
  const char* past_member_key(const char* p, std::string_view& key) const;
  const char* past_key_colon(const char* p) const;
  const char* skip_member_value(const char* p);
  void note_key(bool kept_in_nodes, bool decoded);
  void note_loose_key(VisitFrame& frame, std::string_view key, bool decoded);
  void check_loose_keys(const VisitFrame& frame);
  bool parse_literal(const char* rest, detail::Node node);
  bool parse_number();
  bool parse_string();
  bool parse_key();
  // Back in the innermost open container after one of its values: whether its values are
  // written, and whether it is built whole.
  void restore_building() {
    if (depth_ == 0) return;
    const Frame& top = stack_[depth_ - 1];
    building_ = top.building;
    plain_ = top.building && top.set == nullptr;
  }
  // Whether, and by which set, the value of the member with `key` is built.
  static void choose_member(Frame& frame, std::string_view key) {
    frame.member_builds = false;
    for (const ReadMember& member : frame.set->members) {
      if (same_key(key, member.key)) {
        frame.member_builds = true;
        frame.member_set = member.set;
        return;
      }
    }
  }
  void merge(std::uint32_t first, std::uint32_t later);
  void collect_element(Frame& frame);
  // Where the parse stands after collect_elements(): at an element it left to the parse
  // functions, or just past the last element it read.
  enum class Collected { ElementDue, ElementDone };
  Collected collect_elements(Frame& frame);
  // The bytes of an element that collect_elements() read, around its members' values: the
  // elements of an array mostly spell the same keys with the same blanks, which are then
  // compared rather than read again. `between[k]` runs up to value k; the last one, up to just
  // past the element's closing brace.
  struct ElementLayout {
    static constexpr int MAX_MEMBERS = 8;
    static constexpr std::size_t MAX_BETWEEN = 64;
    int members = -1;  // None yet.
    int wanted = -1;   // The member whose value is the collected string; -1 for none.
    std::string_view between[MAX_MEMBERS + 1];
  };
  const char* past_element_like(const ElementLayout& layout, const char* p, detail::Node& text,
                                std::uint32_t& hash);
  const char* past_collected_string(const char* p, detail::Node& text, std::uint32_t& hash) const;
  const char* scan_string_body(const char* p) const;
  bool fail_string_stop(const char* stop);
  bool parse_escapes(const char* body);
  bool parse_hex4(const char* at, std::uint32_t& value);
  // Whether the value now due is built, and by which set; whether it ends as a stand-in.
  struct Due {
    bool builds;
    const ReadSet* set;
    bool stand_in;
  };
  Due due_value() const;
  bool open_container(bool is_object, const Due& due);
  void close_container();
  void merge_repeated_keys(const Frame& frame);
  std::string_view key_at(std::uint32_t index) const;
  std::uint32_t end_of(std::uint32_t index) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  std::uint64_t max_nodes_;
  GrowBuffer<detail::Node> nodes_;
  GrowBuffer<char> decoded_;
  Frame stack_[MAX_DEPTH];
  int depth_ = 0;
  // The keys of a large object with their hashes, for finding its repeated keys; reused from
  // object to object.
  std::vector<detail::HashedKey> hashed_keys_;
  // Every merge in the order made; several may name one key.
  std::vector<detail::Redirect> redirects_;
  simd::Kernel kernel_;
  const ReadSet* read_set_;
  MemberTextVisitor* visitor_;
  // What collected arrays keep of their elements, and the arrays; and, per depth, the set an
  // element of a collecting array is built by (its one collected member, whole).
  GrowBuffer<detail::Node> collected_;
  GrowBuffer<std::uint32_t> collected_hashes_;  // One per collected string.
  std::vector<detail::CollectedRun> runs_;
  std::vector<ReadMember> collected_members_;
  std::vector<ReadSet> collected_sets_;
  std::vector<VisitFrame> visit_frames_;  // One per depth when there is a visitor.
  std::vector<LooseKey> loose_keys_;
  // The text of the string parse_string last read: in the input, or decoded. Decoded bytes that
  // were truncated away stay in place until the side buffer is next written.
  std::string_view last_string_;
  bool last_string_decoded_ = false;
  // Whether the value being parsed is written as nodes.
  bool building_ = true;
  // Whether the innermost open container is built whole, so that its values need no decision.
  bool plain_;
  // Whether unread values may be skipped: not after a skip turned a value down (the parse then
  // fails within it), so that no text is skipped twice.
  bool may_skip_;
  // How many containers a skip had open when it last told the visitor of a string (their levels
  // follow the parser's own in visit_frames_), for the path; 0 outside a skip.
  int skip_depth_ = 0;
  std::string skipped_text_;  // A skipped string the visitor wants, decoded.
  std::ptrdiff_t error_index_ = -1;
  ErrorCode error_code_ = ErrorCode::EofWhileParsingValue;
  // Entries of the lists above looked at, for ParseOptions::entries_visited.
  std::uint64_t visited_ = 0;

 public:
  std::uint64_t visited() const { return visited_; }
};

template <bool kPrunes>
bool Parser<kPrunes>::parse() {
  // The loop alternates between "a value is due" and "a value just ended".
  for (;;) {
    skip_whitespace();
    if (p_ == end_) return fail_at_end(ErrorCode::EofWhileParsingValue);
    Due due{.builds = true, .set = nullptr, .stand_in = false};
    if constexpr (kPrunes) {
      // Inside a container built whole, every value is built: nothing to decide or restore.
      if (!plain_) {
        due = due_value();
        building_ = due.builds;
        if (depth_ > 0 && stack_[depth_ - 1].collects) {
          stack_[depth_ - 1].element_start = static_cast<std::uint32_t>(nodes_.size());
          if (*p_ == '{' && visitor_ == nullptr && may_skip_ &&
              collect_elements(stack_[depth_ - 1]) == Collected::ElementDone) {
            goto element_collected;
          }
        }
        // A value nothing reads is only validated, in one pass that keeps no state beyond its
        // nesting; a value it turns down is parsed the usual way, which finds the error.
        if (!due.builds && may_skip_ &&
            (visitor_ == nullptr ? skip_value<false>() : skip_value<true>())) {
          if (due.stand_in) push_stand_in();
          restore_building();
          goto value_done;
        }
        if (due.builds && due.set != nullptr && *p_ == '{' && visitor_ == nullptr && may_skip_ &&
            depth_ < MAX_DEPTH && build_named_scalars(*due.set)) {
          restore_building();
          goto value_done;
        }
      }
    }
    if (*p_ == '[' || *p_ == '{') {
      bool is_object = *p_ == '{';
      if (!open_container(is_object, due)) return false;
      skip_whitespace();
      if (p_ == end_)
        return fail_at_end(is_object ? ErrorCode::EofWhileParsingObject
                                     : ErrorCode::EofWhileParsingList);
      if (*p_ == (is_object ? '}' : ']')) {
        ++p_;
        close_container();
      } else if (is_object) {
        if (*p_ != '"') return fail_at(p_, ErrorCode::KeyMustBeAString);
        goto key;
      } else {
        continue;  // The first element is due.
      }
    } else {
      if (!parse_scalar()) return false;
      if constexpr (kPrunes) {
        if (!plain_) {
          if (due.stand_in) push_stand_in();
          restore_building();
        }
      }
    }

  value_done:
    if (depth_ == 0) {
      skip_whitespace();
      if (p_ != end_) return fail_at(p_, ErrorCode::TrailingCharacters);
      return true;
    }
    if constexpr (kPrunes) {
      Frame& top = stack_[depth_ - 1];
      top.count += top.member_builds || !top.is_object;
      if (top.collects) collect_element(top);
    } else {
      ++stack_[depth_ - 1].count;
    }
    [[maybe_unused]] element_collected : {
      Frame& top = stack_[depth_ - 1];
      skip_whitespace();
      if (p_ == end_)
        return fail_at_end(top.is_object ? ErrorCode::EofWhileParsingObject
                                         : ErrorCode::EofWhileParsingList);
      char close = top.is_object ? '}' : ']';
      if (*p_ == close) {
        ++p_;
        close_container();
        goto value_done;
      }
      if (*p_ != ',') {
        return fail_at(p_, top.is_object ? ErrorCode::ExpectedObjectCommaOrEnd
                                         : ErrorCode::ExpectedListCommaOrEnd);
      }
      ++p_;
      skip_whitespace();
      if (p_ == end_) return fail_at_end(ErrorCode::EofWhileParsingValue);
      if (*p_ == close) return fail_at(p_, ErrorCode::TrailingComma);
      if (!top.is_object) continue;
      if (*p_ != '"') return fail_at(p_, ErrorCode::KeyMustBeAString);
    }

  key:
    if (!parse_key()) return false;
    skip_whitespace();
    if (p_ == end_) return fail_at_end(ErrorCode::EofWhileParsingObject);
    if (*p_ != ':') return fail_at(p_, ErrorCode::ExpectedColon);
    ++p_;
  }
}

template <bool kPrunes>
typename Parser<kPrunes>::Due Parser<kPrunes>::due_value() const {
  if (depth_ == 0) return Due{.builds = true, .set = read_set_, .stand_in = false};
  const Frame& parent = stack_[depth_ - 1];
  if (!parent.building) return Due{.builds = false, .set = nullptr, .stand_in = false};
  if (parent.set == nullptr) return Due{.builds = true, .set = nullptr, .stand_in = false};
  if (parent.is_object) {
    return Due{.builds = parent.member_builds, .set = parent.member_set, .stand_in = false};
  }
  if (parent.collects) {
    return Due{.builds = true, .set = &collected_sets_[depth_ - 1], .stand_in = false};
  }
  if (parent.count < parent.set->leading_elements) {
    return Due{.builds = true, .set = parent.set->elements, .stand_in = false};
  }
  return Due{.builds = false, .set = nullptr, .stand_in = true};
}

template <bool kPrunes>
bool Parser<kPrunes>::open_container(bool is_object, const Due& due) {
  if (depth_ == MAX_DEPTH) return fail_at(p_, ErrorCode::RecursionLimitExceeded);
  ++p_;
  auto node = static_cast<std::uint32_t>(nodes_.size());
  push_node(static_cast<detail::Node>(is_object ? JsonType::Object : JsonType::Array));
  if (visitor_ != nullptr) {
    visit_frames_[depth_].loose_count = 0;
    visit_frames_[depth_].loose_seen = 0;
  }
  Frame& frame = stack_[depth_++];
  frame.node = node;
  frame.count = 0;
  frame.merged = 0;
  frame.is_object = is_object;
  frame.collects = false;
  if constexpr (kPrunes) {
    frame.building = due.builds;
    frame.stand_in = due.stand_in;
    frame.set = due.set;
    frame.member_builds = true;
    frame.member_set = nullptr;
    plain_ = due.builds && due.set == nullptr;
    if (!is_object && due.builds && due.set != nullptr && !due.set->collected_member.empty()) {
      // Its elements are built one at a time by a set naming the collected member, and each is
      // then reduced to that member's string.
      if (collected_sets_.empty()) {
        collected_members_.resize(MAX_DEPTH);
        collected_sets_.resize(MAX_DEPTH);
      }
      const int level = depth_ - 1;
      collected_members_[level] = ReadMember{due.set->collected_member, nullptr};
      collected_sets_[level] = ReadSet{.members = std::span(&collected_members_[level], 1)};
      frame.collects = true;
      runs_.push_back(detail::CollectedRun{.array = node,
                                           .first = collected_.size(),
                                           .end = collected_.size(),
                                           .count = 0,
                                           .first_hash = collected_hashes_.size(),
                                           .key = due.set->collected_member});
    }
  }
  return true;
}

template <bool kPrunes>
void Parser<kPrunes>::close_container() {
  Frame& frame = stack_[depth_ - 1];
  if (visitor_ != nullptr) check_loose_keys(visit_frames_[depth_ - 1]);
  if constexpr (kPrunes) {
    if (!frame.building) {
      --depth_;
      restore_building();
      if (frame.stand_in) push_stand_in();
      return;
    }
  }
  auto end = static_cast<std::uint32_t>(nodes_.size());
  std::uint64_t count = frame.count;
  if (frame.collects) {
    runs_.back().end = collected_.size();
    runs_.back().count = count;
  }
  if (frame.is_object) {
    if (count > PAIRWISE_DEDUP_LIMIT) merge_repeated_keys(frame);
    count -= frame.merged;
  }
  --depth_;
  if constexpr (kPrunes) restore_building();
  nodes_[frame.node] |=
      (static_cast<detail::Node>(end) << detail::PAYLOAD_SHIFT) |
      (static_cast<detail::Node>(std::min(count, detail::MAX_COUNT)) << detail::COUNT_SHIFT);
}

template <bool kPrunes>
std::uint32_t Parser<kPrunes>::end_of(std::uint32_t index) const {
  return detail::end_of(nodes_.data(), index);
}

template <bool kPrunes>
std::string_view Parser<kPrunes>::key_at(std::uint32_t index) const {
  return detail::bytes_of(nodes_.data(), index, begin_, decoded_.data());
}

// A repeated key keeps the position of its first occurrence and the value of its last: the
// first key is redirected to the later value, and the later member is marked superseded.
template <bool kPrunes>
void Parser<kPrunes>::merge(std::uint32_t first, std::uint32_t later) {
  nodes_[first] |= detail::REDIRECTED_FLAG;
  redirects_.push_back(detail::Redirect{first, end_of(later)});
  nodes_[later] |= detail::SUPERSEDED_FLAG;
  ++stack_[depth_ - 1].merged;
  if (visitor_ != nullptr) visitor_->keys_may_repeat();
}

// Reduces the element just read by a collecting array to the string of its collected member:
// the element's nodes give way to one node (two for a long string) among the collected ones.
template <bool kPrunes>
void Parser<kPrunes>::collect_element(Frame& frame) {
  const std::uint32_t start = frame.element_start;
  const detail::Node element = nodes_[start];
  detail::Node text[2] = {static_cast<detail::Node>(JsonType::Null), 0};
  std::size_t text_nodes = 1;
  // An object built by the element set keeps only keys of the collected member: the first,
  // if any, stands right after it, redirected to the last repetition's value when repeated.
  if (detail::type_of(element) == JsonType::Object && start + 1 < detail::subtree_end(element)) {
    const std::uint32_t key = start + 1;
    std::uint32_t value = end_of(key);
    if (nodes_[key] & detail::REDIRECTED_FLAG) {
      // The element's own merges are the last ones made, since its nodes are the last ones
      // written: only they are looked at, never the merges of the document before it.
      for (auto it = redirects_.rbegin(); it != redirects_.rend() && it->key >= start; ++it) {
        ++visited_;
        if (it->key == key) value = std::max(value, it->value);
      }
    }
    if (detail::type_of(nodes_[value]) == JsonType::String) {
      text[0] = nodes_[value];
      if (text[0] & detail::LONG_FLAG) {
        text[1] = nodes_[value + 1];
        text_nodes = 2;
      }
    }
  }
  // Merges inside the element name its nodes, which go.
  while (!redirects_.empty() && redirects_.back().key >= start) redirects_.pop_back();
  nodes_.truncate(start);
  if (nodes_.size() + collected_.size() + text_nodes > max_nodes_) throw NodesExhausted();
  collected_.append(text, text_nodes);
  if (detail::type_of(text[0]) == JsonType::String) {
    collected_hashes_.push_back(text_hash(detail::bytes_of(text, 0, begin_, decoded_.data())));
  }
}

// Reads the elements of the collecting array whose frame is innermost, from the object at p_,
// and reduces each at once to the collected node collect_element() would leave: for as long as
// they are objects whose keys hold no escape and whose collected member, if any, comes once with
// a short string free of escapes, a number or a literal as its value. Every other value is
// validated by the skip. It stops at an element it leaves to the parse functions, with p_ at it
// (ElementDue; the first one, when it read none); or past an element that is not followed by a
// comma and another object, with p_ just past it (ElementDone), where the parse goes on with the
// comma or the array's end. An element too close to the node limit is left to the parse
// functions, so that they decide the limit as they would have.
template <bool kPrunes>
typename Parser<kPrunes>::Collected Parser<kPrunes>::collect_elements(Frame& frame) {
  if (depth_ >= MAX_DEPTH) return Collected::ElementDue;
  const std::string_view wanted = runs_.back().key;
  // The collected member's key is mostly compared where it stands, with no scan (see below).
  const bool wanted_is_plain = std::none_of(wanted.begin(), wanted.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  const char* const end = end_;
  const char* p = p_;
  ElementLayout layout;
  for (;;) {
    // An object element starts at p.
    const char* const element = p;
    auto text = static_cast<detail::Node>(JsonType::Null);
    std::uint32_t hash = 0;  // The text's, when it is a string.
    bool seen = false;
    // Where the values of this element's members start and end, while they fit a layout.
    const char* value_starts[ElementLayout::MAX_MEMBERS];
    const char* value_ends[ElementLayout::MAX_MEMBERS];
    int members = 0;
    int wanted_member = -1;
    if (nodes_.size() + collected_.size() + 3 > max_nodes_) goto declined;
    if (layout.members >= 0) {
      if (const char* past = past_element_like(layout, element, text, hash)) {
        p = past;
        goto element_read;
      }
      text = static_cast<detail::Node>(JsonType::Null);
      hash = 0;
    }
    p = past_blanks(p + 1, end);
    if (p == end) goto declined;
    if (*p != '}') {
      for (;;) {
        bool is_wanted;
        // A key that is the collected member's bytes and then a quote is that key whole, when
        // they hold no byte that would have ended the string sooner; most keys of the elements
        // are, and a long one would otherwise be scanned by a call into the kernel.
        if (wanted_is_plain && static_cast<std::size_t>(end - p) > wanted.size() + 1 &&
            p[wanted.size() + 1] == '"' && *p == '"' &&
            same_key(std::string_view(p + 1, wanted.size()), wanted)) {
          p = past_key_colon(p + wanted.size() + 2);
          is_wanted = true;
        } else {
          std::string_view key;
          p = past_member_key(p, key);
          is_wanted = p != nullptr && same_key(key, wanted);
        }
        if (p == nullptr) goto declined;
        if (members < ElementLayout::MAX_MEMBERS) value_starts[members] = p;
        if (is_wanted) {
          if (seen || *p == '{' || *p == '[') goto declined;
          seen = true;
          if (*p == '"') {
            p = past_collected_string(p, text, hash);
            if (p == nullptr) goto declined;
            wanted_member = members;
            goto member_read;
          }
          text = static_cast<detail::Node>(JsonType::Null);
          // A layout holds the collected member only with a string.
          members = ElementLayout::MAX_MEMBERS + 1;
        }
        p = skip_member_value(p);
        if (p == nullptr) goto declined;
      member_read:
        if (members < ElementLayout::MAX_MEMBERS) value_ends[members] = p;
        if (members <= ElementLayout::MAX_MEMBERS) ++members;
        if (at_spaced(p, end, ',')) {
          p += 2;
          continue;
        }
        p = past_blanks(p, end);
        if (p == end) goto declined;
        if (*p == '}') break;
        if (*p != ',') goto declined;
        p = past_blanks(p + 1, end);
        if (p == end) goto declined;
      }
    }
    ++p;
    // The next elements are compared with this one's bytes between its values.
    if (members <= ElementLayout::MAX_MEMBERS) {
      ElementLayout read;
      read.members = members;
      read.wanted = wanted_member;
      const char* from = element;
      for (int k = 0; k <= members && read.members >= 0; ++k) {
        const char* to = k < members ? value_starts[k] : p;
        const auto length = static_cast<std::size_t>(to - from);
        if (length > ElementLayout::MAX_BETWEEN) read.members = -1;
        read.between[k] = std::string_view(from, length);
        if (k < members) from = value_ends[k];
      }
      if (read.members >= 0) layout = read;
    }
  element_read:
    collected_.push_back(text);
    if (text != static_cast<detail::Node>(JsonType::Null)) collected_hashes_.push_back(hash);
    ++frame.count;
    {
      const char* const after = p;
      if (at_spaced(p, end, ',') && p[2] == '{') {
        p += 2;
        continue;
      }
      p = past_blanks(p, end);
      if (p != end && *p == ',') {
        p = past_blanks(p + 1, end);
        if (p != end && *p == '{') continue;
      }
      p_ = after;
      return Collected::ElementDone;
    }
  declined:
    p_ = element;
    return Collected::ElementDue;
  }
}

// At the opening quote of the collected member's string: past it, with `text` its node and
// `hash` its text_hash(); null for a string the parse functions must read (an escape, a control
// byte, its end missing) or one too long for a node of its own.
template <bool kPrunes>
[[gnu::always_inline]] inline const char* Parser<kPrunes>::past_collected_string(
    const char* p, detail::Node& text, std::uint32_t& hash) const {
  const char* const body = p + 1;
  const char* const stop = scan_string_body(body);
  const auto length = static_cast<std::size_t>(stop - body);
  if (stop == end_ || *stop != '"' || length > detail::MAX_SHORT_LENGTH) return nullptr;
  text = static_cast<detail::Node>(JsonType::String) |
         (static_cast<detail::Node>(body - begin_) << detail::PAYLOAD_SHIFT) |
         (static_cast<detail::Node>(length) << detail::LENGTH_SHIFT);
  hash = text_hash(std::string_view(body, length));
  return stop + 1;
}

// Whether the text at `p` starts with `earlier`, bytes that stand before `p` in the same text:
// up to sixteen of them in one compare, since sixteen bytes from `p` mean sixteen from them, and
// up to 32 in two that may overlap.
[[gnu::always_inline]] inline bool starts_with_earlier_bytes(const char* p, const char* end,
                                                             std::string_view earlier) {
  const std::size_t n = earlier.size();
#if defined(__SSE2__)
  const auto same_sixteen = [](const char* a, const char* b) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i there = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, there)));
  };
  if (n <= 16 && end - p >= 16) {
    const unsigned wanted = (1u << n) - 1;
    return (same_sixteen(p, earlier.data()) & wanted) == wanted;
  }
  if (n > 16 && n <= 32 && static_cast<std::size_t>(end - p) >= n) {
    return (same_sixteen(p, earlier.data()) & same_sixteen(p + n - 16, earlier.data() + n - 16)) ==
           0xFFFF;
  }
#endif
  return static_cast<std::size_t>(end - p) >= n && same_bytes(p, earlier.data(), n);
}

// Past the element at `p` when it has the bytes of `layout` around its values, each value read
// as collect_elements() reads a member's: the same bytes make the same keys, blanks and
// separators, so the element is read as that loop would read it. Null otherwise; the loop then
// reads the element itself, and its values where this read them, to the same end.
template <bool kPrunes>
const char* Parser<kPrunes>::past_element_like(const ElementLayout& layout, const char* p,
                                               detail::Node& text, std::uint32_t& hash) {
  const char* const end = end_;
  for (int k = 0;; ++k) {
    const std::string_view between = layout.between[k];
    if (!starts_with_earlier_bytes(p, end, between)) return nullptr;
    p += between.size();
    if (k == layout.members) return p;
    if (p == end) return nullptr;
    if (k == layout.wanted) {
      if (*p != '"') return nullptr;
      p = past_collected_string(p, text, hash);
    } else {
      p = skip_member_value(p);
    }
    if (p == nullptr) return nullptr;
  }
}

// Past the array at `p` (its opening bracket) when it holds only numbers, as spans and
// coordinates do, opened `depth` levels down; null for any other array, or one nested past the
// limit, which the skip then reads.
template <bool kPrunes>
[[gnu::always_inline]] inline const char* Parser<kPrunes>::past_number_array(const char* p,
                                                                             int depth) const {
  if (depth >= MAX_DEPTH) return nullptr;
  const char* const end = end_;
  p = past_blanks(p + 1, end);
  if (p != end && *p == ']') return p + 1;
  for (;;) {
    if (p == end || (*p != '-' && !is_digit(*p))) return nullptr;
    p = skip_number(p);
    if (p == nullptr) return nullptr;
    if (at_spaced(p, end, ',')) {
      p += 2;
      continue;
    }
    p = past_blanks(p, end);
    if (p == end) return nullptr;
    if (*p == ']') return p + 1;
    if (*p != ',') return nullptr;
    p = past_blanks(p + 1, end);
  }
}

// At the key of a member of an object read in one pass: past the key, its colon and the blanks
// after it, with `key` its bytes; null unless that is a key free of escapes, then a colon and a
// value.
template <bool kPrunes>
[[gnu::always_inline]] inline const char* Parser<kPrunes>::past_member_key(
    const char* p, std::string_view& key) const {
  const char* const end = end_;
  if (p == end || *p != '"') return nullptr;
  const char* const body = p + 1;
  const char* const stop = scan_string_body(body);
  if (stop == end || *stop != '"') return nullptr;
  key = std::string_view(body, static_cast<std::size_t>(stop - body));
  return past_key_colon(stop + 1);
}

// Just past a key's closing quote: past the colon and the blanks around it; null unless a colon
// and then a value follow.
template <bool kPrunes>
[[gnu::always_inline]] inline const char* Parser<kPrunes>::past_key_colon(const char* p) const {
  const char* const end = end_;
  if (at_spaced(p, end, ':')) return p + 2;
  p = past_blanks(p, end);
  if (p == end || *p != ':') return nullptr;
  p = past_blanks(p + 1, end);
  return p == end ? nullptr : p;
}

// Past the value at `p` of a member of an object read in one pass, which has no frame of its
// own, validated as the parse functions validate it; null for a value they would turn down.
template <bool kPrunes>
[[gnu::always_inline]] inline const char* Parser<kPrunes>::skip_member_value(const char* p) {
  if (*p == '"') return skip_string(p);
  if (*p == '-' || is_digit(*p)) return skip_number(p);
  if (*p == 't' || *p == 'f' || *p == 'n') return past_literal(p, end_);
  if (*p == '[') {
    if (const char* past = past_number_array(p, depth_ + 1)) return past;
  }
  // The value nests one level below the object.
  p_ = p;
  ++depth_;
  const bool skipped = skip_value<false>();
  --depth_;
  return skipped ? p_ : nullptr;
}

// Parses a member's key. The object's first members are compared with the earlier keys right
// away, on a fingerprint (length and leading bytes) first; larger objects are left to a table
// when they close.
template <bool kPrunes>
bool Parser<kPrunes>::parse_key() {
  auto key_node = static_cast<std::uint32_t>(nodes_.size());
  if (!parse_string()) return false;
  Frame& frame = stack_[depth_ - 1];
  if constexpr (kPrunes) {
    if (!frame.building) {
      if (visitor_ != nullptr) note_key(false, last_string_decoded_);
      return true;
    }
    if (frame.set != nullptr) {
      choose_member(frame, last_string_);
      // A member the set does not name leaves no trace: its key goes, and its value is only
      // validated.
      if (!frame.member_builds) {
        if (visitor_ != nullptr) note_key(false, last_string_decoded_);
        nodes_.truncate(key_node);
        return true;
      }
    }
  }
  if (visitor_ != nullptr) note_key(true, last_string_decoded_);
  if (frame.count >= PAIRWISE_DEDUP_LIMIT) return true;
  std::string_view key = last_string_;
  std::uint64_t fingerprint = key_fingerprint(key);
  visited_ += frame.count;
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
template <bool kPrunes>
void Parser<kPrunes>::merge_repeated_keys(const Frame& frame) {
  hashed_keys_.clear();
  hashed_keys_.reserve(frame.count - frame.merged);
  visited_ += frame.count;
  const std::uint32_t end = static_cast<std::uint32_t>(nodes_.size());
  for (std::uint32_t k = frame.node + 1; k < end; k = end_of(end_of(k))) {
    if (nodes_[k] & detail::SUPERSEDED_FLAG) continue;
    hashed_keys_.push_back({static_cast<std::uint32_t>(detail::key_hash(key_at(k)) >> 32), k});
  }
  detail::for_each_repeated_key(
      hashed_keys_, [this](std::uint32_t node) { return key_at(node); },
      [this](std::uint32_t first, std::uint32_t later) { merge(first, later); });
}

template <bool kPrunes>
bool Parser<kPrunes>::parse_scalar() {
  switch (*p_) {
    case '"':
      if (!parse_string()) return false;
      if (visitor_ != nullptr && depth_ > 0 && stack_[depth_ - 1].is_object &&
          visitor_->wants(visit_frames_[depth_ - 1].key)) {
        visitor_->visit(visit_frames_[depth_ - 1].key, last_string_, *this);
      }
      return true;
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
    default: return fail_at(p_, ErrorCode::ExpectedValue);
  }
}

template <bool kPrunes>
bool Parser<kPrunes>::parse_literal(const char* rest, detail::Node node) {
  ++p_;
  for (; *rest != '\0'; ++rest, ++p_) {
    if (p_ == end_) return fail_at_end(ErrorCode::EofWhileParsingValue);
    if (*p_ != *rest) return fail_at(p_, ErrorCode::ExpectedIdent);
  }
  push_node(node);
  return true;
}

template <bool kPrunes>
bool Parser<kPrunes>::parse_number() {
  const char* start = p_;
  if (*p_ == '-') ++p_;
  if (p_ == end_) return fail_at_end(ErrorCode::EofWhileParsingValue);
  if (*p_ == '0') {
    ++p_;
    if (p_ < end_ && is_digit(*p_)) return fail_at(p_, ErrorCode::InvalidNumber);
  } else if (is_digit(*p_)) {
    p_ = past_digits(p_ + 1, end_);
  } else {
    return fail_at(p_, ErrorCode::InvalidNumber);
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return fail_at_end(ErrorCode::EofWhileParsingValue);
    if (!is_digit(*p_)) return fail_at(p_, ErrorCode::InvalidNumber);
    p_ = past_digits(p_ + 1, end_);
  }
  const bool exponent = p_ < end_ && (*p_ == 'e' || *p_ == 'E');
  if (exponent) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_at_end(ErrorCode::EofWhileParsingValue);
    if (!is_digit(*p_)) return fail_at(p_, ErrorCode::InvalidNumber);
    p_ = past_digits(p_ + 1, end_);
  }
  std::string_view spelling(start, static_cast<std::size_t>(p_ - start));
  // Without an exponent, a number whose whole spelling has fewer than 309 digits is below
  // 10^309 and so within range; only longer ones and exponents need the exact test.
  if ((exponent || spelling.size() > 308) && number_out_of_range(spelling)) {
    return fail_at(p_ - 1, ErrorCode::NumberOutOfRange);
  }
  push_text_node(JsonType::Number, 0, static_cast<std::size_t>(start - begin_), spelling.size());
  return true;
}

// The text is known to be UTF-8, so string bodies are searched only for the bytes that end them.
template <bool kPrunes>
[[gnu::always_inline]] inline const char* Parser<kPrunes>::scan_string_body(const char* p) const {
#if defined(__SSE2__)
  // Keys and ids mostly end within sixteen bytes: those need no call into the kernel.
  if (end_ - p >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1F)), chunk);
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                             _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))),
                                control);
    if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits))) {
      return p + __builtin_ctz(mask);
    }
    p += 16;
  }
#endif
  return simd::find_string_stop(p, end_, kernel_);
}

// At a byte that ends a string body other than a quote or backslash: the end of the input or a
// control byte.
template <bool kPrunes>
bool Parser<kPrunes>::fail_string_stop(const char* stop) {
  if (stop == end_) return fail_at_end(ErrorCode::EofWhileParsingString);
  return fail_at(stop, ErrorCode::ControlCharacterInString);
}

template <bool kPrunes>
bool Parser<kPrunes>::parse_string() {
  const char* body = ++p_;
  const char* stop = scan_string_body(p_);
  if (stop != end_ && *stop == '"') {
    p_ = stop + 1;
    last_string_ = std::string_view(body, static_cast<std::size_t>(stop - body));
    last_string_decoded_ = false;
    push_text_node(JsonType::String, 0, static_cast<std::size_t>(body - begin_),
                   static_cast<std::size_t>(stop - body));
    return true;
  }
  if (stop == end_ || *stop != '\\') return fail_string_stop(stop);
  p_ = stop;
  return parse_escapes(body);
}

template <bool kPrunes>
bool Parser<kPrunes>::parse_hex4(const char* at, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hex_value(at[i]);
    if (digit < 0) return fail_at(at + i, ErrorCode::InvalidEscape);
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

// Decodes a string that holds at least one escape into the side buffer; p_ is at the first
// backslash.
template <bool kPrunes>
bool Parser<kPrunes>::parse_escapes(const char* body) {
  std::size_t offset = decoded_.size();
  decoded_.append(body, static_cast<std::size_t>(p_ - body));
  for (;;) {
    // p_ is at a backslash.
    ++p_;
    if (p_ == end_) return fail_at_end(ErrorCode::EofWhileParsingString);
    if (int decoded = one_letter_escape(*p_); decoded >= 0) {
      decoded_.push_back(static_cast<char>(decoded));
    } else if (*p_ == 'u') {
      if (end_ - (p_ + 1) < 4) return fail_at_end(ErrorCode::EofWhileParsingString);
      std::uint32_t cp;
      if (!parse_hex4(p_ + 1, cp)) return false;
      p_ += 4;  // At the escape's last hex digit.
      if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(p_, ErrorCode::LoneLeadingSurrogate);
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        const char* q = p_ + 1;
        if (q == end_) return fail_at_end(ErrorCode::EofWhileParsingString);
        if (*q != '\\') return fail_at(q, ErrorCode::UnexpectedEndOfHexEscape);
        if (++q == end_) return fail_at_end(ErrorCode::EofWhileParsingString);
        if (*q != 'u') return fail_at(q, ErrorCode::UnexpectedEndOfHexEscape);
        if (end_ - (q + 1) < 4) return fail_at_end(ErrorCode::EofWhileParsingString);
        std::uint32_t low;
        if (!parse_hex4(q + 1, low)) return false;
        p_ = q + 4;
        if (low < 0xDC00 || low > 0xDFFF) return fail_at(p_, ErrorCode::LoneLeadingSurrogate);
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      append_utf8(decoded_, cp);
    } else {
      return fail_at(p_, ErrorCode::InvalidEscape);
    }
    ++p_;
    const char* stop = scan_string_body(p_);
    decoded_.append(p_, static_cast<std::size_t>(stop - p_));
    p_ = stop;
    if (stop != end_ && *stop == '"') break;
    if (stop == end_ || *stop != '\\') return fail_string_stop(stop);
  }
  ++p_;
  last_string_ = std::string_view(decoded_.data() + offset, decoded_.size() - offset);
  last_string_decoded_ = true;
  if constexpr (kPrunes) {
    if (!building_) {
      decoded_.truncate(offset);  // Validated; nothing will read it once last_string_ is read.
      return true;
    }
  }
  push_text_node(JsonType::String, detail::DECODED_FLAG, offset, decoded_.size() - offset);
  return true;
}

// Builds the object at p_, under a set that names only members built whole, in one pass: a
// named member whose value is a plain string, a number or a literal has its key and value
// written at once, and every other member is skipped. This is the shape of the items of long
// lists (an id among a few other members). False, with nothing written and p_ unchanged, for
// anything the parse functions decide otherwise (an escape in a key or a named string, a named
// member whose value is a container or whose key repeats, a syntax error); they then build it.
template <bool kPrunes>
bool Parser<kPrunes>::build_named_scalars(const ReadSet& set) {
  if (set.members.size() > 64) return false;
  for (const ReadMember& member : set.members) {
    if (member.set != nullptr) return false;
  }
  const char* const start = p_;
  const std::size_t first_node = nodes_.size();
  const char* p = p_ + 1;
  const char* const end = end_;
  const auto named = [&set](std::string_view key) -> int {
    for (std::size_t m = 0; m < set.members.size(); ++m) {
      if (same_key(key, set.members[m].key)) return static_cast<int>(m);
    }
    return -1;
  };
  const auto offset_of = [this](const char* at) { return static_cast<std::size_t>(at - begin_); };
  std::uint64_t seen = 0;
  std::uint64_t count = 0;
  make_room(1);
  nodes_.push_back(static_cast<detail::Node>(JsonType::Object));
  p = past_blanks(p, end);
  if (p != end && *p == '}') {
    ++p;
  } else {
    for (;;) {
      std::string_view key;
      p = past_member_key(p, key);
      if (p == nullptr) goto decline;
      if (const int m = named(key); m >= 0) {
        const std::uint64_t bit = std::uint64_t{1} << m;
        if ((seen & bit) != 0) goto decline;
        seen |= bit;
        const std::size_t key_node = nodes_.size();
        push_text_node(JsonType::String, 0, offset_of(key.data()), key.size());
        if (*p == '"') {
          const char* body = p + 1;
          const char* stop = scan_string_body(body);
          if (stop == end || *stop != '"') goto decline;
          push_text_node(JsonType::String, 0, offset_of(body),
                         static_cast<std::size_t>(stop - body));
          p = stop + 1;
        } else if (*p == '-' || is_digit(*p)) {
          const char* past = skip_number(p);
          if (past == nullptr) goto decline;
          push_text_node(JsonType::Number, 0, offset_of(p), static_cast<std::size_t>(past - p));
          p = past;
        } else if (const char* past =
                       (*p == 't' || *p == 'f' || *p == 'n') ? past_literal(p, end) : nullptr) {
          push_node(*p == 't'   ? static_cast<detail::Node>(JsonType::Boolean) | detail::TRUE_FLAG
                    : *p == 'f' ? static_cast<detail::Node>(JsonType::Boolean)
                                : static_cast<detail::Node>(JsonType::Null));
          p = past;
        } else {
          nodes_.truncate(key_node);
          goto decline;
        }
        ++count;
      } else {
        p = skip_member_value(p);
        if (p == nullptr) goto decline;
      }
      p = past_blanks(p, end);
      if (p == end) goto decline;
      if (*p == '}') {
        ++p;
        break;
      }
      if (*p != ',') goto decline;
      ++p;
      p = past_blanks(p, end);
    }
  }
  nodes_[first_node] |= (static_cast<detail::Node>(nodes_.size()) << detail::PAYLOAD_SHIFT) |
                        (static_cast<detail::Node>(count) << detail::COUNT_SHIFT);
  p_ = p;
  return true;
decline:
  nodes_.truncate(first_node);
  p_ = start;
  return false;
}

// Moves past the value at p_, validated exactly as the parse functions validate it but built
// into nothing. False, with p_ unchanged, for a value they would turn down: a syntax error, or
// nesting past the limit. With kVisit it also keeps each open container's current key or
// element index, looks for repeated keys as the parse functions do, and tells the visitor of
// the strings it wants.
template <bool kPrunes>
template <bool kVisit>
bool Parser<kPrunes>::skip_value() {
  if constexpr (!kVisit) {
    // Most unread values are single strings and numbers.
    if (*p_ == '"' || *p_ == '-' || is_digit(*p_)) {
      const char* past = *p_ == '"' ? skip_string(p_) : skip_number(p_);
      if (past == nullptr) {
        may_skip_ = false;
        return false;
      }
      p_ = past;
      return true;
    }
  }
  const char* p = p_;
  const char* const end = end_;
  const std::size_t loose_size = loose_keys_.size();
  // The containers open inside the value, a bit per level: set for an object (with kVisit, their
  // visit frames say so instead).
  std::uint64_t is_object[2] = {0, 0};
  int depth = 0;
  const int room = MAX_DEPTH - depth_;
  const auto top_is_object = [&]() -> bool {
    if constexpr (kVisit) return visit_frames_[depth_ + depth - 1].is_object;
    return (is_object[(depth - 1) >> 6] >> ((depth - 1) & 63)) & 1;
  };
  // What a visitor needs of the innermost container the skip opened; its levels follow the
  // parser's own. At the start, the parser's innermost container.
  const auto level = [&]() -> VisitFrame& { return visit_frames_[depth_ + depth - 1]; };
  const auto open = [&](bool object) {
    if constexpr (!kVisit) {
      std::uint64_t bit = std::uint64_t{1} << (depth & 63);
      if (object) {
        is_object[depth >> 6] |= bit;
      } else {
        is_object[depth >> 6] &= ~bit;
      }
    }
    ++depth;
    if constexpr (kVisit) {
      VisitFrame& frame = level();
      frame.is_object = object;
      frame.index = 0;
      frame.loose_count = 0;
      frame.loose_seen = 0;
    }
  };
  const auto close = [&] {
    if constexpr (kVisit) check_loose_keys(level());
    --depth;
  };
  for (;;) {
    // A value is due at p.
    p = past_blanks(p, end);
    if (p == end) break;
    switch (*p) {
      case '{':
      case '[': {
        const bool object = *p == '{';
        if (depth == room) goto turned_down;
        open(object);
        p = past_blanks(p + 1, end);
        if (p == end) goto turned_down;
        if (*p == (object ? '}' : ']')) {
          ++p;
          close();
          break;
        }
        if (!object) continue;
        goto key;
      }
      case '"': {
        bool escaped = false;
        const char* past = skip_string(p, kVisit ? &escaped : nullptr);
        if (past == nullptr) goto turned_down;
        if constexpr (kVisit) {
          const bool member =
              depth > 0 ? top_is_object() : depth_ > 0 && stack_[depth_ - 1].is_object;
          if (member && visitor_->wants(level().key)) {
            skip_depth_ = depth;  // For the path the visitor may ask for.
            visit_skipped_text(level().key, p, past, escaped);
          }
        }
        p = past;
        break;
      }
      case 't':
      case 'f':
      case 'n':
        p = past_literal(p, end);
        if (p == nullptr) goto turned_down;
        break;
      default:
        p = skip_number(p);
        if (p == nullptr) goto turned_down;
        break;
    }
    // A value just ended.
    for (;;) {
      if (depth == 0) {
        if constexpr (kVisit) skip_depth_ = 0;
        p_ = p;
        return true;
      }
      const bool object = top_is_object();
      if (at_spaced(p, end, ',')) {
        p += 2;
        if (!object) {
          if constexpr (kVisit) ++level().index;
          break;
        }
        goto key;
      }
      p = past_blanks(p, end);
      if (p == end) goto turned_down;
      if (*p == (object ? '}' : ']')) {
        ++p;
        close();
        continue;
      }
      if (*p != ',') goto turned_down;
      ++p;
      if (!object) {
        if constexpr (kVisit) ++level().index;
        break;  // The next element is due.
      }
      p = past_blanks(p, end);
      goto key;
    }
    continue;
  key:
    if (p == end || *p != '"') goto turned_down;
    {
      bool escaped = false;
      const char* past = skip_string(p, kVisit ? &escaped : nullptr);
      if (past == nullptr) goto turned_down;
      if constexpr (kVisit) {
        VisitFrame& frame = level();
        const std::string_view body(p + 1, static_cast<std::size_t>(past - 1 - (p + 1)));
        if (escaped) {
          frame.escaped_key.clear();
          decode_valid_string(body, frame.escaped_key);
          frame.key = frame.escaped_key;
        } else {
          frame.key = body;
        }
        note_loose_key(frame, frame.key, escaped);
      }
      p = past;
    }
    if (at_spaced(p, end, ':')) {
      p += 2;
      continue;
    }
    p = past_blanks(p, end);
    if (p == end || *p != ':') goto turned_down;
    ++p;
  }
turned_down:
  if constexpr (kVisit) {
    // The parse fails within this value, so what the visitor heard no longer matters.
    skip_depth_ = 0;
    loose_keys_.resize(loose_size);
  }
  may_skip_ = false;
  return false;
}

// Tells the visitor of a skipped string, from its opening quote up to `past` its closing one.
template <bool kPrunes>
void Parser<kPrunes>::visit_skipped_text(std::string_view key, const char* open_quote,
                                         const char* past, bool escaped) {
  std::string_view body(open_quote + 1, static_cast<std::size_t>(past - 1 - (open_quote + 1)));
  if (escaped) {
    skipped_text_.clear();
    decode_valid_string(body, skipped_text_);
    body = skipped_text_;
  }
  visitor_->visit(key, body, *this);
}

// Past the string whose opening quote is at `p`, escapes validated and not decoded; null when
// the string is not valid. `escaped`, when given, is set if the string holds an escape.
template <bool kPrunes>
const char* Parser<kPrunes>::skip_string(const char* p, bool* escaped) const {
  ++p;
  for (;;) {
    p = scan_string_body(p);
    if (p == end_) return nullptr;
    if (*p == '"') return p + 1;
    if (*p != '\\') return nullptr;  // A control byte.
    if (escaped != nullptr) *escaped = true;
    if (++p == end_) return nullptr;
    if (one_letter_escape(*p) >= 0) {
      ++p;
      continue;
    }
    if (*p != 'u' || end_ - p < 5) return nullptr;
    int unit = hex4_value(p + 1);
    p += 5;
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return nullptr;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (end_ - p < 6 || p[0] != '\\' || p[1] != 'u') return nullptr;
      int low = hex4_value(p + 2);
      if (low < 0xDC00 || low > 0xDFFF) return nullptr;
      p += 6;
    }
  }
}

// Past the number at `p`, range included; null when it is not a valid number.
template <bool kPrunes>
[[gnu::always_inline]] inline const char* Parser<kPrunes>::skip_number(const char* p) const {
  const char* start = p;
  if (*p == '-') ++p;
  if (p == end_) return nullptr;
  if (*p == '0') {
    ++p;
    if (p < end_ && is_digit(*p)) return nullptr;
  } else if (is_digit(*p)) {
    p = past_digits(p + 1, end_);
  } else {
    return nullptr;
  }
  if (p < end_ && *p == '.') {
    ++p;
    if (p == end_ || !is_digit(*p)) return nullptr;
    p = past_digits(p + 1, end_);
  }
  const bool exponent = p < end_ && (*p == 'e' || *p == 'E');
  if (exponent) {
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_ || !is_digit(*p)) return nullptr;
    p = past_digits(p + 1, end_);
  }
  const std::size_t length = static_cast<std::size_t>(p - start);
  if ((exponent || length > 308) && number_out_of_range(std::string_view(start, length))) {
    return nullptr;
  }
  return p;
}

// Keeps the key just parsed as the open object's current key, and, when no node keeps it, looks
// for it among the object's earlier loose keys.
template <bool kPrunes>
void Parser<kPrunes>::note_key(bool kept_in_nodes, bool decoded) {
  VisitFrame& frame = visit_frames_[depth_ - 1];
  if (decoded) {
    frame.escaped_key.assign(last_string_);
    frame.key = frame.escaped_key;
  } else {
    frame.key = last_string_;
  }
  if (!kept_in_nodes) note_loose_key(frame, frame.key, decoded);
}

template <bool kPrunes>
void Parser<kPrunes>::note_loose_key(VisitFrame& frame, std::string_view key, bool decoded) {
  // A decoded key's copy lasts only until the next key, too short to compare later keys with;
  // such keys are rare, so they are taken to repeat.
  if (decoded) {
    visitor_->keys_may_repeat();
    return;
  }
  if (frame.loose_count < PAIRWISE_DEDUP_LIMIT) {
    const std::uint64_t fingerprint = key_fingerprint(key);
    const std::uint64_t bit = std::uint64_t{1} << ((fingerprint * 0x9E3779B97F4A7C15ULL) >> 58);
    if ((frame.loose_seen & bit) != 0) {
      visited_ += frame.loose_count;
      for (std::uint32_t j = 0; j < frame.loose_count; ++j) {
        if (frame.loose_fingerprints[j] == fingerprint && frame.loose[j] == key) {
          visitor_->keys_may_repeat();
          break;
        }
      }
    }
    frame.loose_seen |= bit;
    frame.loose[frame.loose_count] = key;
    frame.loose_fingerprints[frame.loose_count] = fingerprint;
  } else {
    if (frame.loose_count == PAIRWISE_DEDUP_LIMIT) {
      // A large object: its keys so far and from now on are sorted when it closes.
      frame.loose_start = loose_keys_.size();
      for (std::string_view earlier : frame.loose) {
        loose_keys_.push_back(LooseKey{detail::key_hash(earlier), earlier});
      }
    }
    loose_keys_.push_back(LooseKey{detail::key_hash(key), key});
  }
  ++frame.loose_count;
}

// The repetitions among a large object's loose keys, by sorting on (hash, bytes): a flood of
// keys aimed at one hash costs O(n log n) comparisons.
template <bool kPrunes>
void Parser<kPrunes>::check_loose_keys(const VisitFrame& frame) {
  if (frame.loose_count <= PAIRWISE_DEDUP_LIMIT) return;
  auto first = loose_keys_.begin() + static_cast<std::ptrdiff_t>(frame.loose_start);
  visited_ += loose_keys_.size() - frame.loose_start;
  std::sort(first, loose_keys_.end(), [](const LooseKey& a, const LooseKey& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.key < b.key;
  });
  for (auto it = first; it + 1 < loose_keys_.end(); ++it) {
    if (it->hash == (it + 1)->hash && it->key == (it + 1)->key) {
      visitor_->keys_may_repeat();
      break;
    }
  }
  loose_keys_.resize(frame.loose_start);
}

template <bool kPrunes>
std::vector<PathStep> Parser<kPrunes>::steps() const {
  std::vector<PathStep> steps;
  steps.reserve(static_cast<std::size_t>(depth_ + skip_depth_));
  for (int d = 0; d < depth_ + skip_depth_; ++d) {
    const bool is_object = d < depth_ ? stack_[d].is_object : visit_frames_[d].is_object;
    if (is_object) {
      steps.push_back(PathStep{.key = visit_frames_[d].key, .index = 0, .is_element = false});
    } else {
      std::size_t index = d < depth_ ? stack_[d].count : visit_frames_[d].index;
      steps.push_back(PathStep{.key = {}, .index = index, .is_element = true});
    }
  }
  return steps;
}

// One redirect per key, to the value of its last repetition: later repetitions have later
// values, whatever order the merges were made in.
template <bool kPrunes>
std::vector<detail::Redirect> Parser<kPrunes>::take_redirects() {
  std::sort(redirects_.begin(), redirects_.end(),
            [](const detail::Redirect& a, const detail::Redirect& b) {
              return a.key != b.key ? a.key < b.key : a.value > b.value;
            });
  auto last = std::unique(
      redirects_.begin(), redirects_.end(),
      [](const detail::Redirect& a, const detail::Redirect& b) { return a.key == b.key; });
  redirects_.erase(last, redirects_.end());
  return std::move(redirects_);
}

template <bool kPrunes>
JsonError Parser<kPrunes>::error() const {
  // Line: 1 + line feeds up to and including the error byte. Column: bytes from the start of
  // that line up to and including it, so a line feed itself is column 0 of the next line.
  JsonError error;
  error.code = error_code_;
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

JsonDocument::JsonDocument(std::string_view text, GrowBuffer<detail::Node> nodes,
                           GrowBuffer<char> decoded, std::vector<detail::Redirect> redirects,
                           GrowBuffer<detail::Node> collected,
                           GrowBuffer<std::uint32_t> collected_hashes,
                           std::vector<detail::CollectedRun> runs)
    : text_(text),
      nodes_(std::move(nodes)),
      decoded_(std::move(decoded)),
      redirects_(std::move(redirects)),
      collected_(std::move(collected)),
      collected_hashes_(std::move(collected_hashes)),
      runs_(std::move(runs)) {}

const detail::CollectedRun* JsonDocument::run_of(std::uint32_t array) const {
  auto it = std::lower_bound(
      runs_.begin(), runs_.end(), array,
      [](const detail::CollectedRun& run, std::uint32_t a) { return run.array < a; });
  return it != runs_.end() && it->array == array ? &*it : nullptr;
}

std::optional<CollectedTexts> JsonValue::collected(std::string_view key) const {
  if (type() != JsonType::Array) return std::nullopt;
  const detail::CollectedRun* run = doc_->run_of(index_);
  if (run == nullptr || run->key != key) return std::nullopt;
  return CollectedTexts(doc_, *run);
}

std::uint32_t JsonDocument::redirected_value(std::uint32_t key) const {
  auto it = std::lower_bound(
      redirects_.begin(), redirects_.end(), key,
      [](const detail::Redirect& redirect, std::uint32_t k) { return redirect.key < k; });
  return it->value;
}
std::size_t JsonDocument::count_children(std::uint32_t index) const {
  if (const detail::CollectedRun* run = run_of(index)) return static_cast<std::size_t>(run->count);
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
  return (nodes_.size() + collected_.size()) * sizeof(detail::Node) +
         collected_hashes_.size() * sizeof(std::uint32_t) + decoded_.size();
}

std::string JsonError::to_string() const {
  return std::string(message()) + " at line " + std::to_string(line) + " column " +
         std::to_string(column);
}

ParseResult parse_json(std::string_view text) {
  return parse_json(text, ParseOptions{});
}

namespace {

template <bool kPrunes>
void parse_into(std::string_view text, const ParseOptions& options, simd::Kernel kernel,
                ParseResult& result) {
  Parser<kPrunes> parser(text, options, kernel);
  bool parsed;
  try {
    parsed = parser.parse();
  } catch (const NodesExhausted&) {
    result.oversize = Oversize::Nodes;
    return;
  }
  if (options.entries_visited != nullptr) *options.entries_visited += parser.visited();
  if (!parsed) {
    result.error = parser.error();
    return;
  }
  result.document.emplace(text, parser.take_nodes(), parser.take_decoded(), parser.take_redirects(),
                          parser.take_collected(), parser.take_collected_hashes(),
                          parser.take_runs());
}

}  // namespace

ParseResult parse_json(std::string_view text, const ParseOptions& options) {
  ParseResult result;
  if (text.size() > options.max_text_bytes) {
    result.oversize = Oversize::TextBytes;
    return result;
  }
  // Bytes that are not UTF-8 anywhere outrank every syntax error, so they are looked for first,
  // in one pass over the whole text.
  simd::Kernel kernel = options.kernel.value_or(simd::best_kernel());
  if (!options.checked_utf8 && !simd::is_valid_utf8(text, kernel)) {
    result.invalid_utf8 = true;
    return result;
  }
  if (options.read_set != nullptr) {
    parse_into<true>(text, options, kernel, result);
  } else {
    parse_into<false>(text, options, kernel, result);
  }
  return result;
}

}  // namespace k4z::json
