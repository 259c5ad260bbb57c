// How a parse runs: its limits, its kernel, its read set and visitor. Included by json/json.h.
#pragma once

#include <cstdint>
#include <optional>

#include "json/read_set.h"
#include "json/simd.h"
#include "json/text_hash.h"

namespace k4z::json {

// What one document can hold: its nodes keep text offsets in 36 bits and node indices in 32.
constexpr std::uint64_t MAX_TEXT_BYTES = std::uint64_t{1} << 36;
constexpr std::uint64_t MAX_NODES = UINT32_MAX;

// How a parse runs. The defaults build the whole tree under the reader's own limits. The run
// sets a read set, a visitor and checked_utf8; tests also lower the limits to reach the
// refusals without filling memory, and pick each scanning kernel in turn.
struct ParseOptions {
  // The limits a parse refuses a text by.
  std::uint64_t max_text_bytes = MAX_TEXT_BYTES;
  // A value or key takes one node; a string or number of 2 MiB or more takes two.
  std::uint64_t max_nodes = MAX_NODES;
  // The byte-scanning kernel; the fastest this processor runs when unset.
  std::optional<simd::Kernel> kernel;
  // What to build of the document; null: all of it.
  const ReadSet* read_set = nullptr;
  // Told of the members' strings as they are read; null: nobody.
  MemberTextVisitor* member_texts = nullptr;
  // Set by a caller that has found the whole text to be UTF-8 (simd::scan_text()), so that the
  // parse does not read it once more to check.
  bool checked_utf8 = false;
  // When set, grows by the entries of the reader's own lists that the parse looks at (recorded
  // merges, keys of the open objects, loose keys, and the key texts that finding repeated keys
  // reads), so that tests can hold that work to a bound linear in the text.
  std::uint64_t* entries_visited = nullptr;
  // What keys the hashes of collected texts; this process's own seed when unset. Tests set it,
  // the zero seed included, to aim texts at one hash.
  std::optional<TextSeed> text_seed = std::nullopt;
  // What keys the hash of a large object's keys; this process's own seed when unset. Tests set
  // it to aim keys at one hash.
  std::optional<std::uint64_t> key_seed = std::nullopt;
  // Whether runs of small elements of built arrays are kept as one node each and read again
  // from the text (json/node.h). Tests turn it off to compare the two trees.
  bool folds_small_elements = true;
};

}  // namespace k4z::json
