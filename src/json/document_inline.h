// Inline definitions of the document accessors, kept out of json/json.h so that the API reads
// first. Included by json/json.h only.
#pragma once

#include "json/folded_text.h"
#include "json/node.h"

namespace k4z::json {

// Indexes nodes_ by index_, so it has meaning only for a value that is not in_text(); the
// accessors below branch on in_text() before they call it.
inline detail::Node JsonValue::node() const {
  return doc_->nodes_[index_];
}

// Points into the document's text, so decoded() has to be ruled out first: the offset() of a
// decoded value counts into decoded_ instead.
inline const char* JsonValue::text() const {
  return doc_->text_.data() + offset();
}

inline JsonType JsonValue::type() const {
  if (in_text()) [[unlikely]]
    return decoded() ? JsonType::String : detail::type_at(text());
  return detail::type_of(node());
}

// The bytes come from decoded_ for a string with escapes, from the text for a folded one without,
// and through bytes_at for one with a node. Other types give an empty view, just as an empty
// string does, so a caller that must tell them apart checks type().
inline std::string_view JsonValue::string() const {
  if (in_text()) [[unlikely]] {
    if (decoded()) return std::string_view(doc_->decoded_.data() + offset(), decoded_size());
    return *text() == '"' ? detail::folded_string(text()) : std::string_view();
  }
  if (type() != JsonType::String) return {};
  return doc_->bytes_at(index_);
}

inline std::string_view JsonValue::number_spelling() const {
  if (in_text()) [[unlikely]] {
    return !decoded() && detail::type_at(text()) == JsonType::Number
               ? detail::folded_spelling(text())
               : std::string_view();
  }
  if (type() != JsonType::Number) return {};
  return doc_->bytes_at(index_);
}

// False stands both for a JSON false and for a value of another type. In the text the first byte
// settles it, since no other JSON value begins with t.
inline bool JsonValue::boolean() const {
  if (in_text()) [[unlikely]]
    return !decoded() && *text() == 't';
  detail::Node n = node();
  return detail::type_of(n) == JsonType::Boolean && (n & detail::TRUE_FLAG) != 0;
}

// For a value read from the text the count is made afresh on each call by walking the container,
// so a loop should keep the result. Scalars have size 0.
inline std::size_t JsonValue::size() const {
  if (in_text()) [[unlikely]] {
    if (decoded()) return 0;
    if (holds_escapes()) return doc_->count_in_text(text(), decoded_texts());
    return doc_->count_in_text(text(), detail::PlainTexts{});
  }
  detail::Node n = node();
  if (!detail::is_container(n)) return 0;
  std::uint64_t count = detail::count_of(n);
  // A stored count of MAX_COUNT is not taken as the size; the children are then counted by
  // count_children.
  return count < detail::MAX_COUNT ? static_cast<std::size_t>(count) : doc_->count_children(index_);
}

inline std::string_view JsonDocument::bytes_at(std::uint32_t index) const {
  return detail::bytes_of(nodes_.data(), index, text_.data(), decoded_.data());
}

// From a key this gives the index of its value, and a second end_of from there gives the next key.
// The member walks below step by that pair.
inline std::uint32_t JsonDocument::end_of(std::uint32_t index) const {
  return detail::end_of(nodes_.data(), index);
}

// From a value to the next element or member, or to the closing bracket after the last.
inline const char* JsonDocument::next_in_text(const char* value) const {
  if (*value != '[' && *value != '{') return detail::next_folded_element(value);
  // Containers go through past_container so that one whose end was just noted is not read again.
  // From "[1,2] , 3" it stops after the bracket, the blanks are passed, and the comma leads on to
  // the 3; without a comma the result is the enclosing closing bracket.
  const char* const p = detail::past_blank_bytes(past_container(value));
  return *p == ',' ? detail::past_blank_bytes(p + 1) : p;
}

inline JsonValue JsonDocument::value_of_key(std::uint32_t object, std::uint32_t key) const {
  // A key that is repeated later keeps its place but takes its last value: in {"a":1,"b":2,"a":3}
  // the first "a" is redirected to the 3. The flag promises an entry in redirects_, which
  // redirected_value reads without checking that it found one.
  if (nodes_[key] & detail::REDIRECTED_FLAG) [[unlikely]] {
    const std::uint32_t value = redirected_value(key);
    if (value != detail::REPEAT_IN_RUN) return JsonValue(this, value);
    // REPEAT_IN_RUN means the last value is recorded with the folded repeats, so a record for this
    // key must exist here.
    return value_at_place(folded_repeat(object, bytes_at(key))->last_value);
  }
  return JsonValue(this, end_of(key));
}

// In text mode repeat_ holds the offset of the current element, not a count. The end iterator
// holds TEXT_END because the closing bracket's place is unknown until the walk reaches it, so
// equality with the end means standing on that bracket.
inline bool ElementIterator::same_in_text(const ElementIterator& other) const {
  if (in_text_ != other.in_text_) return false;
  if (repeat_ == other.repeat_) return true;
  const char* const text = doc_->text_.data();
  const std::uint64_t close = other.repeat_ == TEXT_END ? repeat_ : other.repeat_;
  if ((other.repeat_ != TEXT_END && repeat_ != TEXT_END) || text[close] != ']') return false;
  // Comparing has a side effect: the array's opening, kept in at_, and its end are noted for this
  // thread, so that the walk over the enclosing container can step past it at once.
  doc_->note_closed(other.repeat_ == TEXT_END ? at_ : other.at_, close);
  return true;
}

inline bool MemberIterator::same_in_text(const MemberIterator& other) const {
  if (at_ == other.at_) return true;
  // An at_ of 0 marks an iterator over nodes. It cannot be the place of a key, since the object's
  // opening brace comes before it.
  if (at_ == 0 || other.at_ == 0) return false;
  const char* const text = doc_->text_.data();
  const std::uint64_t close = other.at_ == TEXT_END ? at_ : other.at_;
  if ((other.at_ != TEXT_END && at_ != TEXT_END) || text[close] != '}') return false;
  doc_->note_closed(object_, close);
  return true;
}

// The value at `offset` of a folded value that may hold strings with escapes, the next one's
// decoded text at `decoded`.
inline JsonValue JsonDocument::value_in_text(std::uint64_t offset, std::uint64_t decoded) const {
  const char* const at = text_.data() + offset;
  if (*at == '"') {
    // A size of zero falls through to the last return, and the string is then read as it is spelt.
    if (const std::size_t size = detail::decoded_size(at)) {
      return JsonValue::at_decoded(this, decoded, size);
    }
  } else if (*at == '[' || *at == '{') {
    return JsonValue::at_text(this, offset, decoded);
  }
  return JsonValue::at_text(this, offset);
}

inline JsonValue JsonValue::at_text(const JsonDocument* doc, std::uint64_t offset,
                                    std::uint64_t decoded) {
  JsonValue value = at_text(doc, offset);
  // A container that holds a string with escapes has its first one's text within a block and a
  // span of its block's start; one that holds none needs no start.
  const std::uint64_t block = offset >> detail::DECODED_BLOCK_SHIFT;
  if (block < doc->decoded_blocks_.size() && decoded >= doc->decoded_blocks_[block]) {
    const std::uint64_t from_block = decoded - doc->decoded_blocks_[block];
    // The distance has to fit in the bits above FROM_BLOCK_SHIFT. With a block start of 1000 and
    // decoded at 1040, 40 is stored and first_decoded adds it back to 1000. A value left without
    // ESCAPES is read as plain text.
    if (from_block < std::uint64_t{1} << (32 - FROM_BLOCK_SHIFT)) {
      value.high_ |= ESCAPES | static_cast<std::uint32_t>(from_block) << FROM_BLOCK_SHIFT;
    }
  }
  return value;
}
// The 19 has to agree with the width of that field, 32 - FROM_BLOCK_SHIFT; a larger block or span
// needs a wider field.
static_assert((std::uint64_t{1} << detail::DECODED_BLOCK_SHIFT) + detail::MAX_FOLDED_SPAN <=
                  std::uint64_t{1} << 19,
              "a container's first decoded text lies within its field of its block's start");

// Valid only when holds_escapes(): at_text sets ESCAPES after checking that the block has an entry
// in decoded_blocks_, and no check is repeated here.
inline std::uint64_t JsonValue::first_decoded() const {
  return doc_->decoded_blocks_[offset() >> detail::DECODED_BLOCK_SHIFT] +
         (high_ >> FROM_BLOCK_SHIFT);
}

inline detail::DecodedTexts JsonValue::decoded_texts() const {
  return detail::DecodedTexts{doc_->decoded_.data(), first_decoded()};
}

inline JsonValue ElementIterator::operator*() const {
  if (in_text_) {
    return decoding_ ? doc_->value_in_text(repeat_, decoded_at_)
                     : JsonValue::at_text(doc_, repeat_);
  }
  const detail::Node n = doc_->nodes_[index_];
  if (!detail::is_run(n)) return JsonValue(doc_, index_);
  // Within a run repeat_ is the position and at_ the current offset. At position 0 at_ is not set
  // yet, so the start comes from the node, and for a run with LONG_FLAG the decoded start comes
  // from the slot after it.
  const std::uint64_t at = repeat_ == 0 ? detail::offset_of(n) : at_;
  if ((n & detail::LONG_FLAG) != 0) {
    return doc_->value_in_text(at, repeat_ == 0 ? doc_->nodes_[index_ + 1] : decoded_at_);
  }
  return JsonValue::at_text(doc_, at);
}

inline ElementIterator& ElementIterator::operator++() {
  const char* const text = doc_->text_.data();
  if (in_text_) {
    if (decoding_) {
      detail::DecodedTexts texts{doc_->decoded_.data(), decoded_at_};
      // Every escaped string passed, nested ones included, must move texts.at along, so the
      // shortcut of next_in_text cannot be used here.
      repeat_ =
          static_cast<std::uint64_t>(detail::next_folded_element(text + repeat_, texts) - text);
      decoded_at_ = texts.at;
    } else {
      repeat_ = static_cast<std::uint64_t>(doc_->next_in_text(text + repeat_) - text);
    }
    return *this;
  }
  const detail::Node n = doc_->nodes_[index_];
  if (detail::is_run(n)) {
    // A run of length 3 is left on the third increment: repeat_ goes 0, 1, 2, and then 2 + 1 < 3
    // fails.
    if (repeat_ + 1 < detail::run_length(n)) {
      const std::uint64_t at = repeat_ == 0 ? detail::offset_of(n) : at_;
      if ((n & detail::LONG_FLAG) != 0) {
        // Strings with escapes are decoded one after another, from the run's second slot on.
        detail::DecodedTexts texts{doc_->decoded_.data(),
                                   repeat_ == 0 ? doc_->nodes_[index_ + 1] : decoded_at_};
        at_ = static_cast<std::uint64_t>(detail::next_folded_element(text + at, texts) - text);
        decoded_at_ = texts.at;
      } else {
        at_ = static_cast<std::uint64_t>(doc_->next_in_text(text + at) - text);
      }
      ++repeat_;
      return *this;
    }
    repeat_ = 0;
    index_ = doc_->end_of(index_);
    return *this;
  }
  // Consecutive nulls share one node. For three of them more_in_null_run is 2, so the iterator
  // stays here for two increments and leaves on the third.
  if (detail::type_of(n) == JsonType::Null && repeat_ < detail::more_in_null_run(n)) {
    ++repeat_;
    return *this;
  }
  repeat_ = 0;
  index_ = doc_->end_of(index_);
  return *this;
}

inline MemberIterator::MemberIterator(const JsonDocument* doc, std::uint32_t index,
                                      std::uint32_t end, std::uint32_t object)
    : doc_(doc), index_(index), end_(end), object_node_(object) {
  // End iterators, empty objects and those made by at_text come with index equal to end, so no
  // node is read for them.
  if (index < end) {
    repeats_in_runs_ = (doc_->nodes_[object] & detail::FOLDED_REPEATS_FLAG) != 0;
    skip_superseded();
  }
}

inline MemberIterator MemberIterator::at_text(const JsonDocument* doc, std::uint64_t object,
                                              std::uint64_t at,
                                              std::optional<std::uint64_t> decoded) {
  // Nothing is skipped here, since the first key of an object cannot repeat an earlier one.
  MemberIterator it(doc, 0, 0);
  it.object_ = object;
  it.at_ = at;
  it.decoding_ = decoded.has_value();
  it.object_decoded_ = decoded.value_or(0);
  it.decoded_at_ = it.object_decoded_;
  return it;
}

inline void MemberIterator::skip_superseded() {
  if (at_ != 0) [[unlikely]] {
    if (decoding_) return skip_superseded_decoded();
    const char* const text = doc_->text_.data();
    // The test for a quote stops the loop at the closing brace, where no key is left to compare.
    while (text[at_] == '"' && detail::repeats_earlier_key(text + object_, text + at_)) {
      at_ = static_cast<std::uint64_t>(detail::next_folded_member(text + at_) - text);
    }
    return;
  }
  while (index_ < end_) {
    const detail::Node n = doc_->nodes_[index_];
    if (detail::is_run(n)) [[unlikely]] {
      // On false, settle_in_run has already moved index_ past the run, so the loop goes on from
      // the next node.
      if (settle_in_run()) return;
      continue;
    }
    if ((n & detail::SUPERSEDED_FLAG) == 0) return;
    index_ = doc_->end_of(doc_->end_of(index_));
  }
}

// The key of the current member of a run, as the tree gives it.
inline std::string_view MemberIterator::key_in_run() const {
  const char* const key = doc_->text_.data() + run_at_;
  if (!run_decoding_) return detail::folded_string(key);
  // A local copy is advanced by reading the key, leaving run_decoded_ at the key for step_in_run,
  // which passes the whole member from there.
  detail::DecodedTexts texts{doc_->decoded_.data(), run_decoded_};
  return texts.string(key);
}

inline JsonMember MemberIterator::operator*() const {
  if (at_ != 0) [[unlikely]] {
    if (decoding_) {
      return doc_->member_in_text(object_, at_,
                                  detail::DecodedTexts{doc_->decoded_.data(), decoded_at_});
    }
    return doc_->member_in_text(object_, at_, detail::PlainTexts{});
  }
  if (run_at_ != 0) [[unlikely]]
    return doc_->member_in_run(run_at_, key_in_run(), repeat_);
  return JsonMember{doc_->bytes_at(index_), doc_->value_of_key(object_node_, index_)};
}

inline MemberIterator& MemberIterator::operator++() {
  if (at_ != 0) [[unlikely]] {
    const char* const text = doc_->text_.data();
    if (decoding_) {
      detail::DecodedTexts texts{doc_->decoded_.data(), decoded_at_};
      at_ = static_cast<std::uint64_t>(detail::next_folded_member(text + at_, texts) - text);
      decoded_at_ = texts.at;
    } else {
      at_ = static_cast<std::uint64_t>(doc_->next_in_text(detail::folded_member_value(text + at_)) -
                                       text);
    }
  } else if (run_at_ != 0) [[unlikely]] {
    step_in_run();
  } else {
    index_ = doc_->end_of(doc_->end_of(index_));
  }
  // Needed after each kind of step. Inside a run index_ still names the run node, so settle_in_run
  // carries on from run_at_ and does not start over.
  skip_superseded();
  return *this;
}

inline Range<ElementIterator> JsonValue::elements() const {
  if (in_text()) [[unlikely]] {
    // A value that is not an array gives an empty range, so callers may iterate without checking
    // the type.
    if (decoded() || *text() != '[') return {ElementIterator(doc_, 0), ElementIterator(doc_, 0)};
    const char* const begin = doc_->text_.data();
    const char* const first = detail::first_inside(text());
    ElementIterator it = ElementIterator::at_text(doc_, static_cast<std::uint64_t>(first - begin),
                                                  decoded_texts_from());
    it.at_ = offset();  // In the text, where its array opens.
    return {it, ElementIterator::at_text(doc_, ElementIterator::TEXT_END)};
  }
  detail::Node n = node();
  if (detail::type_of(n) != JsonType::Array) {
    return {ElementIterator(doc_, 0), ElementIterator(doc_, 0)};
  }
  return {ElementIterator(doc_, index_ + 1), ElementIterator(doc_, detail::subtree_end(n))};
}

inline Range<MemberIterator> JsonValue::members() const {
  if (in_text()) [[unlikely]] {
    if (decoded() || *text() != '{')
      return {MemberIterator(doc_, 0, 0), MemberIterator(doc_, 0, 0)};
    const char* const begin = doc_->text_.data();
    const auto first = static_cast<std::uint64_t>(detail::first_inside(text()) - begin);
    // In an empty object the first iterator already stands on the closing brace and so equals the
    // end at once.
    return {MemberIterator::at_text(doc_, offset(), first, decoded_texts_from()),
            MemberIterator::at_text(doc_, offset(), MemberIterator::TEXT_END)};
  }
  detail::Node n = node();
  if (detail::type_of(n) != JsonType::Object) {
    return {MemberIterator(doc_, 0, 0), MemberIterator(doc_, 0, 0)};
  }
  std::uint32_t end = detail::subtree_end(n);
  return {MemberIterator(doc_, index_ + 1, end, index_), MemberIterator(doc_, end, end, index_)};
}

inline TextSeed CollectedTexts::seed() const {
  return doc_->text_seed_;
}

inline CollectedText CollectedTexts::Iterator::operator*() const {
  const detail::Node n = doc_->collected_[static_cast<std::size_t>(node_)];
  // A collected element that is not a string keeps its place in the sequence as an empty optional,
  // with 0 for a hash that means nothing.
  if (detail::type_of(n) != JsonType::String) return CollectedText{std::nullopt, 0};
  // Collected nodes count against the node limit, so their indices fit 32 bits as the tree's do.
  return CollectedText{detail::bytes_of(doc_->collected_.data(), static_cast<std::uint32_t>(node_),
                                        doc_->text_.data(), doc_->decoded_.data()),
                       doc_->collected_hashes_[static_cast<std::size_t>(hash_index_)]};
}

inline CollectedTexts::Iterator& CollectedTexts::Iterator::operator++() {
  const detail::Node n = doc_->collected_[static_cast<std::size_t>(node_)];
  if (detail::type_of(n) == JsonType::Null && repeat_ < detail::more_in_null_run(n)) {
    ++repeat_;
    return *this;
  }
  repeat_ = 0;
  // Nodes with LONG_FLAG take two slots, while collected_hashes_ has entries for strings alone.
  // Over a string, two nulls in one node and a long string, node_ goes 0, 1, 1, 2, 4 and
  // hash_index_ goes 0, 1, 1, 1, 2.
  node_ += (n & detail::LONG_FLAG) ? 2 : 1;
  hash_index_ += detail::type_of(n) == JsonType::String;
  return *this;
}

// The first member whose key is `key` is its first occurrence, which stands for its repetitions,
// so no member is looked at to know whether it repeats an earlier one.
inline std::optional<JsonValue> JsonValue::find(std::string_view key) const {
  if (in_text()) [[unlikely]] {
    if (decoded() || *text() != '{') return std::nullopt;
    if (holds_escapes()) {
      return doc_->find_in_text(offset(), decoded_texts(), key);
    }
    return doc_->find_in_text(offset(), detail::PlainTexts{}, key);
  }
  const detail::Node n = node();
  if (detail::type_of(n) != JsonType::Object) return std::nullopt;
  const std::uint32_t end = detail::subtree_end(n);
  for (std::uint32_t k = index_ + 1; k < end;) {
    if (detail::is_run(doc_->nodes_[k])) [[unlikely]] {
      if (std::optional<JsonValue> found = doc_->find_in_run(index_, k, key)) return found;
      // One end_of passes a run, whose keys and values lie under a single node; an ordinary member
      // needs two.
      k = doc_->end_of(k);
      continue;
    }
    if (doc_->bytes_at(k) == key) return doc_->value_of_key(index_, k);
    k = doc_->end_of(doc_->end_of(k));
  }
  return std::nullopt;
}

}  // namespace k4z::json
