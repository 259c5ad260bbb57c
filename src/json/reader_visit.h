// What a member visitor is told: each open container's current key or index (the path), the
// strings it wants, and every repeated key of every object, built or not. Included by
// json_reader.cc only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "json/reader_parser.h"
#include "json/repeated_keys.h"

namespace k4z::json::reader {

// The first steps of a path, as far as `depth`.
class PathPrefix final : public PathSource {
 public:
  PathPrefix(const PathSource& path, std::size_t depth) : path_(path), depth_(depth) {}
  std::size_t depth() const override { return depth_; }
  PathStep step(std::size_t level) const override { return path_.step(level); }
  std::string_view text() const override { return path_.text(); }
  // Told only of a repetition, in an object watched already.
  void watch_repeats() const override {}

 private:
  const PathSource& path_;
  std::size_t depth_;
};

// Keeps the key just parsed as the open object's current key, and looks for it among the
// object's earlier keys.
template <bool kPrunes>
void Parser<kPrunes>::note_key(bool decoded, const char* key_quote) {
  // A decoded key lives in the side buffer, which moves as it grows, or is truncated away.
  note_loose_key(visit_frames_[depth_ - 1], last_string_, decoded, key_quote);
}

// Makes `key` the frame's current key and, in an active object, tells the visitor as it comes
// when it repeats an earlier key of the object: its first members are compared pairwise on a
// fingerprint, the rest looked up in a table of the object's distinct keys, which an object
// keeps only once it is active (a flood of members on the way to no string the visitor watches
// costs no more than the skip). A decoded key among the first that is new is copied to last
// while its object is open; a later one, while its member is read.
template <bool kPrunes>
void Parser<kPrunes>::note_loose_key(VisitFrame& frame, std::string_view key, bool decoded,
                                     const char* key_quote) {
  frame.key_at = offset_of(key_quote);
  const std::uint32_t member = frame.loose_count;
  std::uint32_t first = member;
  std::uint32_t previous = member;
  if (member < PAIRWISE_DEDUP_LIMIT) {
    const std::uint64_t fingerprint = key_fingerprint(key);
    // Fibonacci hashing: the top six bits of the product pick one of loose_seen's 64 bits.
    const std::uint64_t bit = std::uint64_t{1} << ((fingerprint * 0x9E3779B97F4A7C15ULL) >> 58);
    if ((frame.loose_seen & bit) != 0) {
      visited_ += member;
      for (std::uint32_t j = 0; j < member; ++j) {
        if (frame.loose_fingerprints[j] == fingerprint && frame.loose[j] == key) {
          if (first == member) first = j;
          previous = j;
        }
      }
    }
    if (first != member) {
      key = frame.loose[first];
    } else if (decoded) {
      key = decoded_keys_.keep(key);
    }
    frame.loose_seen |= bit;
    frame.loose[member] = key;
    frame.loose_at[member] = frame.key_at;
    frame.loose_fingerprints[member] = fingerprint;
  } else {
    const std::uint64_t places = note_large_object_key(frame, key, decoded);
    key = frame.key;
    first = static_cast<std::uint32_t>(places >> 32);
    previous = static_cast<std::uint32_t>(places);
  }
  frame.key = key;
  frame.loose_count = member + 1;
  if (first != member) {
    frame.repeated = true;
    if (frame.active) visitor_->key_repeats(*this, first, previous);
  }
}

// The same past the object's first members, kept out of line so that the pairwise comparisons
// stay lean: makes the key as the table keeps it the frame's, and gives where it first stood
// (the high half) and last stood, the member itself for a new key.
template <bool kPrunes>
std::uint64_t Parser<kPrunes>::note_large_object_key(VisitFrame& frame, std::string_view key,
                                                     bool decoded) {
  const std::uint32_t member = frame.loose_count;
  // A decoded key is kept while its member is read; the table keeps only where it is spelt.
  frame.key = decoded ? std::string_view(frame.decoded_key.assign(key)) : key;
  // Until the object is active nothing asks where the key stood before (fill_table() reads the
  // keys again when that changes).
  if (!frame.active) return std::uint64_t{member} << 32 | member;
  if (member == PAIRWISE_DEDUP_LIMIT) move_keys_to_table(frame);
  bool added = false;
  detail::KeyTable::Entry& seen = table_entry(frame, key, member, frame.key_at, &added);
  if (added) return std::uint64_t{member} << 32 | member;
  const std::uint64_t places = std::uint64_t{seen.first} << 32 | seen.latest;
  seen.latest = member;
  return places;
}

// The entry of `key`, spelt at `key_at`, in the frame's table: added for `member` if new.
template <bool kPrunes>
detail::KeyTable::Entry& Parser<kPrunes>::table_entry(VisitFrame& frame, std::string_view key,
                                                      std::uint32_t member, std::uint64_t key_at,
                                                      bool* added) {
  return frame.table.find_or_add(
      key, detail::key_hash(key, key_seed()), key_seed(), member, key_at, &visited_,
      [this, key, key_at](std::uint64_t at) { return key_spelt_as(at, key_at, key); },
      [this](std::uint64_t at, std::string& scratch) { return key_spelt_at(at, scratch); }, added);
}

// An object grows past the pairwise comparisons: its keys so far go into its table.
template <bool kPrunes>
void Parser<kPrunes>::move_keys_to_table(VisitFrame& frame) {
  frame.table.clear();
  for (std::uint32_t j = 0; j < PAIRWISE_DEDUP_LIMIT; ++j) {
    bool added = false;
    table_entry(frame, frame.loose[j], j, frame.loose_at[j], &added).latest = j;
  }
}

// The visitor keeps something of the string it is told of: the containers on its way that were
// not active become so, outermost first, each telling the visitor whether its current member's key
// repeated an earlier one, as an active object would have told when the key was read.
template <bool kPrunes>
[[gnu::always_inline]] inline void Parser<kPrunes>::activate_path() {
  const std::size_t depth = this->depth();
  if (depth == 0) return;
  VisitFrame& frame = visit_frames_[depth - 1];
  if (frame.active) return;
  // Mostly a small object just opened in an active one, whose member is the first of its key:
  // there is nothing to tell.
  if ((depth == 1 || visit_frames_[depth - 2].active) &&
      frame.loose_count <= PAIRWISE_DEDUP_LIMIT && !frame.repeated) {
    frame.active = true;
    return;
  }
  activate_from(depth);
}

template <bool kPrunes>
void Parser<kPrunes>::activate_from(std::size_t depth) {
  std::size_t level = depth;
  while (level > 0 && !visit_frames_[level - 1].active) --level;
  for (; level < depth; ++level) {
    VisitFrame& frame = visit_frames_[level];
    frame.active = true;
    const bool is_object =
        level < static_cast<std::size_t>(depth_) ? stack_[level].is_object : frame.is_object;
    if (!is_object || frame.loose_count == 0) continue;
    const std::uint32_t member = frame.loose_count - 1;
    const std::uint64_t places =
        member >= PAIRWISE_DEDUP_LIMIT ? fill_table(frame) : loose_places(frame);
    const auto first = static_cast<std::uint32_t>(places >> 32);
    if (first != member) {
      visitor_->key_repeats(PathPrefix(*this, level + 1), first,
                            static_cast<std::uint32_t>(places));
    }
  }
}

// Where the current member's key, one of the first members, first stood and last stood before
// it, as note_loose_key() found them: the member itself for a new key.
template <bool kPrunes>
std::uint64_t Parser<kPrunes>::loose_places(const VisitFrame& frame) const {
  const std::uint32_t member = frame.loose_count - 1;
  std::uint32_t first = member;
  std::uint32_t previous = member;
  if (frame.repeated) {
    for (std::uint32_t j = 0; j < member; ++j) {
      if (frame.loose_fingerprints[j] == frame.loose_fingerprints[member] &&
          frame.loose[j] == frame.loose[member]) {
        if (first == member) first = j;
        previous = j;
      }
    }
  }
  return std::uint64_t{first} << 32 | previous;
}

// Builds the table of an object that becomes active past its first members, as it would stand
// had it been kept from the start: the keys of the members between the pairwise ones and the
// current one are read again from the text, valid up to here. Each byte is read again at most
// once: the containers on the way to the current member become active with it, so a later
// object's members after this one's are not among those read again. Gives the current member's
// places, as note_large_object_key() does.
template <bool kPrunes>
std::uint64_t Parser<kPrunes>::fill_table(VisitFrame& frame) {
  move_keys_to_table(frame);
  const std::uint32_t member = frame.loose_count - 1;
  const char* key_quote = past_valid_member(begin_ + frame.loose_at[PAIRWISE_DEDUP_LIMIT - 1]);
  std::string decoded;
  for (std::uint32_t j = PAIRWISE_DEDUP_LIMIT; j < member; ++j) {
    const std::uint64_t at = offset_of(key_quote);
    bool added = false;
    table_entry(frame, key_spelt_at(at, decoded), j, at, &added).latest = j;
    key_quote = past_valid_member(key_quote);
  }
  bool added = false;
  detail::KeyTable::Entry& seen = table_entry(frame, frame.key, member, frame.key_at, &added);
  if (added) return std::uint64_t{member} << 32 | member;
  const std::uint64_t places = std::uint64_t{seen.first} << 32 | seen.latest;
  seen.latest = member;
  return places;
}

// Past the string whose opening quote is at `quote`, in text the parse has found valid.
template <bool kPrunes>
const char* Parser<kPrunes>::past_valid_string(const char* quote) const {
  const char* at = quote + 1;
  for (;;) {
    at = scan_string_body(at);
    if (*at == '"') return at + 1;
    at += 2;  // A backslash and the byte it escapes; a \u's digits hold neither stop.
  }
}

// Past the value that starts at `p`, in text the parse has found valid.
template <bool kPrunes>
const char* Parser<kPrunes>::past_valid_value(const char* p) const {
  if (*p == '"') return past_valid_string(p);
  if (*p != '{' && *p != '[') {
    while (p != end_ && *p != ',' && *p != '}' && *p != ']' && is_above_blank(*p)) ++p;
    return p;
  }
  std::size_t open = 0;
  for (;;) {
    switch (*p) {
      case '"': p = past_valid_string(p); continue;
      case '{':
      case '[': ++open; break;
      case '}':
      case ']':
        if (--open == 0) return p + 1;
        break;
      default: break;
    }
    ++p;
  }
}

// From the opening quote of a member's key that is not its object's last, in text the parse has
// found valid, to the opening quote of the next member's key.
template <bool kPrunes>
const char* Parser<kPrunes>::past_valid_member(const char* key_quote) const {
  const char* const colon = past_blanks(past_valid_string(key_quote), end_);
  const char* const comma = past_blanks(past_valid_value(past_blanks(colon + 1, end_)), end_);
  return past_blanks(comma + 1, end_);
}

// Whether the key spelt at `at` is `key`, which is spelt at `key_at`: a spelling without
// escapes is compared with the key's bytes, and one with escapes first with the key's own
// spelling, byte for byte, before it is decoded.
template <bool kPrunes>
bool Parser<kPrunes>::key_spelt_as(std::uint64_t at, std::uint64_t key_at, std::string_view key) {
  const char* body = begin_ + at + 1;
  const char* const stop = scan_string_body(body);
  if (*stop == '"') {
    return bytes_between(body, stop) == key.size() &&
           std::memcmp(body, key.data(), key.size()) == 0;
  }
  // Both are whole strings of the text: each ends at a quote no backslash escapes.
  for (const char* other = begin_ + key_at + 1; *body == *other; ++body, ++other) {
    if (*body == '"') return true;
    if (*body == '\\') {
      ++body;
      ++other;
      if (*body != *other) break;
    }
  }
  return key_spelt_at(at, spelt_key_) == key;
}

// The key whose opening quote stands at `at` in the text, which the parse has found valid: a
// view of its bytes, or decoded into `scratch` when it holds an escape.
template <bool kPrunes>
std::string_view Parser<kPrunes>::key_spelt_at(std::uint64_t at, std::string& scratch) const {
  const char* const body = begin_ + at + 1;
  const char* const stop = scan_string_body(body);
  if (*stop == '"') return std::string_view(body, bytes_between(body, stop));
  scratch.clear();
  decode_valid_body(body, scratch);
  return scratch;
}

template <bool kPrunes>
void Parser<kPrunes>::open_visit_frame(VisitFrame& frame) {
  frame.loose_count = 0;
  frame.active = false;
  frame.repeated = false;
  frame.loose_seen = 0;
  frame.serial = ++containers_visited_;
  frame.decoded_mark = decoded_keys_.mark();
}

template <bool kPrunes>
void Parser<kPrunes>::close_visit_frame(VisitFrame& frame) {
  if (frame.active && frame.loose_count > PAIRWISE_DEDUP_LIMIT) frame.table.clear();
  decoded_keys_.truncate(frame.decoded_mark);
}

template <bool kPrunes>
PathStep Parser<kPrunes>::step(std::size_t level) const {
  const VisitFrame& frame = visit_frames_[level];
  const auto d = static_cast<int>(level);
  const bool is_object = d < depth_ ? stack_[d].is_object : frame.is_object;
  if (is_object) {
    return PathStep{.key = frame.key,
                    .index = 0,
                    .is_element = false,
                    .member = frame.loose_count - 1,
                    .container = frame.serial,
                    .key_at = frame.key_at};
  }
  const std::size_t index = d < depth_ ? stack_[d].count : frame.index;
  return PathStep{
      .key = {}, .index = index, .is_element = true, .member = 0, .container = frame.serial};
}

// Tells the visitor of a skipped string, from its opening quote up to `past` its closing one.
template <bool kPrunes>
void Parser<kPrunes>::visit_skipped_text(std::string_view key, const char* open_quote,
                                         const char* past, bool escaped) {
  std::string_view body(open_quote + 1, bytes_between(open_quote + 1, past - 1));
  if (escaped) {
    skipped_text_.clear();
    decode_valid_body(open_quote + 1, skipped_text_);
    body = skipped_text_;
  }
  visitor_->visit(key, body, *this);
}

// Appends the text of the string body at `body`, already validated, to `out`.
template <bool kPrunes>
void Parser<kPrunes>::decode_valid_body(const char* body, std::string& out) const {
  const char* const stop = scan_string_body(body);
  out.append(body, bytes_between(body, stop));
  if (*stop != '\\') return;
  Decode<std::string> sink{out};
  walk_escapes(stop, end_, sink, [this](const char* at) { return scan_string_body(at); });
}

}  // namespace k4z::json::reader
