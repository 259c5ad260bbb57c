// The JSON reader: text in, a JsonDocument (json/json.h) or an error with its position out.
//
// Passes over the text, in order:
//   1. UTF-8: the whole text, one kernel pass (json/simd.h), unless the caller has checked it;
//      bytes that are not UTF-8 anywhere outrank every syntax error.
//   2. The grammar walk (reader_grammar.h): one pass that builds one 64-bit node per value in
//      pre-order (json/node.h), strings as views into the text, decoded copies in a side buffer
//      only where an escape was resolved, repeated keys merged as objects close; in an array
//      built whole, a run of small elements without a backslash becomes one run node, read
//      again from the text on access (json/folded_text.h), and so does a run of small members
//      of an object built whole after its first sixteen, whose keys are sorted as they pile up
//      to drop repetitions (reader_read_set.h). Under a read
//      set (json/read_set.h) it asks, at every value of a container not built whole, what to do
//      with it (reader_read_set.h):
//        - build it, by its own set or whole;
//        - only validate it: the skip (reader_skip.h) moves past it keeping nothing but its
//          nesting, and leaves one stand-in node where the set asks for one;
//        - collect it: in an array whose set collects a member, each element is reduced to
//          that member's string as soon as it is read (reader_collect.h), and the collecting
//          loop reads runs of such elements in one pass.
//      With a member visitor, the walk and the skip also keep each open container's key or
//      index, tell the visitor of the strings it wants and of each key that repeats an
//      earlier one of its object, as the key comes (reader_visit.h).
// Every pass reads numbers with the one scanner and escapes with the one walker of
// reader_scan.h, and bytes with the primitives of reader_bytes.h and json/simd_steps.h.
//
// The rule every fast path keeps (the skip, the collecting loop, the compare with the element
// before, the number-array skip, the spaced separators, the vector steps): it consumes exactly
// what the grammar accepts, or it declines and leaves the position where it was, so that the
// grammar walk takes over and finds the same value or the same error at the same place.
//
// The units are headers included here, into one translation unit, so that the compiler inlines
// across them in every build (static and WebAssembly alike, with no link-time optimisation).
#include <string_view>

#include "json/json.h"
#include "json/reader_collect.h"
#include "json/reader_grammar.h"
#include "json/reader_parser.h"
#include "json/reader_read_set.h"
#include "json/reader_skip.h"
#include "json/reader_visit.h"
#include "json/simd.h"

namespace k4z::json {
namespace {

template <bool kPrunes>
void parse_into(std::string_view text, const ParseOptions& options, simd::Kernel kernel,
                ParseResult& result) {
  reader::Parser<kPrunes> parser(text, options, kernel);
  bool parsed;
  try {
    parsed = parser.parse();
  } catch (const reader::NodesExhausted&) {
    result.oversize = Oversize::Nodes;
    return;
  }
  if (options.entries_visited != nullptr) *options.entries_visited += parser.visited();
  if (!parsed) {
    result.error = parser.error();
    return;
  }
  result.document.emplace(text, parser.take_nodes(), parser.take_decoded(), parser.take_redirects(),
                          parser.take_collected(), parser.take_collected_hashes(),
                          parser.take_runs(), parser.text_seed(), parser.take_folded_repeats(),
                          parser.key_seed_used(), parser.take_decoded_blocks());
}

}  // namespace

ParseResult parse_json(std::string_view text) {
  return parse_json(text, ParseOptions{});
}

ParseResult parse_json(std::string_view text, const ParseOptions& options) {
  ParseResult result;
  if (text.size() > options.max_text_bytes) {
    result.oversize = Oversize::TextBytes;
    return result;
  }
  const simd::Kernel kernel = options.kernel.value_or(simd::best_kernel());
  if (!options.checked_utf8 && !simd::is_valid_utf8(text, kernel)) {
    result.invalid_utf8 = true;
    return result;
  }
  if (options.read_set != nullptr) {
    parse_into<true>(text, options, kernel, result);
  } else {
    parse_into<false>(text, options, kernel, result);
  }
  return result;
}

}  // namespace k4z::json
