// The grammar walk that builds the tree: values, containers, keys, strings, numbers and
// literals, and the errors with their positions. Included by json_reader.cc only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/reader_parser.h"

namespace k4z::json::reader {

template <bool kPrunes>
bool Parser<kPrunes>::parse() {
  // The walk alternates between "a value is due" and "a value just ended", with a key before
  // each member's value.
  Step step = Step::ValueDue;
  for (;;) {
    switch (step) {
      case Step::ValueDue: step = value_due(); break;
      case Step::ValueDone: step = after_value(); break;
      case Step::ElementCollected: step = after_element(); break;
      case Step::KeyDue:
        if (!parse_key()) return false;
        skip_whitespace();
        if (p_ == end_) return fail_at_end(ErrorCode::EofWhileParsingObject);
        if (*p_ != ':') return fail_at(p_, ErrorCode::ExpectedColon);
        ++p_;
        step = Step::ValueDue;
        break;
      case Step::Parsed: return true;
      case Step::Failed: return false;
      case Step::BuildHere: return false;  // Not a step of the walk.
    }
  }
}

// A value is due at p_ (after blanks).
template <bool kPrunes>
[[gnu::always_inline]] inline typename Parser<kPrunes>::Step Parser<kPrunes>::value_due() {
  skip_whitespace();
  if (p_ == end_) return fail_at_end(ErrorCode::EofWhileParsingValue), Step::Failed;
  Due due{.builds = true, .set = nullptr, .stand_in = false};
  if constexpr (kPrunes) {
    // Inside a container built whole, every value is built: nothing to decide or restore.
    if (!plain_) {
      due = due_value();
      if (const Step decided = decide_value(due); decided != Step::BuildHere) return decided;
    }
  }
  if (*p_ == '[' || *p_ == '{') {
    const bool is_object = *p_ == '{';
    if (!open_container(is_object, due)) return Step::Failed;
    skip_whitespace();
    if (p_ == end_) {
      fail_at_end(is_object ? ErrorCode::EofWhileParsingObject : ErrorCode::EofWhileParsingList);
      return Step::Failed;
    }
    if (*p_ == (is_object ? '}' : ']')) {
      ++p_;
      close_container();
      return Step::ValueDone;
    }
    if (!is_object) return Step::ValueDue;  // The first element.
    if (*p_ != '"') return fail_at(p_, ErrorCode::KeyMustBeAString), Step::Failed;
    return Step::KeyDue;
  }
  value_start_ = p_;
  value_node_ = static_cast<std::uint32_t>(nodes_.size());
  if (!parse_scalar()) return Step::Failed;
  if constexpr (kPrunes) {
    if (!plain_) {
      if (due.stand_in) push_stand_in();
      restore_building();
    }
  }
  return Step::ValueDone;
}

// A value just ended: the document, or a value of the innermost open container.
template <bool kPrunes>
[[gnu::always_inline]] inline typename Parser<kPrunes>::Step Parser<kPrunes>::after_value() {
  if (depth_ == 0) {
    skip_whitespace();
    if (p_ != end_) return fail_at(p_, ErrorCode::TrailingCharacters), Step::Failed;
    return Step::Parsed;
  }
  Frame& top = stack_[depth_ - 1];
  if constexpr (kPrunes) {
    top.count += top.member_builds || !top.is_object;
    if (top.collects) collect_element(top);
    if (plain_) fold_built_value(top);
  } else {
    ++top.count;
    fold_built_value(top);
  }
  return after_element();
}

// A value of a container built whole just ended: an element may join a run, and a member past
// the first PAIRWISE_DEDUP_LIMIT is kept by its key. Nothing folds inside a collecting array.
template <bool kPrunes>
[[gnu::always_inline]] inline void Parser<kPrunes>::fold_built_value(Frame& top) {
  if (!top.is_object) {
    fold_element(top);
  } else if (top.count > PAIRWISE_DEDUP_LIMIT && folds_ && collecting_open_ == 0) {
    note_keyed_member(top);
  }
}

// A value of the innermost open container ended and is counted: its end, or a comma and the
// next value or key.
template <bool kPrunes>
[[gnu::always_inline]] inline typename Parser<kPrunes>::Step Parser<kPrunes>::after_element() {
  const Frame& top = stack_[depth_ - 1];
  skip_whitespace();
  if (p_ == end_) {
    fail_at_end(top.is_object ? ErrorCode::EofWhileParsingObject : ErrorCode::EofWhileParsingList);
    return Step::Failed;
  }
  const char close = top.is_object ? '}' : ']';
  if (*p_ == close) {
    ++p_;
    close_container();
    return Step::ValueDone;
  }
  if (*p_ != ',') {
    fail_at(p_, top.is_object ? ErrorCode::ExpectedObjectCommaOrEnd
                              : ErrorCode::ExpectedListCommaOrEnd);
    return Step::Failed;
  }
  ++p_;
  skip_whitespace();
  if (p_ == end_) return fail_at_end(ErrorCode::EofWhileParsingValue), Step::Failed;
  if (*p_ == close) return fail_at(p_, ErrorCode::TrailingComma), Step::Failed;
  if (!top.is_object) return Step::ValueDue;
  if (*p_ != '"') return fail_at(p_, ErrorCode::KeyMustBeAString), Step::Failed;
  return Step::KeyDue;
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
  const char* const start = p_;
  const Scanned number = scan_number(p_, end_);
  if (number.past == nullptr) return fail(number);
  p_ = number.past;
  push_text_node(JsonType::Number, 0, offset_of(start), bytes_between(start, p_));
  return true;
}

// The text is known to be UTF-8, so string bodies are searched only for the bytes that end them.
// Measured on 64 MB bundles, 11 pinned interleaved pairs: without the inlined first block,
// typical takes 10 % longer (commercial, federal and citations 3 to 6 % more instructions),
// and deep, whose strings mostly run past it, 4 % less.
template <bool kPrunes>
[[gnu::always_inline]] inline const char* Parser<kPrunes>::scan_string_body(const char* p) const {
  const char* at;
  if (simd::string_stop_in_block(p, end_, at)) return at;
  return simd::find_string_stop(at, end_, kernel_);
}

template <bool kPrunes>
bool Parser<kPrunes>::parse_string() {
  const char* const body = ++p_;
  const char* const stop = scan_string_body(p_);
  if (stop != end_ && *stop == '"') {
    p_ = stop + 1;
    last_string_ = std::string_view(body, bytes_between(body, stop));
    last_string_decoded_ = false;
    push_text_node(JsonType::String, 0, offset_of(body), bytes_between(body, stop));
    return true;
  }
  if (stop == end_) return fail_at_end(ErrorCode::EofWhileParsingString);
  if (*stop != '\\') return fail_at(stop, ErrorCode::ControlCharacterInString);
  return parse_escapes(body, stop);
}

// Decodes a string that holds at least one escape, the first at `first_escape`, into the side
// buffer.
template <bool kPrunes>
bool Parser<kPrunes>::parse_escapes(const char* body, const char* first_escape) {
  const std::size_t offset = decoded_.size();
  decoded_.append(body, bytes_between(body, first_escape));
  Decode<GrowBuffer<char>> sink{decoded_};
  const Scanned string =
      walk_escapes(first_escape, end_, sink, [this](const char* p) { return scan_string_body(p); });
  if (string.past == nullptr) return fail(string);
  p_ = string.past;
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

// Parses a member's key, and, where the object keeps it, looks for it among the earlier keys.
template <bool kPrunes>
bool Parser<kPrunes>::parse_key() {
  const auto key_node = static_cast<std::uint32_t>(nodes_.size());
  const char* const key_start = p_;
  if (!parse_string()) return false;
  Frame& frame = stack_[depth_ - 1];
  frame.key_start = key_start;
  frame.key_node = key_node;
  if constexpr (kPrunes) {
    if (!frame.building) {
      if (visitor_ != nullptr) note_key(last_string_decoded_, key_start);
      return true;
    }
    if (frame.set != nullptr) {
      choose_member(frame, last_string_);
      // A member the set does not name leaves no trace: its key goes, and its value is only
      // validated.
      if (!frame.member_builds) {
        if (visitor_ != nullptr) note_key(last_string_decoded_, key_start);
        nodes_.truncate(key_node);
        return true;
      }
    }
  }
  if (visitor_ != nullptr) note_key(last_string_decoded_, key_start);
  note_repetition(key_node);
  return true;
}

// The object's first members are compared with the earlier keys right away, on a fingerprint
// (length and leading bytes) first; larger objects are left to merge_repeated_keys() when they
// close.
template <bool kPrunes>
void Parser<kPrunes>::note_repetition(std::uint32_t key_node) {
  Frame& frame = stack_[depth_ - 1];
  if (frame.count >= PAIRWISE_DEDUP_LIMIT) return;
  const std::string_view key = last_string_;
  const std::uint64_t fingerprint = key_fingerprint(key);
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
}

template <bool kPrunes>
JsonError Parser<kPrunes>::error() const {
  // Line: 1 + line feeds up to and including the error byte. Column: bytes from the start of
  // that line up to and including it, so a line feed itself is column 0 of the next line.
  JsonError error;
  error.code = error_code_;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < error_length_; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error.line = line;
  error.column = error_length_ - line_start;
  return error;
}

// ---- nodes

template <bool kPrunes>
[[gnu::always_inline]] inline void Parser<kPrunes>::push_node(detail::Node node) {
  if constexpr (kPrunes) {
    if (!building_) return;
  }
  make_room(1);
  nodes_.push_back(node);
}

// One null node standing for a whole value that is validated but not built: an element of an
// array past the ones its set builds. The elements after it extend the same node, so that an
// array the checks only count costs no memory per element.
template <bool kPrunes>
void Parser<kPrunes>::push_stand_in() {
  make_room(1);
  if (!nodes_.empty() && stand_in_run_ == nodes_.size() - 1 && stand_in_depth_ == depth_) {
    nodes_[stand_in_run_] += detail::Node{1} << detail::PAYLOAD_SHIFT;
    ++folded_stand_ins_;
    return;
  }
  stand_in_run_ = nodes_.size();
  stand_in_depth_ = depth_;
  nodes_.push_back(static_cast<detail::Node>(JsonType::Null));
}

// A small container that joins a run: its repeated keys are read again from the text, so the
// redirects made inside it, from node `first` on, go.
template <bool kPrunes>
void Parser<kPrunes>::forget_redirects_from(std::uint32_t first) {
  while (!redirects_.empty() && redirects_.back().key >= first) redirects_.pop_back();
}

// The element of a built array that just ended, when it is small and has no backslash (but in a
// string that is the element), joins the run node of the elements right before it, or starts
// one: then it takes no memory, though the node limit still counts its nodes.
template <bool kPrunes>
void Parser<kPrunes>::fold_element(Frame& array) {
  const std::size_t span = bytes_between(value_start_, p_);
  if (span > detail::MAX_FOLDED_SPAN || !folds_ || collecting_open_ > 0) return;
  const std::uint32_t first = value_node_;
  const detail::Node n = nodes_[first];
  const bool escaped = detail::type_of(n) == JsonType::String && (n & detail::DECODED_FLAG) != 0;
  if (detail::is_container(n)) {
    if (std::memchr(value_start_, '\\', span) != nullptr) return;
    forget_redirects_from(first);
  }
  const std::uint64_t nodes = nodes_.size() - first;
  if (array.run_end == first && detail::run_length(nodes_[array.run]) < detail::MAX_RUN_LENGTH) {
    nodes_.truncate(first);
    detail::Node& run = nodes_[array.run];
    run += detail::Node{1} << detail::LENGTH_SHIFT;
    folded_stand_ins_ += nodes;
    if (escaped && (run & detail::LONG_FLAG) == 0) {
      // The run's first string with escapes: the slot its node took now says where the run's
      // decoded texts start.
      run |= detail::LONG_FLAG;
      nodes_.push_back(detail::offset_of(n));
      --folded_stand_ins_;
      array.run_end = first + 1;
    }
    return;
  }
  if (array.lone_end == first) {
    // The string with escapes before this element, and this element: a run of two slots.
    const detail::Node lone = nodes_[first - 1];
    nodes_.truncate(first - 1);
    nodes_.push_back(detail::run_node(array.lone_text) + (detail::Node{1} << detail::LENGTH_SHIFT) +
                     detail::LONG_FLAG);
    nodes_.push_back(detail::offset_of(lone));
    folded_stand_ins_ += nodes - 1;
    array.run = first - 1;
    array.run_end = first + 1;
    return;
  }
  if (escaped) {
    // A run of it alone would take two slots: it stays a node until the next element folds.
    array.lone_end = first + 1;
    array.lone_text = offset_of(value_start_);
    return;
  }
  nodes_.truncate(first);
  nodes_.push_back(detail::run_node(offset_of(value_start_)));
  folded_stand_ins_ += nodes - 1;
  array.run = first;
  array.run_end = first + 1;
}

// A member past the first PAIRWISE_DEDUP_LIMIT of an object built whole just ended: folded into
// a run when it can be, and then, and for every member after it, its key kept with its place for
// finding repetitions. An object none of whose members fold finds them when it closes.
template <bool kPrunes>
void Parser<kPrunes>::note_keyed_member(Frame& object) {
  if (folds_member(object)) {
    if (!object.keyed) start_keyed(object);
    fold_member(object);
    object_keys_.push_back(
        KeyPlace{half_hash(detail::folded_string(object.key_start)),
                 static_cast<std::uint32_t>(bytes_between(object.opened_at, object.key_start))});
  } else {
    if (!object.keyed) return;
    object_keys_.push_back(KeyPlace{half_hash(key_at(object.key_node)) | detail::HASH_NODE_BIT,
                                    object.key_node - object.node});
  }
  if (object_keys_.size() - object.keys_from >= object.compact_at) {
    sort_object_keys(object, false);
  }
}

// The object's members so far, all nodes, are keyed: those not merged into an earlier one.
template <bool kPrunes>
void Parser<kPrunes>::start_keyed(Frame& object) {
  object.keyed = true;
  object.keys_from = object_keys_.size();
  object.runs_from = object_runs_.size();
  object.compact_at = KEYS_BEFORE_SORTING;
  for (std::uint32_t key_node = object.node + 1; key_node < object.key_node;
       key_node = end_of(end_of(key_node))) {
    if (nodes_[key_node] & detail::SUPERSEDED_FLAG) continue;
    object_keys_.push_back(
        KeyPlace{half_hash(key_at(key_node)) | detail::HASH_NODE_BIT, key_node - object.node});
  }
}

// Whether the member that just ended is small and has no backslash. Members whose places would
// not fit 31 bits stay nodes, so that the places of the members after them, one more each, fit
// 32.
template <bool kPrunes>
bool Parser<kPrunes>::folds_member(const Frame& object) const {
  const std::size_t span = bytes_between(object.key_start, p_);
  return span <= detail::MAX_FOLDED_SPAN &&
         bytes_between(object.opened_at, object.key_start) < FOLDED_PLACE_LIMIT &&
         std::memchr(object.key_start, '\\', span) == nullptr;
}

// The member that just ended joins the run node of the members right before it, or starts one:
// then it takes no memory, though the node limit still counts its nodes.
template <bool kPrunes>
void Parser<kPrunes>::fold_member(Frame& object) {
  const std::uint32_t first = object.key_node;
  if (detail::is_container(nodes_[first + 1])) {
    forget_redirects_from(first);
  }
  const std::uint64_t nodes = nodes_.size() - first;
  nodes_.truncate(first);
  if (object.run_end == first && detail::run_length(nodes_[object.run]) < detail::MAX_RUN_LENGTH) {
    nodes_[object.run] += detail::Node{1} << detail::LENGTH_SHIFT;
    folded_stand_ins_ += nodes;
    return;
  }
  nodes_.push_back(detail::run_node(offset_of(object.key_start)));
  folded_stand_ins_ += nodes - 1;
  object_runs_.push_back(RunPlace{first - object.node, static_cast<std::uint32_t>(bytes_between(
                                                           object.opened_at, object.key_start))});
  object.run = first;
  object.run_end = first + 1;
  object.has_runs = true;
}

// A string or number: its bytes at `offset` (in the input, or the side buffer when decoded).
template <bool kPrunes>
[[gnu::always_inline]] inline void Parser<kPrunes>::push_text_node(JsonType type,
                                                                   detail::Node flags,
                                                                   std::size_t offset,
                                                                   std::size_t length) {
  if constexpr (kPrunes) {
    if (!building_) return;
  }
  const detail::Node node = static_cast<detail::Node>(type) | flags |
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

template <bool kPrunes>
std::uint32_t Parser<kPrunes>::end_of(std::uint32_t index) const {
  return detail::end_of(nodes_.data(), index);
}

template <bool kPrunes>
std::string_view Parser<kPrunes>::key_at(std::uint32_t index) const {
  return detail::bytes_of(nodes_.data(), index, begin_, decoded_.data());
}

}  // namespace k4z::json::reader
