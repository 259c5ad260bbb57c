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

// Keeps the key just parsed as the open object's current key, and looks for it among the
// object's earlier keys.
template <bool kPrunes>
void Parser<kPrunes>::note_key(bool decoded, const char* key_quote) {
  // A decoded key lives in the side buffer, which moves as it grows, or is truncated away.
  note_loose_key(visit_frames_[depth_ - 1], last_string_, decoded, key_quote);
}

// Makes `key` the frame's current key and tells the visitor, as it comes, when it repeats an
// earlier key of the object: its first members are compared pairwise on a fingerprint, the
// rest looked up in a table of the object's distinct keys. A decoded key among the first that
// is new is copied to last while its object is open; a later one, while its member is read.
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
  if (first != member) visitor_->key_repeats(*this, first, previous);
}

// The same past the object's first members, kept out of line so that the pairwise comparisons
// stay lean: makes the key as the table keeps it the frame's, and gives where it first stood
// (the high half) and last stood, the member itself for a new key.
template <bool kPrunes>
std::uint64_t Parser<kPrunes>::note_large_object_key(VisitFrame& frame, std::string_view key,
                                                     bool decoded) {
  const std::uint32_t member = frame.loose_count;
  if (member == PAIRWISE_DEDUP_LIMIT) move_keys_to_table(frame);
  const std::uint64_t hash = detail::key_hash(key, key_seed());
  bool added = false;
  detail::KeyTable::Entry& seen = frame.table.find_or_add(
      key, hash, key_seed(), member, frame.key_at, &visited_,
      [this, key, &frame](std::uint64_t at) { return key_spelt_as(at, frame.key_at, key); },
      [this](std::uint64_t at, std::string& scratch) { return key_spelt_at(at, scratch); }, &added);
  // A decoded key is kept while its member is read; the table keeps only where it is spelt.
  frame.key = decoded ? std::string_view(frame.decoded_key.assign(key)) : key;
  if (added) return std::uint64_t{member} << 32 | member;
  const std::uint64_t places = std::uint64_t{seen.first} << 32 | seen.latest;
  seen.latest = member;
  return places;
}

// An object grows past the pairwise comparisons: its keys so far go into its table.
template <bool kPrunes>
void Parser<kPrunes>::move_keys_to_table(VisitFrame& frame) {
  frame.table.clear();
  for (std::uint32_t j = 0; j < PAIRWISE_DEDUP_LIMIT; ++j) {
    const std::uint64_t hash = detail::key_hash(frame.loose[j], key_seed());
    bool added = false;
    detail::KeyTable::Entry& seen = frame.table.find_or_add(
        frame.loose[j], hash, key_seed(), j, frame.loose_at[j], &visited_,
        [this, &frame, j](std::uint64_t at) {
          return key_spelt_as(at, frame.loose_at[j], frame.loose[j]);
        },
        [this](std::uint64_t at, std::string& scratch) { return key_spelt_at(at, scratch); },
        &added);
    seen.latest = j;
  }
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
  frame.loose_seen = 0;
  frame.serial = ++containers_visited_;
  frame.decoded_mark = decoded_keys_.mark();
}

template <bool kPrunes>
void Parser<kPrunes>::close_visit_frame(VisitFrame& frame) {
  if (frame.loose_count > PAIRWISE_DEDUP_LIMIT) frame.table.clear();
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
