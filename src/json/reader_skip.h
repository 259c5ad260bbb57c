// The validating skip: past a value nothing builds, validated exactly as the grammar walk
// validates it, keeping nothing but its nesting (and, for a visitor, each open container's key
// or index and its loose keys). Included by json_reader.cc only.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/reader_parser.h"

namespace k4z::json::reader {

// Moves past the value at p_, built into nothing. False, with p_ unchanged, for a value the
// grammar walk would turn down: a syntax error, or nesting past the limit. With kVisit it also
// keeps each open container's current key or element index, looks for repeated keys as the
// walk does, and tells the visitor of the strings it wants.
template <bool kPrunes>
template <bool kVisit>
bool Parser<kPrunes>::skip_value() {
  const detail::StableBytes::Mark decoded_mark = decoded_keys_.mark();
  if (SkipWalk<kVisit>(*this).run()) return true;
  if constexpr (kVisit) {
    // The parse fails within this value, so what the visitor heard no longer matters.
    skip_depth_ = 0;
    decoded_keys_.truncate(decoded_mark);
  }
  may_skip_ = false;
  return false;
}

// The skip's walk over one value, as a state machine over the grammar: a value is due, a value
// just ended, or a key is due. Its containers are kept a bit per level (set for an object) in
// two words, since a skip opens at most MAX_DEPTH of them; with kVisit their visit frames say so
// instead. Every step is inlined into run(), so that the walk's state stays in registers.
template <bool kPrunes>
template <bool kVisit>
class Parser<kPrunes>::SkipWalk {
 public:
  explicit SkipWalk(Parser& parser)
      : parser_(parser), p_(parser.p_), end_(parser.end_), room_(MAX_DEPTH - parser.depth_) {}

  // Past the value at the parser's position, which moves there; false when it is turned down.
  bool run() {
    Next next = Next::Value;
    for (;;) {
      switch (next) {
        case Next::Value: next = value(); break;
        case Next::Key: next = key() ? Next::Value : Next::TurnedDown; break;
        case Next::End:
          if constexpr (kVisit) parser_.skip_depth_ = 0;
          parser_.p_ = p_;
          return true;
        case Next::TurnedDown: return false;
      }
    }
  }

 private:
  static_assert(MAX_DEPTH <= 2 * 64, "a bit per level in two words");
  enum class Next { Value, Key, End, TurnedDown };

  // What a visitor needs of the innermost container the skip opened; its levels follow the
  // parser's own. At the start, the parser's innermost container.
  [[gnu::always_inline]] VisitFrame& level() const {
    return parser_.visit_frames_[parser_.depth_ + depth_ - 1];
  }
  [[gnu::always_inline]] bool top_is_object() const {
    if constexpr (kVisit) return level().is_object;
    return (is_object_[(depth_ - 1) >> 6] >> ((depth_ - 1) & 63)) & 1;
  }
  [[gnu::always_inline]] void open(bool object) {
    if constexpr (!kVisit) {
      const std::uint64_t bit = std::uint64_t{1} << (depth_ & 63);
      std::uint64_t& word = is_object_[depth_ >> 6];
      word = object ? word | bit : word & ~bit;
    }
    ++depth_;
    if constexpr (kVisit) {
      VisitFrame& frame = level();
      parser_.open_visit_frame(frame);
      frame.is_object = object;
      frame.index = 0;
    }
  }
  [[gnu::always_inline]] void close() {
    if constexpr (kVisit) parser_.close_visit_frame(level());
    --depth_;
  }

  // A value is due at p_.
  [[gnu::always_inline]] Next value() {
    p_ = past_blanks(p_, end_);
    if (p_ == end_) return Next::TurnedDown;
    switch (*p_) {
      case '{':
      case '[': {
        const bool object = *p_ == '{';
        if (depth_ == room_) return Next::TurnedDown;
        open(object);
        p_ = past_blanks(p_ + 1, end_);
        if (p_ == end_) return Next::TurnedDown;
        if (*p_ != (object ? '}' : ']')) return object ? Next::Key : Next::Value;
        ++p_;
        close();
        return after_value();
      }
      case '"': return string_value();
      case 't':
      case 'f':
      case 'n': p_ = past_literal(p_, end_); break;
      default: p_ = parser_.skip_number(p_); break;
    }
    return p_ == nullptr ? Next::TurnedDown : after_value();
  }

  // A string value at p_: a member's is told to a visitor that wants its key.
  [[gnu::always_inline]] Next string_value() {
    bool escaped = false;
    const char* const past = parser_.skip_string(p_, kVisit ? &escaped : nullptr);
    if (past == nullptr) return Next::TurnedDown;
    if constexpr (kVisit) {
      const bool member = depth_ > 0
                              ? top_is_object()
                              : parser_.depth_ > 0 && parser_.stack_[parser_.depth_ - 1].is_object;
      if (member && parser_.visitor_->wants(level().key)) {
        parser_.skip_depth_ = depth_;  // For the path the visitor may ask for.
        parser_.visit_skipped_text(level().key, p_, past, escaped);
      }
    }
    p_ = past;
    return after_value();
  }

  // A value just ended: the container's end, or a comma and the next value or key.
  [[gnu::always_inline]] Next after_value() {
    for (;;) {
      if (depth_ == 0) return Next::End;
      const bool object = top_is_object();
      if (at_spaced(p_, end_, ',')) {
        p_ += 2;
        if (object) return Next::Key;
        if constexpr (kVisit) ++level().index;
        return Next::Value;
      }
      p_ = past_blanks(p_, end_);
      if (p_ == end_) return Next::TurnedDown;
      if (*p_ == (object ? '}' : ']')) {
        ++p_;
        close();
        continue;
      }
      if (*p_ != ',') return Next::TurnedDown;
      ++p_;
      if (object) {
        p_ = past_blanks(p_, end_);
        return Next::Key;
      }
      if constexpr (kVisit) ++level().index;
      return Next::Value;
    }
  }

  // A key is due at p_: past it and its colon; false when they are turned down.
  [[gnu::always_inline]] bool key() {
    if (p_ == end_ || *p_ != '"') return false;
    bool escaped = false;
    const char* const past = parser_.skip_string(p_, kVisit ? &escaped : nullptr);
    if (past == nullptr) return false;
    if constexpr (kVisit) {
      std::string_view key(p_ + 1, bytes_between(p_ + 1, past - 1));
      if (escaped) {
        parser_.skipped_text_.clear();
        parser_.decode_valid_body(p_ + 1, parser_.skipped_text_);
        key = parser_.skipped_text_;
      }
      parser_.skip_depth_ = depth_;  // For the path told of a repeated key.
      parser_.note_loose_key(level(), key, escaped, p_);
    }
    p_ = past;
    if (at_spaced(p_, end_, ':')) {
      p_ += 2;
      return true;
    }
    p_ = past_blanks(p_, end_);
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  Parser& parser_;
  const char* p_;
  const char* const end_;
  const int room_;
  std::uint64_t is_object_[2] = {0, 0};
  int depth_ = 0;
};

// Past the string whose opening quote is at `p`, escapes validated and not decoded; null when
// the string is not valid. `escaped`, when given, is set if the string holds an escape.
template <bool kPrunes>
[[gnu::always_inline]] inline const char* Parser<kPrunes>::skip_string(const char* p,
                                                                       bool* escaped) const {
  const char* const stop = scan_string_body(p + 1);
  if (stop == end_) return nullptr;
  if (*stop == '"') return stop + 1;
  if (*stop != '\\') return nullptr;  // A control byte.
  if (escaped != nullptr) *escaped = true;
  return skip_escapes(stop);
}

// Past the rest of a string from its first backslash at `p`; null when it is not valid.
template <bool kPrunes>
[[gnu::noinline]] const char* Parser<kPrunes>::skip_escapes(const char* p) const {
  Validate sink;
  return walk_escapes(p, end_, sink, [this](const char* at) { return scan_string_body(at); }).past;
}

// Past the number at `p`, range included; null when it is not a valid number.
template <bool kPrunes>
[[gnu::always_inline]] inline const char* Parser<kPrunes>::skip_number(const char* p) const {
  return scan_number(p, end_).past;
}

// Past the array at `p` (its opening bracket) when it holds only numbers, as spans and
// coordinates do, opened `depth` levels down; null for any other array, or one nested past the
// limit, which the skip then reads. Measured on a 64 MB citations bundle, 11 pinned interleaved
// pairs: without it the run takes 7 % longer; other shapes: no difference.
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

// Past the value at `p` of a member of an object read in one pass, which has no frame of its
// own, validated as the grammar walk validates it; null for a value it would turn down.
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

}  // namespace k4z::json::reader
