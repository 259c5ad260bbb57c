// The JSON reader: one document tree per input text, with insertion-ordered objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace k4z::json {

enum class JsonType : std::uint8_t { Null, Boolean, Number, String, Array, Object };

// Arrays and objects may nest this deep; one more level is "recursion limit exceeded".
constexpr int MAX_DEPTH = 127;

namespace detail {

// One value of the document in 64 bits. Nodes are stored in pre-order; an object's members are
// a key node followed by the value's subtree.
//   bits 0-2  JsonType
//   bit  3    string: bytes are in the decoded side buffer; boolean: true
//   bit  4    key: a repetition whose member was merged into the key's first occurrence
//   bit  5    string or number: too long for the length field; the next slot holds the length
//   bit  6    key: a later repetition's value replaces this member's own (see redirects)
//   string and number: bits 7-42 byte offset, bits 43-63 length
//   array and object:  bits 7-38 index one past the subtree, bits 39-63 element/member count
//                      (saturated counts are recounted on demand)
using Node = std::uint64_t;

constexpr Node TYPE_MASK = 0x7;
constexpr Node DECODED_FLAG = Node{1} << 3;
constexpr Node TRUE_FLAG = Node{1} << 3;
constexpr Node SUPERSEDED_FLAG = Node{1} << 4;
constexpr Node LONG_FLAG = Node{1} << 5;
constexpr Node REDIRECTED_FLAG = Node{1} << 6;
constexpr int PAYLOAD_SHIFT = 7;
constexpr int OFFSET_BITS = 36;
constexpr int LENGTH_SHIFT = PAYLOAD_SHIFT + OFFSET_BITS;
constexpr std::uint64_t MAX_SHORT_LENGTH = (std::uint64_t{1} << (64 - LENGTH_SHIFT)) - 1;
constexpr int COUNT_SHIFT = PAYLOAD_SHIFT + 32;
constexpr std::uint64_t MAX_COUNT = (std::uint64_t{1} << (64 - COUNT_SHIFT)) - 1;

inline JsonType type_of(Node n) {
  return static_cast<JsonType>(n & TYPE_MASK);
}
inline bool is_container(Node n) {
  JsonType t = type_of(n);
  return t == JsonType::Array || t == JsonType::Object;
}
inline std::size_t offset_of(Node n) {
  return static_cast<std::size_t>((n >> PAYLOAD_SHIFT) & ((Node{1} << OFFSET_BITS) - 1));
}
inline std::uint32_t subtree_end(Node n) {
  return static_cast<std::uint32_t>(n >> PAYLOAD_SHIFT);
}
inline std::uint64_t count_of(Node n) {
  return n >> COUNT_SHIFT;
}

// The index one past the subtree of the node at `index`.
inline std::uint32_t end_of(const Node* nodes, std::uint32_t index) {
  Node n = nodes[index];
  if (is_container(n)) return subtree_end(n);
  return index + ((n & LONG_FLAG) ? 2 : 1);
}

// The bytes of the string or number node at `index`, in the input or the decoded buffer.
inline std::string_view text_of(const Node* nodes, std::uint32_t index, const char* input,
                                const char* decoded) {
  Node n = nodes[index];
  const char* base = (n & DECODED_FLAG) ? decoded : input;
  std::size_t length = (n & LONG_FLAG) ? static_cast<std::size_t>(nodes[index + 1])
                                       : static_cast<std::size_t>(n >> LENGTH_SHIFT);
  return std::string_view(base + offset_of(n), length);
}

// A growable array of trivially copyable items on malloc/realloc. Large blocks grow in place by
// remapping, so growth neither copies nor touches memory that is not used yet.
template <typename T>
class GrowBuffer {
 public:
  GrowBuffer() = default;
  GrowBuffer(GrowBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  GrowBuffer& operator=(GrowBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~GrowBuffer() { std::free(data_); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  void push_back(const T& item) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = item;
  }
  void append(const T* items, std::size_t count) {
    if (count == 0) return;
    if (size_ + count > capacity_) grow(size_ + count);
    std::memcpy(data_ + size_, items, count * sizeof(T));
    size_ += count;
  }

 private:
  void grow(std::size_t needed) {
    std::size_t capacity = capacity_ == 0 ? 4096 / sizeof(T) : capacity_;
    while (capacity < needed) capacity *= 2;
    void* grown = std::realloc(data_, capacity * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace detail

// Owns the bytes a document was parsed from: a string, or a read-only file mapping.
class TextOwner {
 public:
  virtual ~TextOwner() = default;
  virtual std::string_view bytes() const = 0;
};

class JsonDocument;
class JsonValue;

struct JsonMember;

// Forward iteration over an array's elements.
class ElementIterator {
 public:
  ElementIterator(const JsonDocument* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  JsonValue operator*() const;
  ElementIterator& operator++();
  bool operator==(const ElementIterator& other) const { return index_ == other.index_; }

 private:
  const JsonDocument* doc_;
  std::uint32_t index_;
};

// Forward iteration over an object's members in document order, repeated keys merged.
class MemberIterator {
 public:
  MemberIterator(const JsonDocument* doc, std::uint32_t index, std::uint32_t end);
  JsonMember operator*() const;
  MemberIterator& operator++();
  bool operator==(const MemberIterator& other) const { return index_ == other.index_; }

 private:
  void skip_superseded();
  const JsonDocument* doc_;
  std::uint32_t index_;
  std::uint32_t end_;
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
  bool is_array() const { return type() == JsonType::Array; }
  bool is_object() const { return type() == JsonType::Object; }

  // String: the decoded text. Number: its spelling as written. Other types: empty.
  std::string_view text() const;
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

 private:
  friend class JsonDocument;
  detail::Node node() const;
  const JsonDocument* doc_;
  std::uint32_t index_;
};

struct JsonMember {
  std::string_view key;
  JsonValue value;
};

// A parsed document. Owns the input text, the nodes and the decoded strings together, so no
// value can outlive what it points into. Move-only.
class JsonDocument {
 public:
  JsonDocument(std::shared_ptr<const TextOwner> text, detail::GrowBuffer<detail::Node> nodes,
               detail::GrowBuffer<char> decoded,
               std::unordered_map<std::uint32_t, std::uint32_t> redirects);
  JsonDocument(JsonDocument&&) noexcept = default;
  JsonDocument& operator=(JsonDocument&&) noexcept = default;

  JsonValue root() const { return JsonValue(this, 0); }
  // Bytes of the tree in use beyond the input text, for memory accounting.
  std::size_t tree_bytes() const;

 private:
  friend class JsonValue;
  friend class ElementIterator;
  friend class MemberIterator;
  std::string_view string_at(std::uint32_t index) const;
  std::uint32_t end_of(std::uint32_t index) const;
  std::uint32_t value_of_key(std::uint32_t key) const;
  std::size_t count_children(std::uint32_t index) const;

  std::shared_ptr<const TextOwner> text_;
  std::string_view bytes_;
  detail::GrowBuffer<detail::Node> nodes_;
  detail::GrowBuffer<char> decoded_;
  // Key node -> the value that its key's last repetition gave it. Rare, so kept aside.
  std::unordered_map<std::uint32_t, std::uint32_t> redirects_;
};

struct JsonError {
  std::string message;  // One of the reader's fixed messages.
  std::size_t line = 0;
  std::size_t column = 0;
  // "{message} at line {line} column {column}".
  std::string to_string() const;
};

struct ParseResult {
  std::optional<JsonDocument> document;  // Set on success.
  bool invalid_utf8 = false;             // The text is not UTF-8; then `error` is unset.
  JsonError error;                       // The syntax error when neither of the above.
};

// Parses the whole text as exactly one JSON value with optional whitespace around it, checking
// UTF-8 on the way: text that is not UTF-8 anywhere fails as invalid_utf8, ahead of any syntax
// error. Throws nothing on bad input.
ParseResult parse_json(std::shared_ptr<const TextOwner> text);
ParseResult parse_json(std::string text);

// The text as a TextOwner, for callers that hold the input in a string.
std::shared_ptr<const TextOwner> own_text(std::string text);
// Lends `bytes` without copying; the caller keeps them alive as long as the document.
std::shared_ptr<const TextOwner> borrow_text(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// ---- inline definitions ----

inline detail::Node JsonValue::node() const {
  return doc_->nodes_[index_];
}

inline JsonType JsonValue::type() const {
  return detail::type_of(node());
}

inline std::string_view JsonValue::text() const {
  JsonType t = type();
  if (t != JsonType::String && t != JsonType::Number) return {};
  return doc_->string_at(index_);
}

inline bool JsonValue::boolean() const {
  detail::Node n = node();
  return detail::type_of(n) == JsonType::Boolean && (n & detail::TRUE_FLAG) != 0;
}

inline std::size_t JsonValue::size() const {
  detail::Node n = node();
  if (!detail::is_container(n)) return 0;
  std::uint64_t count = detail::count_of(n);
  return count < detail::MAX_COUNT ? static_cast<std::size_t>(count) : doc_->count_children(index_);
}

inline std::string_view JsonDocument::string_at(std::uint32_t index) const {
  return detail::text_of(nodes_.data(), index, bytes_.data(), decoded_.data());
}

inline std::uint32_t JsonDocument::end_of(std::uint32_t index) const {
  return detail::end_of(nodes_.data(), index);
}

inline std::uint32_t JsonDocument::value_of_key(std::uint32_t key) const {
  if (nodes_[key] & detail::REDIRECTED_FLAG) return redirects_.at(key);
  return end_of(key);
}

inline JsonValue ElementIterator::operator*() const {
  return JsonValue(doc_, index_);
}

inline ElementIterator& ElementIterator::operator++() {
  index_ = doc_->end_of(index_);
  return *this;
}

inline MemberIterator::MemberIterator(const JsonDocument* doc, std::uint32_t index,
                                      std::uint32_t end)
    : doc_(doc), index_(index), end_(end) {
  skip_superseded();
}

inline void MemberIterator::skip_superseded() {
  while (index_ < end_ && (doc_->nodes_[index_] & detail::SUPERSEDED_FLAG)) {
    index_ = doc_->end_of(doc_->end_of(index_));
  }
}

inline JsonMember MemberIterator::operator*() const {
  return JsonMember{doc_->string_at(index_), JsonValue(doc_, doc_->value_of_key(index_))};
}

inline MemberIterator& MemberIterator::operator++() {
  index_ = doc_->end_of(doc_->end_of(index_));
  skip_superseded();
  return *this;
}

inline Range<ElementIterator> JsonValue::elements() const {
  detail::Node n = node();
  if (detail::type_of(n) != JsonType::Array) {
    return {ElementIterator(doc_, 0), ElementIterator(doc_, 0)};
  }
  return {ElementIterator(doc_, index_ + 1), ElementIterator(doc_, detail::subtree_end(n))};
}

inline Range<MemberIterator> JsonValue::members() const {
  detail::Node n = node();
  if (detail::type_of(n) != JsonType::Object) {
    return {MemberIterator(doc_, 0, 0), MemberIterator(doc_, 0, 0)};
  }
  std::uint32_t end = detail::subtree_end(n);
  return {MemberIterator(doc_, index_ + 1, end), MemberIterator(doc_, end, end)};
}

inline std::optional<JsonValue> JsonValue::find(std::string_view key) const {
  for (const JsonMember& member : members()) {
    if (member.key == key) return member.value;
  }
  return std::nullopt;
}

}  // namespace k4z::json
