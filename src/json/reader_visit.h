// What a member visitor is told: each open container's current key or index (the path), the
// strings it wants, and every repeated key of every object, built or not. Included by
// json_reader.cc only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader_parser.h"
#include "json/repeated_keys.h"

namespace k4z::json::reader {

// Keeps the key just parsed as the open object's current key, and looks for it among the
// object's earlier keys.
template <bool kPrunes>
void Parser<kPrunes>::note_key(bool decoded) {
  VisitFrame& frame = visit_frames_[depth_ - 1];
  // A decoded key lives in the side buffer, which moves as it grows, or is truncated away.
  frame.key = decoded ? keep_decoded_key(last_string_) : last_string_;
  note_loose_key(frame, frame.key);
}

// A copy of a decoded key that lasts until its object closes, so that the object's later keys
// can be compared with it.
template <bool kPrunes>
std::string_view Parser<kPrunes>::keep_decoded_key(std::string_view key) {
  return decoded_keys_.emplace_back(key);
}

template <bool kPrunes>
void Parser<kPrunes>::note_loose_key(VisitFrame& frame, std::string_view key) {
  if (frame.loose_count < PAIRWISE_DEDUP_LIMIT) {
    const std::uint64_t fingerprint = key_fingerprint(key);
    // Fibonacci hashing: the top six bits of the product pick one of loose_seen's 64 bits.
    const std::uint64_t bit = std::uint64_t{1} << ((fingerprint * 0x9E3779B97F4A7C15ULL) >> 58);
    if ((frame.loose_seen & bit) != 0) {
      visited_ += frame.loose_count;
      // The first equal key is the key's first occurrence.
      for (std::uint32_t j = 0; j < frame.loose_count; ++j) {
        if (frame.loose_fingerprints[j] == fingerprint && frame.loose[j] == key) {
          frame.repeats = true;
          visitor_->key_repeats(frame.serial, j, frame.loose_count);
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
      for (std::uint32_t j = 0; j < PAIRWISE_DEDUP_LIMIT; ++j) {
        loose_keys_.push_back(
            LooseKey{detail::key_hash(frame.loose[j], key_seed()), frame.loose[j], j});
      }
    }
    loose_keys_.push_back(LooseKey{detail::key_hash(key, key_seed()), key, frame.loose_count});
  }
  ++frame.loose_count;
}

template <bool kPrunes>
void Parser<kPrunes>::open_visit_frame(VisitFrame& frame) {
  frame.loose_count = 0;
  frame.loose_seen = 0;
  frame.repeats = false;
  frame.serial = ++containers_visited_;
  frame.decoded_start = decoded_keys_.size();
}

template <bool kPrunes>
void Parser<kPrunes>::close_visit_frame(VisitFrame& frame) {
  check_loose_keys(frame);
  decoded_keys_.resize(frame.decoded_start);
  if (frame.repeats) visitor_->repeating_object_closes(frame.serial);
}

// The repetitions among a large object's keys, by sorting on (hash, bytes, position): a flood
// of keys aimed at one hash costs O(n log n) comparisons. Each key that repeats is paired with
// its first occurrence.
template <bool kPrunes>
void Parser<kPrunes>::check_loose_keys(VisitFrame& frame) {
  if (frame.loose_count <= PAIRWISE_DEDUP_LIMIT) return;
  auto first = loose_keys_.begin() + static_cast<std::ptrdiff_t>(frame.loose_start);
  visited_ += loose_keys_.size() - frame.loose_start;
  std::sort(first, loose_keys_.end(), [this](const LooseKey& a, const LooseKey& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    visited_ += 2;  // The two keys' texts, read only when a flood has hit the hash.
    if (int order = a.key.compare(b.key); order != 0) return order < 0;
    return a.member < b.member;
  });
  for (auto run = first; run < loose_keys_.end();) {
    auto later = run + 1;
    for (; later < loose_keys_.end() && later->hash == run->hash && later->key == run->key;
         ++later) {
      frame.repeats = true;
      visitor_->key_repeats(frame.serial, run->member, later->member);
    }
    run = later;
  }
  loose_keys_.resize(frame.loose_start);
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
                    .container = frame.serial};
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
