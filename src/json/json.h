// The JSON reader: one document tree per input text, with insertion-ordered objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/grow_buffer.h"
#include "json/parse_options.h"
#include "json/read_set.h"

namespace k4z::json {

enum class JsonType : std::uint8_t { Null, Boolean, Number, String, Array, Object };

// Arrays and objects may nest this deep; one more level is "recursion limit exceeded".
constexpr int MAX_DEPTH = 127;

// Which limit a text is beyond.
enum class Oversize : std::uint8_t { None, TextBytes, Nodes };

// Every way a text can fail to be one JSON value (other than not being UTF-8).
enum class ErrorCode : std::uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedIdent,
  ExpectedValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  ControlCharacterInString,
  KeyMustBeAString,
  LoneLeadingSurrogate,
  UnexpectedEndOfHexEscape,
  TrailingComma,
  TrailingCharacters,
  RecursionLimitExceeded,
};

// The message users see for each code, indexed by the code.
inline constexpr std::string_view ERROR_MESSAGES[] = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "invalid escape",
    "invalid number",
    "number out of range",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "unexpected end of hex escape",
    "trailing comma",
    "trailing characters",
    "recursion limit exceeded",
};
static_assert(std::size(ERROR_MESSAGES) ==
                  static_cast<std::size_t>(ErrorCode::RecursionLimitExceeded) + 1,
              "one message per code");

inline std::string_view error_message(ErrorCode code) {
  return ERROR_MESSAGES[static_cast<std::size_t>(code)];
}

namespace detail {
using Node = std::uint64_t;
// A key node whose member takes the value of a later repetition of its key; the value
// REPEAT_IN_RUN says that repetition is a member of a run, whose FoldedRepeat gives the value.
struct Redirect {
  std::uint32_t key;
  std::uint32_t value;
};
constexpr std::uint32_t REPEAT_IN_RUN = UINT32_MAX;
// The low bit of a repeated key's half hash, which the reader keeps for whether the member is a
// node or a member of a run; keys are ordered and looked up by the bits above it.
constexpr std::uint32_t HASH_NODE_BIT = 1;
// A place in a document: a node index with this bit set, or else an offset in the text.
constexpr std::uint64_t NODE_PLACE = std::uint64_t{1} << 63;
// A repeated key of an object some of whose members are folded into runs: the place of the
// member that stands for all its repetitions (a key node, or a folded key's opening quote) and
// of the value of its last repetition (its first node, or a folded value's first byte), with half
// the key's hash under the document's key seed. Sorted by object, then by hash and key text, and
// looked up by the members of runs.
struct FoldedRepeat {
  std::uint32_t object;
  std::uint32_t hash;  // The key's half hash without its low bit (see HASH_NODE_BIT).
  std::uint64_t first;
  std::uint64_t last_value;
};
// An array whose elements were collected rather than built: its `count` texts are the nodes
// from `first` up to `end` among the collected ones (a string node, two for a long one, or a
// null node for an element without such a string), and the hashes of its `texts` strings from
// `first_hash` on.
// How a walk over a folded value reads its strings (json/folded_text.h).
struct PlainTexts;
struct DecodedTexts;
struct CollectedRun {
  std::uint32_t array;
  std::uint64_t first;
  std::uint64_t end;
  std::uint64_t count;
  std::uint64_t first_hash;
  std::uint64_t texts = 0;
  std::string_view key;  // The set's, which outlives the parse; compared, never read after.
};
}  // namespace detail

class JsonDocument;
class JsonValue;
struct JsonMember;
class CollectedTexts;

// Forward iteration over an array's elements.
class ElementIterator {
 public:
  ElementIterator(const JsonDocument* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  JsonValue operator*() const;
  ElementIterator& operator++();
  bool operator==(const ElementIterator& other) const {
    if (in_text_ || other.in_text_) [[unlikely]]
      return same_in_text(other);
    return index_ == other.index_ && repeat_ == other.repeat_;
  }

 private:
  friend class JsonValue;
  // Over an array read from the text: at the element, or the closing bracket, at `offset`; or
  // at TEXT_END, which equals any iterator at a closing bracket, so that a range's end is known
  // without reading to it. With `decoded`, the array holds strings with escapes, the next one's
  // decoded text there.
  static ElementIterator at_text(const JsonDocument* doc, std::uint64_t offset,
                                 std::optional<std::uint64_t> decoded = std::nullopt) {
    ElementIterator it(doc, 0);
    it.repeat_ = offset;
    it.in_text_ = true;
    it.decoding_ = decoded.has_value();
    it.decoded_at_ = decoded.value_or(0);
    return it;
  }
  static constexpr std::uint64_t TEXT_END = UINT64_MAX;
  bool same_in_text(const ElementIterator& other) const;
  const JsonDocument* doc_;
  std::uint32_t index_;
  bool in_text_ = false;
  bool decoding_ = false;  // In the text: decoded_at_ holds.
  // Within a node that stands for a run of elements; in the text, the element's offset.
  std::uint64_t repeat_ = 0;
  // Within a run node, after its first element: the element's offset. In the text: where the
  // array opens. Within a run node, after its first element, or in the text: where the next
  // string with escapes is decoded.
  std::uint64_t at_ = 0;
  std::uint64_t decoded_at_ = 0;
};

// Forward iteration over an object's members in document order, repeated keys merged.
class MemberIterator {
 public:
  // Over the members of the object node `object`, from the node at `index` up to `end`.
  MemberIterator(const JsonDocument* doc, std::uint32_t index, std::uint32_t end,
                 std::uint32_t object = 0);
  JsonMember operator*() const;
  MemberIterator& operator++();
  bool operator==(const MemberIterator& other) const {
    if ((at_ | other.at_) != 0) [[unlikely]]
      return same_in_text(other);
    return index_ == other.index_ && run_at_ == other.run_at_;
  }

 private:
  friend class JsonValue;
  // Over an object read from the text, opened at `object`: at the key, or the closing brace, at
  // `at`; or at TEXT_END, which equals any iterator at a closing brace. With `decoded`, the
  // object holds strings with escapes, the first one's decoded text there.
  static MemberIterator at_text(const JsonDocument* doc, std::uint64_t object, std::uint64_t at,
                                std::optional<std::uint64_t> decoded = std::nullopt);
  static constexpr std::uint64_t TEXT_END = UINT64_MAX;
  bool same_in_text(const MemberIterator& other) const;
  void skip_superseded();
  void skip_superseded_decoded();
  // Out of line, so that a loop over members keeps runs off its common path.
  bool settle_in_run();
  void step_in_run();
  std::string_view key_in_run() const;
  const JsonDocument* doc_;
  std::uint32_t index_;
  std::uint32_t end_;
  std::uint32_t object_node_ = 0;
  // Whether some repeated keys of the object are members of its runs, which then look
  // themselves up among its FoldedRepeats.
  bool repeats_in_runs_ = false;
  // Within a run node of members: the current key's offset (0 outside a run) and how many
  // members of the run are left, the current one included.
  std::uint64_t run_at_ = 0;
  std::uint64_t run_left_ = 0;
  // Whether the run's keys have escapes, and then where the current key's decoded text starts.
  bool run_decoding_ = false;
  std::uint64_t run_decoded_ = 0;
  // The repeated key the current member of a run stands for, if any.
  const detail::FoldedRepeat* repeat_ = nullptr;
  // In the text (a key follows its object's opening brace, so never at 0): the object's
  // offset, and the key's or the closing brace's; 0 in the tree. When the object holds strings
  // with escapes, where the decoded text of the first one after its opening brace, and after
  // the key, starts.
  std::uint64_t object_ = 0;
  std::uint64_t at_ = 0;
  bool decoding_ = false;
  std::uint64_t object_decoded_ = 0;
  std::uint64_t decoded_at_ = 0;
};

template <typename Iterator>
struct Range {
  Iterator first, last;
  Iterator begin() const { return first; }
  Iterator end() const { return last; }
};

// A cheap handle to one value of a JsonDocument; copy it freely. Valid while the document lives.
class JsonValue {
 public:
  JsonValue(const JsonDocument* doc, std::uint32_t index) : doc_(doc), index_(index) {}

  JsonType type() const;
  bool is_string() const { return type() == JsonType::String; }
  bool is_number() const { return type() == JsonType::Number; }
  bool is_array() const { return type() == JsonType::Array; }
  bool is_object() const { return type() == JsonType::Object; }

  // String: the decoded text. Every other type, numbers included: empty.
  std::string_view string() const;
  // Number: its spelling as written, e.g. "-1.50e3". Every other type: empty.
  std::string_view number_spelling() const;
  // Boolean: its value. Other types: false.
  bool boolean() const;
  // Array: element count. Object: member count (a repeated key counts once). Others: 0.
  std::size_t size() const;

  // The member whose key equals `key` byte for byte; nothing for a missing key or a non-object.
  std::optional<JsonValue> find(std::string_view key) const;
  // Elements of an array in order; empty for every other type.
  Range<ElementIterator> elements() const;
  // Members of an object in document order; empty for every other type.
  Range<MemberIterator> members() const;
  // An array built by a read set that collects the member `key` of its elements: for each
  // element in order, the string of its member `key` when the element is an object whose
  // member `key` (its last value, when repeated) is a string, and nothing otherwise, each with
  // its text_hash() under seed() (json/text_hash.h). Such an array has no elements() to iterate;
  // size() still counts them. Nothing for any other value.
  std::optional<CollectedTexts> collected(std::string_view key) const;

 private:
  friend class JsonDocument;
  friend class ElementIterator;
  friend class MemberIterator;
  // A value of a run node, read from the text at `offset`.
  static JsonValue at_text(const JsonDocument* doc, std::uint64_t offset) {
    JsonValue value(doc, static_cast<std::uint32_t>(offset));
    value.high_ = static_cast<std::uint32_t>(offset >> 32) << HIGH_OFFSET_SHIFT | IN_TEXT;
    return value;
  }
  // The same for a container that may hold strings with escapes, the first one's decoded text
  // at `decoded`.
  static JsonValue at_text(const JsonDocument* doc, std::uint64_t offset, std::uint64_t decoded);
  // A string of a run node that has escapes: `size` bytes at `offset` in the decoded text.
  static JsonValue at_decoded(const JsonDocument* doc, std::uint64_t offset, std::size_t size) {
    JsonValue value = at_text(doc, offset);
    value.high_ |= DECODED | static_cast<std::uint32_t>(size) << SIZE_SHIFT;
    return value;
  }
  detail::Node node() const;
  bool in_text() const { return high_ != 0; }
  bool decoded() const { return (high_ & DECODED) != 0; }
  std::size_t decoded_size() const { return (high_ >> SIZE_SHIFT) & 0x3F; }
  std::uint64_t offset() const {
    return std::uint64_t{(high_ >> HIGH_OFFSET_SHIFT) & HIGH_OFFSET_MASK} << 32 | index_;
  }
  bool holds_escapes() const { return (high_ & ESCAPES) != 0; }
  // Where the decoded text of the first string with escapes of a container that holds_escapes()
  // starts.
  std::uint64_t first_decoded() const;
  detail::DecodedTexts decoded_texts() const;
  std::optional<std::uint64_t> decoded_texts_from() const {
    if (!holds_escapes()) return std::nullopt;
    return first_decoded();
  }
  const char* text() const;
  // high_: bit 0 set for a value read from the text; bit 1 when it is decoded (then bits 2-7
  // its size, at most a folded element's span); bit 8 for a container that holds strings with
  // escapes; bits 9-12 the offset's bits above 32; then, with bit 8, where the container's first
  // decoded text starts in the side buffer, counted from its block's start.
  static constexpr std::uint32_t IN_TEXT = 1;
  static constexpr std::uint32_t DECODED = 2;
  static constexpr int SIZE_SHIFT = 2;
  static constexpr std::uint32_t ESCAPES = std::uint32_t{1} << 8;
  static constexpr int HIGH_OFFSET_SHIFT = 9;
  static constexpr std::uint32_t HIGH_OFFSET_MASK = 0xF;
  static constexpr int FROM_BLOCK_SHIFT = 13;
  const JsonDocument* doc_;
  // In the tree: the node. In the text: the low 32 bits of the value's offset.
  std::uint32_t index_;
  std::uint32_t high_ = 0;
};

// Copied everywhere, and so kept to two words, a value read from the text too.
static_assert(sizeof(JsonValue) == sizeof(void*) + 8, "a pointer and two 32-bit words");

struct JsonMember {
  std::string_view key;
  JsonValue value;
};

// One element's collected text, if any, with its text_hash() under CollectedTexts::seed() (0
// without a text), taken as the text was read.
struct CollectedText {
  std::optional<std::string_view> text;
  std::uint32_t hash;
};

// The texts JsonValue::collected() gives, as a forward range of CollectedText.
class CollectedTexts {
 public:
  class Iterator {
   public:
    Iterator(const JsonDocument* doc, std::uint64_t node, std::uint64_t hash_index)
        : doc_(doc), node_(node), hash_index_(hash_index) {}
    CollectedText operator*() const;
    Iterator& operator++();
    bool operator==(const Iterator& other) const {
      return node_ == other.node_ && repeat_ == other.repeat_;
    }

   private:
    const JsonDocument* doc_;
    std::uint64_t node_;
    std::uint64_t hash_index_;  // Of the next string's hash.
    std::uint64_t repeat_ = 0;  // Within a node that stands for a run of elements.
  };
  CollectedTexts(const JsonDocument* doc, const detail::CollectedRun& run)
      : doc_(doc), run_(&run) {}
  Iterator begin() const { return Iterator(doc_, run_->first, run_->first_hash); }
  Iterator end() const { return Iterator(doc_, run_->end, 0); }  // Compared by position alone.
  // The seed the texts' hashes were taken under (text_hash(text, seed())).
  TextSeed seed() const;
  // How many of the elements have a text.
  std::size_t text_count() const { return static_cast<std::size_t>(run_->texts); }

 private:
  const JsonDocument* doc_;
  const detail::CollectedRun* run_;
};

// A parsed document: the tree over the text it was parsed from, which it borrows. The text must
// outlive the document and every value taken from it. Move-only.
class JsonDocument {
 public:
  // Built by the reader.
  JsonDocument(std::string_view text, GrowBuffer<detail::Node> nodes, GrowBuffer<char> decoded,
               std::vector<detail::Redirect> redirects, GrowBuffer<detail::Node> collected,
               GrowBuffer<std::uint32_t> collected_hashes, std::vector<detail::CollectedRun> runs,
               TextSeed text_seed, std::vector<detail::FoldedRepeat> folded_repeats = {},
               std::uint64_t key_seed = 0, std::vector<std::uint64_t> decoded_blocks = {});
  JsonDocument(JsonDocument&&) noexcept = default;
  JsonDocument& operator=(JsonDocument&&) noexcept = default;

  JsonValue root() const { return JsonValue(this, 0); }
  // Bytes of the tree in use beyond the input text, for memory accounting.
  std::size_t tree_bytes() const;

 private:
  friend class JsonValue;
  friend class ElementIterator;
  friend class MemberIterator;
  friend class CollectedTexts;
  friend class CollectedTexts::Iterator;
  const detail::CollectedRun* run_of(std::uint32_t array) const;
  std::string_view bytes_at(std::uint32_t index) const;
  std::uint32_t end_of(std::uint32_t index) const;
  JsonValue value_of_key(std::uint32_t object, std::uint32_t key) const;
  std::uint32_t redirected_value(std::uint32_t key) const;
  JsonValue value_at_place(std::uint64_t place) const;
  std::string_view key_at_place(std::uint64_t place, char* buffer) const;
  const detail::FoldedRepeat* folded_repeat(std::uint32_t object, std::string_view key) const;
  JsonMember member_in_run(std::uint64_t key, std::string_view name,
                           const detail::FoldedRepeat* repeat) const;
  std::optional<JsonValue> find_in_run(std::uint32_t object, std::uint32_t run,
                                       std::string_view key) const;
  std::size_t count_children(std::uint32_t index) const;
  JsonValue value_in_text(std::uint64_t offset, std::uint64_t decoded) const;
  template <typename Texts>
  std::size_t count_in_text(const char* container, Texts texts) const;
  template <typename Texts>
  JsonMember member_in_text(std::uint64_t object, std::uint64_t key, Texts texts) const;
  template <typename Texts>
  std::optional<JsonValue> find_in_text(std::uint64_t object, Texts texts,
                                        std::string_view key) const;
  const char* next_in_text(const char* value) const;
  const char* past_container(const char* open) const;
  void note_closed(std::uint64_t open, std::uint64_t close) const;

  std::string_view text_;
  GrowBuffer<detail::Node> nodes_;
  GrowBuffer<char> decoded_;
  // Sorted by key node; rare, so kept aside rather than in the nodes.
  std::vector<detail::Redirect> redirects_;
  std::vector<detail::FoldedRepeat> folded_repeats_;
  // The texts of collected arrays, one run per array, and the runs in array order.
  GrowBuffer<detail::Node> collected_;
  GrowBuffer<std::uint32_t> collected_hashes_;
  std::vector<detail::CollectedRun> runs_;
  TextSeed text_seed_;      // What keys collected_hashes_.
  std::uint64_t key_seed_;  // What keys the hashes of folded_repeats_.
  std::uint64_t serial_;    // This document's among the process's, for note_closed().
  // Per block of the text (detail::DECODED_BLOCK_SHIFT), the offset in decoded_ of the first
  // decoded text of a string that opens in it or after it; as far as the last such string.
  std::vector<std::uint64_t> decoded_blocks_;
};

struct JsonError {
  ErrorCode code = ErrorCode::EofWhileParsingValue;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string_view message() const { return error_message(code); }
  // "{message} at line {line} column {column}".
  std::string to_string() const;
};

struct ParseResult {
  std::optional<JsonDocument> document;  // Set on success; borrows the parsed text.
  // The text is beyond a limit of the tree, found before it or when the nodes run out; then
  // nothing below is set.
  Oversize oversize = Oversize::None;
  bool invalid_utf8 = false;  // The text is not UTF-8; then `error` is unset.
  JsonError error;            // The syntax error when none of the above.
};

// Parses the whole text as exactly one JSON value with optional whitespace around it, checking
// UTF-8 first: text that is not UTF-8 anywhere fails as invalid_utf8, ahead of any syntax
// error. The document borrows `text`. Throws nothing on bad input; std::bad_alloc when memory
// runs out.
ParseResult parse_json(std::string_view text);
// The same under other options: a read set, a visitor, a kernel, lower limits.
ParseResult parse_json(std::string_view text, const ParseOptions& limits);
// A temporary string would die before the document that borrows it.
ParseResult parse_json(std::string&& text) = delete;
ParseResult parse_json(std::string&& text, const ParseOptions& limits) = delete;

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace k4z::json

#include "json/document_inline.h"
