// How the reader lays out a document: one 64-bit node per value, in pre-order, except that a run
// of small elements of an array, or of small members of a large object, is one node that points
// at their text. Internal to the
// reader and the document; nothing outside src/json reads nodes. json/json.h includes this file
// after it defines JsonType, for its inline accessors; include json/json.h, not this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace k4z::json::detail {

// An object's members are a key node followed by the value's subtree.
//   bits 0-2  JsonType
//   bit  3    string: bytes are in the decoded side buffer; boolean: true
//   bit  4    key: a repetition whose member was merged into the key's first occurrence
//   bit  5    string or number: too long for the length field; the next slot holds the length
//   bit  6    key: a later repetition's value replaces this member's own (see redirects)
//   string and number: bits 7-42 byte offset, bits 43-63 length
//   array and object:  bits 7-38 index one past the subtree, bits 39-63 element/member count
//                      (saturated counts are recounted on demand); object: bit 3 when some of
//                      its repeated keys are members of its runs (see FoldedRepeat)
//   null:              bits 7-63 how many elements after the first the node also stands for:
//                      a run of stand-ins in the tree, or of elements without a text among
//                      the collected ones; 0 for every other null
//   run (tag 6):       consecutive elements of an array, each written in at most
//                      MAX_FOLDED_SPAN bytes (a container: see MAX_FOLDED_CONTAINER_SPAN),
//                      read again from the text when visited
//                      (json/folded_text.h): bits 7-42 the byte offset of the first one, bits
//                      43-63 how many; bit 5 when some hold strings with escapes, whose decoded
//                      texts follow one another in the side buffer, in text order, from the
//                      offset that the next slot holds; or, in an object, consecutive members
//                      after its first PAIRWISE_DEDUP_LIMIT, each written from its key's
//                      opening quote to its value's end in at most MAX_FOLDED_SPAN bytes with
//                      no backslash: bits 7-42 the offset of the first one's key, bits 43-63
//                      how many
using Node = std::uint64_t;

constexpr Node TYPE_MASK = 0x7;
constexpr Node DECODED_FLAG = Node{1} << 3;
constexpr Node TRUE_FLAG = Node{1} << 3;
constexpr Node SUPERSEDED_FLAG = Node{1} << 4;
constexpr Node LONG_FLAG = Node{1} << 5;
constexpr Node REDIRECTED_FLAG = Node{1} << 6;
constexpr Node FOLDED_REPEATS_FLAG = Node{1} << 3;
constexpr int PAYLOAD_SHIFT = 7;
constexpr int OFFSET_BITS = 36;
constexpr int LENGTH_SHIFT = PAYLOAD_SHIFT + OFFSET_BITS;
constexpr std::uint64_t MAX_SHORT_LENGTH = (std::uint64_t{1} << (64 - LENGTH_SHIFT)) - 1;
constexpr int COUNT_SHIFT = PAYLOAD_SHIFT + 32;
constexpr std::uint64_t MAX_COUNT = (std::uint64_t{1} << (64 - COUNT_SHIFT)) - 1;
constexpr Node RUN_TAG = 6;
constexpr std::uint64_t MAX_RUN_LENGTH = MAX_SHORT_LENGTH;
// An element that takes a node costs at least 8 bytes for its text of 2 or more; past this span
// a node costs at most a quarter of its text, and a value read again from the text costs at
// most this many bytes to walk. An object read from the text that holds a repeated key is never
// longer than this, so that finding its repetitions costs at most this many bytes a member.
constexpr std::size_t MAX_FOLDED_SPAN = 32;
// A container longer than MAX_FOLDED_SPAN is still read again from the text when its nodes
// would take at least 1/FOLDED_DENSITY of its text, no backslash is in it and none of its
// objects longer than MAX_FOLDED_SPAN repeats a key, up to this span: a nest of containers
// around a value too long to fold costs at most MAX_DEPTH key and container nodes (2 KiB) per
// span at least this long. One step over a value of such a container (its type, a member
// looked up, the next element) reads at most its span again; a walk over all of it, at most
// its span once per level it nests.
constexpr std::size_t MAX_FOLDED_CONTAINER_SPAN = 1024;
constexpr std::size_t FOLDED_DENSITY = 4;
// The text in blocks of 64 KiB, each with the offset in the side buffer of the first decoded
// text of a string that opens in it or later: a value read from the text finds its strings'
// decoded texts from that start and a distance of less than a block and a folded span.
constexpr int DECODED_BLOCK_SHIFT = 16;

// The reader refuses texts and trees beyond what these fields address. Every offset, into the
// input or into the decoded text (which is never longer than the input), lies below the input's
// size; the index one past the last node is at most the node count.
static_assert(MAX_TEXT_BYTES <= std::uint64_t{1} << OFFSET_BITS, "offsets fit their field");
static_assert(MAX_NODES <= UINT32_MAX, "node indices and subtree ends fit 32 bits");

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
inline std::uint64_t more_in_null_run(Node n) {
  return n >> PAYLOAD_SHIFT;
}
inline bool is_run(Node n) {
  return (n & TYPE_MASK) == RUN_TAG;
}
inline Node run_node(std::size_t offset) {
  return RUN_TAG | (static_cast<Node>(offset) << PAYLOAD_SHIFT) | (Node{1} << LENGTH_SHIFT);
}
// How many elements a run node stands for (its offset is offset_of()).
inline std::uint64_t run_length(Node n) {
  return n >> LENGTH_SHIFT;
}

// The index one past the subtree of the node at `index`.
inline std::uint32_t end_of(const Node* nodes, std::uint32_t index) {
  Node n = nodes[index];
  if (is_container(n)) return subtree_end(n);
  return index + ((n & LONG_FLAG) ? 2 : 1);
}

// The bytes of the string or number node at `index`, in the input or the decoded buffer.
inline std::string_view bytes_of(const Node* nodes, std::uint32_t index, const char* input,
                                 const char* decoded) {
  Node n = nodes[index];
  const char* base = (n & DECODED_FLAG) ? decoded : input;
  std::size_t length = (n & LONG_FLAG) ? static_cast<std::size_t>(nodes[index + 1])
                                       : static_cast<std::size_t>(n >> LENGTH_SHIFT);
  return std::string_view(base + offset_of(n), length);
}

}  // namespace k4z::json::detail
