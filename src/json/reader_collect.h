// Collecting arrays: the elements of an array whose set collects a member are reduced, each as it
// is read, to that member's string. The collecting loop reads elements in one pass where it can,
// and compares an element with the bytes of the one before it. Included by json_reader.cc only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "json/reader_parser.h"
#include "json/text_hash.h"

namespace k4z::json::reader {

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
  if (nodes_.size() + folded_stand_ins_ + collected_nodes_ + text_nodes > max_nodes_) {
    throw NodesExhausted();
  }
  push_collected(text, text_nodes);
  if (detail::type_of(text[0]) == JsonType::String) {
    collected_hashes_.push_back(
        text_hash(detail::bytes_of(text, 0, begin_, decoded_.data()), text_seed_));
  }
}

// Appends an element's text node (two for a long string) to the open run. Elements without a
// text, such as the bare numbers of a long list, extend the run's last node when it stands for
// such elements too, which keeps memory to the text's own size however many there are.
template <bool kPrunes>
[[gnu::always_inline]] inline void Parser<kPrunes>::push_collected(const detail::Node* text,
                                                                   std::size_t count) {
  collected_nodes_ += count;
  if (detail::type_of(text[0]) != JsonType::Null) {
    if (count == 1) {
      collected_.push_back(text[0]);  // Inlined, where a copy of a run-time length is a call.
    } else {
      collected_.append(text, count);
    }
    return;
  }
  // The last node is a null run's only when it was pushed as one, and within this run: the
  // second node of a long string can look like one.
  if (!collected_.empty() && null_run_ == collected_.size() - 1 &&
      null_run_ >= runs_.back().first) {
    collected_[null_run_] += detail::Node{1} << detail::PAYLOAD_SHIFT;
    return;
  }
  null_run_ = collected_.size();
  collected_.push_back(text[0]);
}

// Reads the elements of the collecting array whose frame is innermost, from the object at p_,
// and reduces each at once to the collected node collect_element() would leave: for as long as
// they are objects whose collected member, if any, comes once with a short string free of
// escapes, a number or a literal as its value. Every other value is validated by the skip. It
// stops at an element it leaves to the grammar walk, with p_ at it (ElementDue; the first one,
// when it read none); or past an element that is not followed by a comma and another object,
// with p_ just past it (ElementDone), where the walk goes on with the comma or the array's end.
//
// Measured on a 64 MB citations bundle, 11 pinned interleaved pairs: without this loop the run
// takes 2.3 times as long (3.2 times the instructions); without the compare with the element
// before (past_element_like), 1.37 times as long. Two layouts rather than the last element's
// alone, on a 256 MiB citations bundle whose evidence items have a member more now and then (a
// quarter of them then differed from the one before), 21 pinned interleaved pairs: without, the
// run takes 1.06 times as long. Other shapes: no difference.
template <bool kPrunes>
typename Parser<kPrunes>::Collected Parser<kPrunes>::collect_elements(Frame& frame) {
  if (depth_ >= MAX_DEPTH) return Collected::ElementDue;
  const std::string_view wanted = runs_.back().key;
  // The collected member's key is mostly compared where it stands, with no scan (see below).
  const bool wanted_is_plain = std::none_of(wanted.begin(), wanted.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  // The most nodes the grammar walk holds at once for an element this loop reads: the object,
  // the collected member's key and its one-node value. An element that close to the node limit
  // is left to the walk, so that it decides the limit as it would have.
  constexpr std::size_t ELEMENT_NODES = 3;
  const char* const end = end_;
  const char* p = p_;
  // The layouts of the last two elements that differed, the one the last element had first:
  // lists mostly hold one layout, or two in turn (an optional member some items have).
  ElementLayout layouts[2];
  for (;;) {
    const char* const element = p;  // An object element starts here.
    ElementRead read;               // Its value runs are written as they are read.
    read.text = static_cast<detail::Node>(JsonType::Null);
    read.hash = 0;
    read.members = 0;
    read.wanted_member = -1;
    if (nodes_.size() + folded_stand_ins_ + collected_nodes_ + ELEMENT_NODES > max_nodes_) break;
    const char* past = nullptr;
    if (layouts[0].members >= 0) {
      past = past_element_like(layouts[0], element, read.text, read.hash);
    }
    if (past == nullptr && layouts[1].members >= 0) {
      read.text = static_cast<detail::Node>(JsonType::Null);
      read.hash = 0;
      past = past_element_like(layouts[1], element, read.text, read.hash);
      if (past != nullptr) std::swap(layouts[0], layouts[1]);
    }
    if (past == nullptr) {
      read.text = static_cast<detail::Node>(JsonType::Null);
      read.hash = 0;
      past = read_element(element, wanted, wanted_is_plain, read);
      if (past == nullptr) break;
      if (fits_layout(read, element, past)) {
        layouts[1] = layouts[0];
        remember_layout(read, element, past, layouts[0]);
      }
    }
    push_collected(&read.text, 1);
    if (read.text != static_cast<detail::Node>(JsonType::Null))
      collected_hashes_.push_back(read.hash);
    ++frame.count;
    p = past;
    if (at_spaced(p, end, ',') && p[2] == '{') {
      p += 2;
      continue;
    }
    p = past_blanks(p, end);
    if (p != end && *p == ',') {
      p = past_blanks(p + 1, end);
      if (p != end && *p == '{') continue;
    }
    p_ = past;
    return Collected::ElementDone;
  }
  p_ = p;
  return Collected::ElementDue;
}

// Reads the object element at `element` member by member, into `read`: past its closing brace,
// or null for an element the loop leaves to the grammar walk.
template <bool kPrunes>
const char* Parser<kPrunes>::read_element(const char* element, std::string_view wanted,
                                          bool wanted_is_plain, ElementRead& read) {
  constexpr int MAX_MEMBERS = ElementLayout::MAX_MEMBERS;
  const char* const end = end_;
  const char* p = past_blanks(element + 1, end);
  if (p == end) return nullptr;
  if (*p == '}') return p + 1;
  bool seen = false;
  for (;;) {
    bool is_wanted;
    // A key that is the collected member's bytes and then a quote is that key whole, when they
    // hold no byte that would have ended the string sooner; most keys of the elements are, and
    // a long one would otherwise be scanned by a call into the kernel.
    if (wanted_is_plain && bytes_between(p, end) > wanted.size() + 1 &&
        p[wanted.size() + 1] == '"' && *p == '"' &&
        same_key(std::string_view(p + 1, wanted.size()), wanted)) {
      p = past_key_colon(p + wanted.size() + 2);
      is_wanted = true;
    } else {
      std::string_view key;
      p = past_member_key(p, key);
      is_wanted = p != nullptr && same_key(key, wanted);
    }
    if (p == nullptr) return nullptr;
    if (read.members < MAX_MEMBERS) read.value_starts[read.members] = p;
    if (is_wanted && (seen || *p == '{' || *p == '[')) return nullptr;
    seen = seen || is_wanted;
    if (is_wanted && *p == '"') {
      p = past_collected_string(p, read.text, read.hash);
      read.wanted_member = read.members;
    } else {
      // A layout holds the collected member only with a string.
      if (is_wanted) read.members = MAX_MEMBERS + 1;
      p = skip_member_value(p);
    }
    if (p == nullptr) return nullptr;
    if (read.members < MAX_MEMBERS) read.value_ends[read.members] = p;
    if (read.members <= MAX_MEMBERS) ++read.members;
    if (at_spaced(p, end, ',')) {
      p += 2;
      continue;
    }
    p = past_blanks(p, end);
    if (p == end) return nullptr;
    if (*p == '}') return p + 1;
    if (*p != ',') return nullptr;
    p = past_blanks(p + 1, end);
    if (p == end) return nullptr;
  }
}

// Whether the element just read from `element` to `past` has a layout: few enough members, with
// short enough runs of bytes between their values.
template <bool kPrunes>
bool Parser<kPrunes>::fits_layout(const ElementRead& read, const char* element, const char* past) {
  if (read.members > ElementLayout::MAX_MEMBERS) return false;
  const char* from = element;
  for (int k = 0; k <= read.members; ++k) {
    const char* const to = k < read.members ? read.value_starts[k] : past;
    if (bytes_between(from, to) > ElementLayout::MAX_BETWEEN) return false;
    if (k < read.members) from = read.value_ends[k];
  }
  return true;
}

// The layout of the element just read from `element` to `past`, which fits_layout(), for the
// next elements to be compared with.
template <bool kPrunes>
void Parser<kPrunes>::remember_layout(const ElementRead& read, const char* element,
                                      const char* past, ElementLayout& layout) {
  layout.members = read.members;
  layout.wanted = read.wanted_member;
  const char* from = element;
  for (int k = 0; k <= read.members; ++k) {
    const char* const to = k < read.members ? read.value_starts[k] : past;
    layout.between[k] = std::string_view(from, bytes_between(from, to));
    if (k < read.members) from = read.value_ends[k];
  }
}

// At the opening quote of the collected member's string: past it, with `text` its node and
// `hash` its text_hash(); null for a string the grammar walk must read (an escape, a control
// byte, its end missing) or one too long for a node of its own.
template <bool kPrunes>
[[gnu::always_inline]] inline const char* Parser<kPrunes>::past_collected_string(
    const char* p, detail::Node& text, std::uint32_t& hash) const {
  const char* const body = p + 1;
  const char* const stop = scan_string_body(body);
  const std::size_t length = bytes_between(body, stop);
  if (stop == end_ || *stop != '"' || length > detail::MAX_SHORT_LENGTH) return nullptr;
  text = static_cast<detail::Node>(JsonType::String) |
         (static_cast<detail::Node>(offset_of(body)) << detail::PAYLOAD_SHIFT) |
         (static_cast<detail::Node>(length) << detail::LENGTH_SHIFT);
  hash = text_hash(std::string_view(body, length), text_seed_);
  return stop + 1;
}

// Past the element at `p` when it has the bytes of `layout` around its values, each value read
// as read_element() reads a member's: the same bytes make the same keys, blanks and separators,
// so the element is read as that would read it. Null otherwise; read_element() then reads the
// element itself, and its values where this read them, to the same end.
template <bool kPrunes>
[[gnu::always_inline]] inline const char* Parser<kPrunes>::past_element_like(
    const ElementLayout& layout, const char* p, detail::Node& text, std::uint32_t& hash) {
  const char* const end = end_;
  for (int k = 0;; ++k) {
    const std::string_view between = layout.between[k];
    if (!simd::starts_with_earlier_bytes(p, end, between)) return nullptr;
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

// At the key of a member of an object read in one pass: past the key, its colon and the blanks
// after it, with `key` its text (decoded, for a key with escapes); null unless that is a valid
// key, then a colon and a value. Producers that escape every non-ASCII character write such
// keys; a key decoded here is not kept past the next one. Measured on citations bundles in that
// style (an escaped key in an evidence item now and then), 15 pinned interleaved pairs: leaving
// such elements to the grammar walk takes 1.18 times as long at 16 MiB, 1.23 at 256 MiB.
template <bool kPrunes>
[[gnu::always_inline]] inline const char* Parser<kPrunes>::past_member_key(const char* p,
                                                                           std::string_view& key) {
  const char* const end = end_;
  if (p == end || *p != '"') return nullptr;
  const char* const body = p + 1;
  const char* const stop = scan_string_body(body);
  if (stop == end) return nullptr;
  if (*stop == '"') {
    key = std::string_view(body, bytes_between(body, stop));
    return past_key_colon(stop + 1);
  }
  if (*stop != '\\') return nullptr;  // A control byte.
  const char* const past = skip_escapes(stop);
  if (past == nullptr) return nullptr;
  element_key_.clear();
  decode_valid_body(body, element_key_);
  key = element_key_;
  return past_key_colon(past);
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

}  // namespace k4z::json::reader
