// The parser's state and the declarations of its passes; each pass is defined in a unit of its
// own (reader_grammar.h, reader_read_set.h, reader_skip.h, reader_collect.h, reader_visit.h),
// all included into json_reader.cc, whose opening comment maps them. Included by
// json_reader.cc only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/reader_bytes.h"
#include "json/reader_scan.h"
#include "json/repeated_keys.h"
#include "json/simd.h"

namespace k4z::json::reader {

// Objects whose first members are compared with each other pairwise as they come, on a
// fingerprint first: up to this many, the pairs cost less than hashing and sorting (and fit a
// frame's fixed arrays); larger objects have their keys sorted when they close, or, for a
// visitor, looked up in a table as they come.
constexpr std::uint32_t PAIRWISE_DEDUP_LIMIT = 16;
// A keyed object's keys are sorted to drop repetitions once there are this many, then once they
// are four times as many as were kept: the sorts cost at most a third more than one of all its
// keys, and a key repeated throughout costs a few entries, not one per repetition.
constexpr std::size_t KEYS_BEFORE_SORTING = 65536;
// Members whose key stands this far from their object's opening brace or farther stay nodes.
constexpr std::size_t FOLDED_PLACE_LIMIT = std::size_t{1} << 31;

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
        asked_text_seed_(options.text_seed),
        plain_(options.read_set == nullptr),
        may_skip_(true),
        folds_(options.folds_small_elements) {
    if (visitor_ != nullptr) visit_frames_.resize(MAX_DEPTH);
    key_seed_ = options.key_seed;
  }

  // The path to the value being read; only while a visitor is told of it.
  std::size_t depth() const override { return static_cast<std::size_t>(depth_ + skip_depth_); }
  std::string_view text() const override {
    return std::string_view(begin_, bytes_between(begin_, end_));
  }
  PathStep step(std::size_t level) const override;
  // The parser itself is never const: its path is given const so that visitors only read it.
  void watch_repeats() const override { const_cast<Parser*>(this)->activate_path(); }

  // Parses the whole text; on failure error() says what and where.
  bool parse();

  GrowBuffer<detail::Node> take_nodes() { return std::move(nodes_); }
  GrowBuffer<detail::Node> take_collected() { return std::move(collected_); }
  GrowBuffer<std::uint32_t> take_collected_hashes() { return std::move(collected_hashes_); }
  std::vector<detail::CollectedRun> take_runs() { return std::move(runs_); }
  // The seed the collected texts were hashed with.
  TextSeed text_seed() const { return text_seed_; }
  // The seed of the hashes of the folded repeats, if any were made.
  std::uint64_t key_seed_used() const { return key_seed_.value_or(0); }
  GrowBuffer<char> take_decoded() { return std::move(decoded_); }
  std::vector<std::uint64_t> take_decoded_blocks() { return std::move(decoded_blocks_); }
  std::vector<detail::Redirect> take_redirects();
  std::vector<detail::FoldedRepeat> take_folded_repeats();
  JsonError error() const;
  std::uint64_t visited() const { return visited_; }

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
    const char* opened_at;  // The opening bracket.
    // An array: its last run node, and one past it (0 for none): the next small element,
    // pushed right there, joins the run. A string with escapes waits as a node for the element
    // after it: one past it (0 for none), and its text's offset.
    std::uint32_t run;
    std::uint32_t run_end;
    std::uint32_t lone_end;
    std::size_t lone_text;
    // An object: the member being read's key (its opening quote, and its node). Past its first
    // PAIRWISE_DEDUP_LIMIT members, an object built whole is keyed: each member's key is kept
    // with its hash and place from keys_from on in object_keys_, and each of its runs from
    // runs_from on in object_runs_, until the keys are sorted to find repetitions, when there
    // are compact_at of them and when it closes.
    const char* key_start;
    std::uint32_t key_node;
    bool keyed;
    bool has_runs;
    // Whether it holds an object that repeats a key and is longer than a folded span: then it
    // is not read again from the text.
    bool holds_long_repeats;
    std::size_t keys_from;
    std::size_t runs_from;
    std::size_t compact_at;
  };

  // A key of a keyed object with half its hash and its place. The hash's low bit
  // (detail::HASH_NODE_BIT) says the member stays nodes: its place is its key node's index
  // counted from the object's node. Otherwise it is a member of a run: its place is its key's
  // offset from the object's opening brace.
  struct KeyPlace {
    std::uint32_t hash;
    std::uint32_t place;
  };
  static bool same_hash(KeyPlace a, KeyPlace b) {
    return ((a.hash ^ b.hash) & ~detail::HASH_NODE_BIT) == 0;
  }
  std::uint32_t half_hash(std::string_view key) {
    return static_cast<std::uint32_t>(detail::key_hash(key, key_seed()) >> 32) &
           ~detail::HASH_NODE_BIT;
  }
  // A run of a keyed object: its node's index counted from the object's node, and its first
  // key's offset from the opening brace. They order a member of a run among those that stay
  // nodes, at a cost of one entry per run.
  struct RunPlace {
    std::uint32_t node;
    std::uint32_t offset;
  };

  // What a visitor needs of an open container beyond its frame: the key of the member being
  // read, and every key of the object so far, built or not, looked through for repetitions
  // (which the visitor is told of as they come) by a scheme of their own: the nodes keep only
  // some keys. The keys are views into the text, or of decoded copies: the first members' last
  // while the object is open, and a repeated one of them is viewed where it first stood; a later
  // member's decoded key lasts while that member is read, and its table keeps where each key is
  // first spelt in the text.
  struct VisitFrame {
    std::string_view key;
    std::uint64_t key_at = 0;       // PathStep::key_at.
    std::size_t index = 0;          // The element being read, in a container a skip opened.
    bool is_object = false;         // Of a container a skip opened.
    std::uint64_t serial = 0;       // PathStep::container.
    std::uint32_t loose_count = 0;  // Keys so far, repetitions counted.
    // A bit per fingerprint seen among the first loose keys (the bit a fingerprint picks is
    // the top six bits of its product with a large odd number, 0 to 63): a key whose bit is
    // clear is new, and is compared with none of them.
    std::uint64_t loose_seen = 0;
    detail::StableBytes::Mark decoded_mark;  // Where its decoded keys start in decoded_keys_.
    std::string_view loose[PAIRWISE_DEDUP_LIMIT];
    std::uint64_t loose_at[PAIRWISE_DEDUP_LIMIT];  // Where each is spelt.
    std::uint64_t loose_fingerprints[PAIRWISE_DEDUP_LIMIT];
    std::string decoded_key;  // The key of a large object's member, decoded.
    // A large object's distinct keys, from its first on, once it is active.
    detail::KeyTable table;
    // Whether the visitor has watched a string on the way through it (watch_repeats()): only
    // then does it hold what the visitor keeps, so only then is the visitor told of its repeated
    // keys, and only then are a large object's keys looked up. Open containers on the way to an
    // active one are active too.
    bool active = false;
    // Whether a key has repeated an earlier one among its first members.
    bool repeated = false;
  };

  // Whether the value now due is built, and by which set; whether it ends as a stand-in.
  struct Due {
    bool builds;
    const ReadSet* set;
    bool stand_in;
  };

  // The bytes of an element that collect_elements() read, around its members' values: the
  // elements of an array mostly spell the same keys with the same blanks, which are then
  // compared rather than read again. `between[k]` runs up to value k; the last one, up to just
  // past the element's closing brace.
  struct ElementLayout {
    // The fixed size of a layout, which is copied whenever an element gives a new one: items
    // of evidence and citations have a few members each, and an element of more members is
    // read member by member, as is one of any size that differs from the element before.
    static constexpr int MAX_MEMBERS = 8;
    // The same for the bytes between two values: a key with its quotes, colon, comma and
    // indentation. A longer run (a long key, deep indentation) makes the element fit no layout.
    static constexpr std::size_t MAX_BETWEEN = 64;
    int members = -1;  // None yet.
    int wanted = -1;   // The member whose value is the collected string; -1 for none.
    std::string_view between[MAX_MEMBERS + 1];
  };
  // One element collect_elements() reads member by member.
  struct ElementRead {
    detail::Node text;
    std::uint32_t hash;  // The text's, when it is a string.
    int members;         // More than MAX_MEMBERS: the element fits no layout.
    int wanted_member;
    const char* value_starts[ElementLayout::MAX_MEMBERS];
    const char* value_ends[ElementLayout::MAX_MEMBERS];
  };
  // Where the parse stands after collect_elements(): at an element it left to the parse
  // functions, or just past the last element it read.
  enum class Collected { ElementDue, ElementDone };
  // Where the grammar walk goes after a step; BuildHere: the value due is built where it stands
  // (a read-set decision that leaves it to the walk).
  enum class Step { ValueDue, ValueDone, ElementCollected, KeyDue, Parsed, Failed, BuildHere };

  // ---- the grammar (reader_grammar.h)
  Step value_due();
  Step after_value();
  Step after_element();
  bool parse_scalar();
  bool parse_literal(const char* rest, detail::Node node);
  bool parse_number();
  bool parse_string();
  bool parse_escapes(const char* body, const char* first_escape);
  bool parse_key();
  void note_repetition(std::uint32_t key_node);
  bool fail_at(const char* where, ErrorCode code) {
    // The bytes up to and including the one the error is found at; an error at the end of the
    // input is found at its last byte.
    error_length_ = where == end_ ? bytes_between(begin_, end_) : bytes_between(begin_, where) + 1;
    error_code_ = code;
    return false;
  }
  bool fail_at_end(ErrorCode code) { return fail_at(end_, code); }
  bool fail(const Scanned& scanned) { return fail_at(scanned.where, scanned.code); }
  void skip_whitespace() { p_ = past_blanks(p_, end_); }
  // The first '"', '\\' or control byte at or after `p`, or the end.
  const char* scan_string_body(const char* p) const;

  // ---- nodes
  // Node indices must stay within 32 bits; a tree that would outgrow them ends the parse.
  void make_room(std::size_t slots) {
    if (nodes_.size() + folded_stand_ins_ + collected_nodes_ + slots > max_nodes_) {
      throw NodesExhausted();
    }
  }
  void push_node(detail::Node node);
  void push_stand_in();
  void fold_built_value(Frame& top);
  bool folds_span(const char* start, std::size_t span, std::uint32_t first) const;
  void forget_redirects_from(std::uint32_t first);
  bool holds_escapes(detail::Node first, std::size_t span) const;
  void fold_element(Frame& array);
  // Out of line: only members of large objects come here, and the walk's loop stays lean.
  [[gnu::noinline]] void note_keyed_member(Frame& object);
  void start_keyed(Frame& object);
  bool folds_member(const Frame& object) const;
  bool member_value_is_plain() const;
  void fold_member(Frame& object);
  [[gnu::noinline]] void sort_object_keys(Frame& object, bool closing);
  std::uint32_t node_at_place(const Frame& object, KeyPlace key) const;
  std::string_view key_at_place(const Frame& object, KeyPlace key, char* buffer) const;
  bool stands_before(const Frame& object, KeyPlace a, KeyPlace b) const;
  void drop_repetition(Frame& object, KeyPlace key);
  void merge_at_places(Frame& object, KeyPlace first, KeyPlace last);
  [[gnu::noinline]] void close_keyed_object(Frame& object);
  static constexpr std::uint32_t NO_NODE = UINT32_MAX;
  void push_text_node(JsonType type, detail::Node flags, std::size_t offset, std::size_t length);
  std::size_t offset_of(const char* at) const { return bytes_between(begin_, at); }
  std::string_view key_at(std::uint32_t index) const;
  std::uint32_t end_of(std::uint32_t index) const;

  // ---- read-set decisions and containers (reader_read_set.h)
  Step decide_value(const Due& due);
  Due due_value() const;
  bool open_container(bool is_object, const Due& due);
  void open_collecting_run(Frame& frame, const ReadSet& set);
  void close_container();
  void restore_building();
  static void choose_member(Frame& frame, std::string_view key);
  void merge(std::uint32_t first, std::uint32_t later);
  void merge_repeated_keys(const Frame& frame);
  // The key hash's seed: the one the options give, else asked of the process when a large
  // object first needs it.
  std::uint64_t key_seed() {
    if (!key_seed_) key_seed_ = detail::process_key_seed();
    return *key_seed_;
  }

  // ---- the validating skip (reader_skip.h)
  template <bool kVisit>
  bool skip_value();
  template <bool kVisit>
  class SkipWalk;
  const char* skip_string(const char* p, bool* escaped = nullptr) const;
  const char* skip_escapes(const char* p) const;
  const char* skip_number(const char* p) const;
  const char* past_number_array(const char* p, int depth) const;
  const char* skip_member_value(const char* p);

  // ---- collecting arrays (reader_collect.h)
  void collect_element(Frame& frame);
  void push_collected(const detail::Node* text, std::size_t count);
  Collected collect_elements(Frame& frame);
  const char* read_element(const char* element, std::string_view wanted, bool wanted_is_plain,
                           ElementRead& read);
  static bool fits_layout(const ElementRead& read, const char* element, const char* past);
  static void remember_layout(const ElementRead& read, const char* element, const char* past,
                              ElementLayout& layout);
  const char* past_element_like(const ElementLayout& layout, const char* p, detail::Node& text,
                                std::uint32_t& hash);
  const char* past_collected_string(const char* p, detail::Node& text, std::uint32_t& hash) const;
  const char* past_member_key(const char* p, std::string_view& key);
  const char* past_key_colon(const char* p) const;

  // ---- the visitor's keys and paths (reader_visit.h)
  void note_key(bool decoded, const char* key_quote);
  void note_loose_key(VisitFrame& frame, std::string_view key, bool decoded, const char* key_quote);
  [[gnu::noinline]] std::uint64_t note_large_object_key(VisitFrame& frame, std::string_view key,
                                                        bool decoded);
  void move_keys_to_table(VisitFrame& frame);
  detail::KeyTable::Entry& table_entry(VisitFrame& frame, std::string_view key,
                                       std::uint32_t member, std::uint64_t key_at, bool* added);
  void activate_path();
  [[gnu::noinline]] void activate_from(std::size_t level);
  std::uint64_t fill_table(VisitFrame& frame);
  std::uint64_t loose_places(const VisitFrame& frame) const;
  const char* past_valid_string(const char* quote) const;
  const char* past_valid_value(const char* p) const;
  const char* past_valid_member(const char* key_quote) const;
  std::string_view key_spelt_at(std::uint64_t at, std::string& scratch) const;
  bool key_spelt_as(std::uint64_t at, std::uint64_t key_at, std::string_view key);
  void open_visit_frame(VisitFrame& frame);
  void close_visit_frame(VisitFrame& frame);
  void visit_skipped_text(std::string_view key, const char* open_quote, const char* past,
                          bool escaped);
  void decode_valid_body(const char* body, std::string& out) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  std::uint64_t max_nodes_;
  GrowBuffer<detail::Node> nodes_;
  GrowBuffer<char> decoded_;
  // JsonDocument::decoded_blocks_: per 64 KiB of the text, where in decoded_ the decoded texts
  // of the strings that open in it or after it start.
  std::vector<std::uint64_t> decoded_blocks_;
  // The last stand-in pushed, and at which depth: the next element's stand-in, pushed right
  // after it at that depth, is folded into it. The node limit counts folded ones too, and the
  // nodes of the elements that run nodes stand for.
  std::size_t stand_in_run_ = SIZE_MAX;
  int stand_in_depth_ = -1;
  std::uint64_t folded_stand_ins_ = 0;
  // The value that just ended in a container built whole: where its text and its nodes start.
  const char* value_start_ = nullptr;
  std::uint32_t value_node_ = 0;
  // Open arrays whose elements are collected: the elements are dropped once read, with their
  // nodes, so none of them is folded.
  int collecting_open_ = 0;
  Frame stack_[MAX_DEPTH];
  int depth_ = 0;
  // The keys of a large object with their hashes, for finding its repeated keys; reused from
  // object to object.
  std::vector<detail::HashedKey> hashed_keys_;
  std::optional<std::uint64_t> key_seed_;
  // Every merge in the order made; several may name one key.
  std::vector<detail::Redirect> redirects_;
  // The keys and the runs of the open keyed objects, each object's after its parent's.
  GrowBuffer<KeyPlace> object_keys_;
  GrowBuffer<RunPlace> object_runs_;
  // The repeated keys of closed objects that involve members of runs, each object's sorted by
  // key text.
  std::vector<detail::FoldedRepeat> folded_repeats_;
  simd::Kernel kernel_;
  const ReadSet* read_set_;
  MemberTextVisitor* visitor_;
  // What collected arrays keep of their elements, and the arrays; and, per depth, the set an
  // element of a collecting array is built by (its one collected member, whole).
  GrowBuffer<detail::Node> collected_;
  // The nodes collected_ would hold with a node per element without a text: the node limit
  // counts them so, though a run of such elements is kept as one node.
  std::uint64_t collected_nodes_ = 0;
  std::size_t null_run_ = SIZE_MAX;             // Where the last null node was pushed among them.
  GrowBuffer<std::uint32_t> collected_hashes_;  // One per collected string.
  // The options' seed, or else the process's, asked when the first collecting array opens.
  std::optional<TextSeed> asked_text_seed_;
  TextSeed text_seed_;
  std::vector<detail::CollectedRun> runs_;
  std::vector<ReadMember> collected_members_;
  std::vector<ReadSet> collected_sets_;
  std::vector<VisitFrame> visit_frames_;  // One per depth when there is a visitor.
  std::uint64_t containers_visited_ = 0;  // For VisitFrame::serial.
  // The decoded loose keys of the open objects that first spell a key, kept until their object
  // closes so that later keys are compared with them; their bytes never move.
  detail::StableBytes decoded_keys_;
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
  bool folds_;                              // ParseOptions::folds_small_elements.
  bool closed_holds_long_repeats_ = false;  // Frame::holds_long_repeats of the last closed.
  // How many containers a skip had open when it last told the visitor of a string (their levels
  // follow the parser's own in visit_frames_), for the path; 0 outside a skip.
  int skip_depth_ = 0;
  std::string skipped_text_;      // A skipped string the visitor wants, decoded.
  std::string spelt_key_;         // A large object's key read again from the text, decoded.
  std::string element_key_;       // A key with escapes of an element collecting reads, decoded.
  std::size_t error_length_ = 0;  // See fail_at().
  ErrorCode error_code_ = ErrorCode::EofWhileParsingValue;
  // Entries of the lists above looked at, for ParseOptions::entries_visited.
  std::uint64_t visited_ = 0;
};

}  // namespace k4z::json::reader
