// Runs of small elements, and of small members of large objects, are kept as one node and read
// again from the text. Every accessor must give what the tree with a node per value gives: both
// trees are walked side by side over the corpus and over generated documents written in every
// layout.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "test_support.h"
#include "verify/verify_within.h"

namespace k4z::json {
namespace {

// The members collected arrays of the checks keep, and one no array keeps.
constexpr std::string_view COLLECTED_KEYS[] = {"evidence_id", "cited_evidence_id", "id"};

void shallow(JsonValue v, std::string& out) {
  out += std::to_string(static_cast<int>(v.type()));
  out.append("s=").append(v.string());
  out.append(" n=").append(v.number_spelling());
  out += v.boolean() ? " T" : " F";
  out += " z=" + std::to_string(v.size());
}

// Everything the accessors say of `v` and of every value under it, asked of every value
// whatever its type.
void walk(JsonValue v, std::string& out) {
  shallow(v, out);
  out += " [";
  for (JsonValue element : v.elements()) walk(element, out);
  out += "] {";
  for (const JsonMember& member : v.members()) {
    out.append(member.key).append(":");
    walk(member.value, out);
    std::optional<JsonValue> found = v.find(member.key);
    out += found ? "f=" : "nf";
    if (found) shallow(*found, out);
  }
  out += v.find("\x01 no such key").has_value() ? " missing found" : "";
  out += "}";
  for (std::string_view key : COLLECTED_KEYS) {
    if (std::optional<CollectedTexts> texts = v.collected(key)) {
      out.append(" c(").append(key).append(")");
      for (const CollectedText& text : *texts) {
        out.append(text.text ? *text.text : "-").append(",") += std::to_string(text.hash);
      }
    }
  }
  out += ";";
}

struct Walked {
  std::string text;  // The walk, or what the parse said.
  std::size_t tree_bytes = 0;
};

Walked parse_and_walk(std::string_view text, const ReadSet* set, bool folds) {
  ParseOptions options;
  options.read_set = set;
  options.folds_small_elements = folds;
  options.text_seed = TextSeed{};
  const ParseResult result = parse_json(text, options);
  Walked walked;
  if (!result.document) {
    walked.text = "oversize " + std::to_string(static_cast<int>(result.oversize)) + " utf8 " +
                  std::to_string(result.invalid_utf8) + " " + result.error.to_string();
    return walked;
  }
  walk(result.document->root(), walked.text);
  walked.tree_bytes = result.document->tree_bytes();
  return walked;
}

// Both trees, whole and as the checks build them; the folded tree's bytes, and the others'.
std::pair<std::size_t, std::size_t> expect_same_walks(std::string_view text,
                                                      const std::string& name) {
  std::size_t folded_bytes = 0;
  std::size_t node_bytes = 0;
  for (const ReadSet* set : {static_cast<const ReadSet*>(nullptr), &checked_read_set()}) {
    const Walked folded = parse_and_walk(text, set, true);
    const Walked nodes = parse_and_walk(text, set, false);
    EXPECT_EQ(folded.text, nodes.text) << name << (set ? " (read set)" : " (whole)");
    folded_bytes += folded.tree_bytes;
    node_bytes += nodes.tree_bytes;
  }
  return {folded_bytes, node_bytes};
}

TEST(FoldedRuns, TheCorpusReadsTheSameFolded) {
  std::vector<std::string> texts = test_support::bundle_corpus();
  namespace fs = std::filesystem;
  for (const char* part : {"test_parsing", "test_transform"}) {
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(K4Z_TEST_DATA_DIR) / "json-test-suite" / part)) {
      texts.push_back(test_support::read_file(entry.path().string()));
    }
  }
  std::size_t folded = 0;
  std::size_t nodes = 0;
  for (const std::string& text : texts) {
    auto [f, n] = expect_same_walks(text, text.substr(0, 200));
    folded += f;
    nodes += n;
  }
  EXPECT_LT(folded, nodes) << "no run was folded";
}

// Random documents: nesting, repeated keys in small objects, escapes, exponent numbers, texts
// about as long as a folded element may be, in one of several layouts.
class DocumentWriter {
 public:
  explicit DocumentWriter(std::uint32_t seed) : random_(seed) {}

  std::string document() {
    layout_ = pick(5);
    std::string out;
    value(out, 0);
    return out;
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  void blank(std::string& out, int depth) {
    switch (layout_) {
      case 0: break;
      case 1: out += ' '; break;
      case 2: out += '\n' + std::string(2 * static_cast<std::size_t>(depth), ' '); break;
      case 3: out += "\r\n" + std::string(static_cast<std::size_t>(depth), '\t'); break;
      default: out += pick(2) ? " \t" : ""; break;
    }
  }

  void string(std::string& out) {
    static constexpr std::string_view PIECES[] = {
        "a",       "k", "id", "é", "\\n", "\\u00e9", "\\\"", "\\\\", "\\u20ac", "\\ud83d\\ude00",
        "\\u0000", "[", "]",  "{", "}",   ",",       ":",    " "};
    out += '"';
    const std::size_t length = pick(4) == 0 ? 26 + pick(10) : pick(5);
    for (std::size_t i = 0; i < length; ++i) {
      out += pick(6) == 0 ? PIECES[pick(std::size(PIECES))] : "x";
    }
    out += '"';
  }

  void key(std::string& out) {
    static constexpr std::string_view KEYS[] = {"\"a\"",           "\"b\"",        "\"id\"",
                                                "\"evidence_id\"", "\"r\\u00e9\"", "\"\""};
    out += KEYS[pick(std::size(KEYS))];
  }

  void scalar(std::string& out) {
    static constexpr std::string_view SCALARS[] = {"0",
                                                   "-1",
                                                   "12.5",
                                                   "1e5",
                                                   "-2.5E-3",
                                                   "1E+40",
                                                   "true",
                                                   "false",
                                                   "null",
                                                   "123456789012345678901234567890",
                                                   "0.000000000000000000000000000001"};
    if (pick(3) == 0) return string(out);
    out += SCALARS[pick(std::size(SCALARS))];
  }

  void value(std::string& out, int depth) {
    const std::size_t kind = depth > 5 ? 2 : pick(4);
    if (kind == 2 || kind == 3) return scalar(out);
    const bool object = kind == 1;
    out += object ? '{' : '[';
    const std::size_t count = pick(3) == 0 ? 0 : pick(pick(4) == 0 ? 40 : 6);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += ',';
      blank(out, depth + 1);
      if (object) {
        key(out);
        out += layout_ == 0 ? ":" : ": ";
      }
      value(out, depth + 1);
    }
    if (count > 0) blank(out, depth);
    out += object ? '}' : ']';
  }

  std::mt19937 random_;
  std::size_t layout_ = 0;
};

TEST(FoldedRuns, GeneratedDocumentsReadTheSameFolded) {
  std::size_t folded = 0;
  std::size_t nodes = 0;
  for (std::uint32_t seed = 0; seed < 3000; ++seed) {
    DocumentWriter writer(seed);
    std::string text = writer.document();
    // The checks read these members whole.
    text = "{\"authorities\": " + text + ", \"pipeline_dag\": [" + writer.document() + "]}";
    auto [f, n] = expect_same_walks(text, "seed " + std::to_string(seed) + ": " + text);
    ASSERT_GT(n, 0u) << "not JSON: " << text;
    folded += f;
    nodes += n;
    if (HasFailure()) break;
  }
  EXPECT_LT(folded, nodes) << "no run was folded";
}

std::string nested_arrays(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "0" + std::string(static_cast<std::size_t>(depth), '}');
}

// An object of one member holding sixteen small ones, whose nodes would cost more than its
// text, written in `span` bytes (at least about 130).
std::string dense_object(std::size_t span) {
  std::string inner;
  for (int i = 0; i < 15; ++i) inner += "\"k" + std::to_string(i) + "\":0,";
  const std::string shell = "{\"a\":{" + inner + "\"p\":\"\"}}";
  return "{\"a\":{" + inner + "\"p\":\"" + std::string(span - shell.size(), 'x') + "\"}}";
}

TEST(FoldedRuns, ElementsAtTheEdgeOfAFold) {
  // A span of 32 bytes folds, 33 does not. Each case is also a run broken and taken up again.
  const std::string x30(30, 'x');
  const std::vector<std::string> cases = {
      "[\"" + x30 + "\",\"" + x30 + "x\",0,\"" + x30 + "\"]",
      "[0,\"a\\nb\",0,0,[\"\\n\"],[0,[1,[2]]],{\"a\":0,\"a\":[1],\"b\":{},\"a\":2}]",
      "[{\"a\":0,\"b\":1,\"a\":2,\"a\":3},{},[],[[]],{\"\":{\"\":[]}}]",
      "[ 1 , {  \"k\" : [ true , null ] } ,\t\"s\"\r\n]",
      "[[0,0,0,0,0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0,0,0,0],0]",
      "{\"a\":[0,0],\"b\":[\"[\",\"]\",\"{\",\"}\",\",\",\":\"]}",
      // Strings with escapes join runs; decoded one after another.
      "[\"\\n\",\"\\\\\",0,\"\\\"\",\"a\",\"\\ud83d\\ude00\\u20ac\\u00e9\",\"\\n\"]",
      "[\"\\n\",[\"\\n\"],\"\\n\"]",
      "[\"\\n\"]",
      "[0,\"\\t\",\"" + x30 + "\\n\",\"\\u0041\"]",
      // Longer containers fold when their nodes would cost a share of their text: tiny
      // members, nesting, a short object that repeats a key inside, and one just too long to
      // fold; a long object that repeats a key keeps its nodes, and those of what holds it.
      "[{\"a\":0,\"b\":0,\"c\":0,\"d\":0,\"e\":0,\"f\":0},{\"a\":[0,1,2,3,4,5,6,7,8,9,10,11]}]",
      "[" + nested_arrays(120, "0,{\"a\":{}}") + "," + nested_objects(80) + "]",
      "[[{\"k\":{\"a\":0,\"a\":1,\"b\":2},\"l\":[\"" + x30 + "\",0,0,0,0,0,0,0,0,0]}],0]",
      "[" + dense_object(1024) + "," + dense_object(1025) + "," + dense_object(300) + "]",
      "[[{\"a\":0,\"b\":1,\"c\":2,\"d\":3,\"e\":4,\"a\":5,\"f\":[6]}],{\"x\":{\"a\":0,\"b\":1,"
      "\"c\":2,\"d\":3,\"e\":4,\"a\":5,\"f\":6}}]",
      "[[\"" + x30 + x30 + "\",\"" + x30 + x30 +
          "\"],{ \"a\" : [ 0 , 1 ] ,\r\n \"b\" :\t{ } , \"c\":\"]}\"}]",
      // Containers holding escapes join runs too, their strings decoded in text order, keys
      // and values, nested, beside strings with escapes that stay nodes.
      "[[\"\\n\"],0,[\"\\n\"],[[\"\\t\",\"a\"],\"\\\\\"],\"\\u00e9\",{\"\\n\":\"\\r\"}]",
      "[{\"a\":\"\\n\"},{\"\\u0061\":0,\"b\":\"\\ud83d\\ude00\"},[\"\\ud83d\\ude00\\u20ac\"],\"" +
          x30 + "\\n\",[\"\\\"\"]]",
      // A repeated key spelt with and without escapes, in a small object that folds: its first
      // position and its last value, looked up by either spelling.
      "[{\"\\u0061\":\"\\n\",\"b\":1,\"a\":[\"\\t\"],\"\\u0062\":\"\\u00e9\"},{\"a\":0,\"\\u0061\":"
      "1}]",
      "[{\"k\\n\":\"\\n\",\"k\\u000a\":2},[{\"\\\"\":[\"\\/\"]}]]",
      // An escaped container alone, first, last, and a lone escaped string before one.
      "[[\"\\n\"]]",
      "[\"\\n\",{\"\\n\":0},1]",
  };
  for (const std::string& text : cases) expect_same_walks(text, text);
}

TEST(FoldedRuns, WhereAContainerEndsIsNotTakenFromAnotherDocument) {
  // A container read from the text, iterated to its end, is then passed without reading it
  // again; another document in the same bytes, whose container at that place ends elsewhere,
  // is not passed by it.
  std::string text = "{\"authorities\":[[[0,0,0]],[0]]}";
  {
    const ParseResult result = parse_json(text);
    ASSERT_TRUE(result.document);
    const JsonValue array = *result.document->root().find("authorities");
    for (JsonValue inner : (*array.elements().begin()).elements()) (void)inner;
  }
  text.replace(0, text.size(), "{\"authorities\":[[[0]],0,[0,0]]}");
  const ParseResult result = parse_json(text);
  ASSERT_TRUE(result.document);
  std::string elements;
  for (JsonValue element : result.document->root().find("authorities")->elements()) {
    elements += element.is_array() ? "a" : "0";
  }
  EXPECT_EQ(elements, "a0a");
}

TEST(FoldedRuns, ARunTakesNoNodePerElement) {
  // Each element, a thousand times over, in an array built whole: the tree keeps a few nodes,
  // and a string with an escape its decoded text.
  struct Case {
    std::string_view element;
    std::size_t decoded;
  };
  for (const Case& c :
       {Case{"0", 0}, Case{"-1.5e3", 0}, Case{"null", 0}, Case{"\"\"", 0}, Case{"\"\\n\"", 1},
        Case{"\"\\u20ac\"", 3}, Case{"\"\\n\",0", 1}, Case{"[0]", 0}, Case{"{}", 0},
        Case{"{\"a\":0,\"a\":[]}", 0}, Case{"{\"a\":0,\"b\":0,\"c\":0,\"d\":0,\"e\":0,\"f\":0}", 0},
        Case{"{\"algorithm\":\"ML-DSA-65\",\"key_id\":\"k\",\"signature\":\"s\"}", 0},
        Case{"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", 0},
        Case{"{\"k\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":{\"a\":0}}}}}}}}", 0},
        Case{"[\"\\n\"]", 1}, Case{"{\"a\":\"\\n\"}", 1}, Case{"0,[\"\\n\"]", 1},
        Case{"[{\"\\u0061\":[\"\\ud83d\\ude00\"]}]", 5}}) {
    std::string text = "[";
    for (int i = 0; i < 1000; ++i) text.append(i ? ", " : "").append(c.element);
    text += "]";
    const ParseResult result = parse_json(text);
    ASSERT_TRUE(result.document) << c.element;
    EXPECT_LE(result.document->tree_bytes(), 1000 * c.decoded + 64) << c.element;
  }
}

TEST(FoldedRuns, EscapesFarApartReadTheSameFolded) {
  // Folded containers with escapes among long strings with escapes that stay nodes, and among
  // unescaped runs, over several blocks of the text, so that a container finds its decoded
  // texts far from the start of the side buffer, wherever it stands against a block's start.
  std::mt19937 random(7);
  static constexpr std::string_view ELEMENTS[] = {"[\"\\n\"]",
                                                  "{\"\\u0061\":\"\\t\",\"a\":[\"\\u00e9\"]}",
                                                  "\"\\\\\"",
                                                  "0",
                                                  "\"0123456789012345678901234567890123456789\\n\"",
                                                  "[[{\"k\":\"\\ud83d\\ude00\"}],\"x\"]",
                                                  "{\"\\n\":0}",
                                                  "\"abc\""};
  std::string text = "{\"authorities\": [";
  for (int i = 0; text.size() < 300'000; ++i) {
    if (i > 0) text += random() % 5 == 0 ? ",\n  " : ",";
    text += ELEMENTS[random() % std::size(ELEMENTS)];
  }
  text += "]}";
  expect_same_walks(text, "elements far apart");
}

// The members of an object after its first sixteen fold: `members` of them, around sixteen
// distinct ones.
std::string large_object(std::string_view members) {
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    text += (i > 0 ? ",\"f" : "\"f") + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text.append(members.empty() ? "" : ",").append(members).append("}");
}

TEST(FoldedRuns, MembersOfLargeObjectsAtTheEdgeOfAFold) {
  // The member "k" first in a run and last as nodes, and the reverse; among the first sixteen
  // and after; spelt with an escape; a member of 32 bytes folds, of 33 does not; objects nested;
  // keys spelt with an escape, which fold (their values with escapes do not), first in a run
  // and after plain ones, repeated on both sides of a run and on both spellings; surrogate pairs.
  const std::string x40(40, 'x');
  const std::string long_value = "\"" + x40 + "\"";
  const std::vector<std::string> cases = {
      large_object("\"k\":0,\"a\":1,\"k\":" + long_value),
      large_object("\"k\":" + long_value + ",\"a\":1,\"k\":2,\"b\":[3]"),
      large_object("\"k\":0,\"k\":" + long_value + ",\"k\":{\"a\":0,\"a\":1},\"z\":0"),
      large_object("\"f3\":\"again\",\"f0\":" + long_value + ",\"f1\":[],\"f1\":{}"),
      large_object("\"\\u006b\":0,\"k\":1,\"a\":2,\"k\":3,\"\\u006b\":4,\"a\":\"\\n\""),
      large_object("\"k\":\"" + std::string(26, 'x') + "\",\"k\":\"" + std::string(27, 'x') +
                   "\",\"j\":\"" + std::string(27, 'x') + "\",\"j\":\"" + std::string(26, 'x') +
                   "\""),
      large_object("\"n\":" + large_object("\"k\":0,\"k\":1") + ",\"k\":2,\"n\":" +
                   large_object("\"f0\":[0,\"\\n\"],\"k\":3") + ",\"k\":" + large_object("")),
      large_object(" \"k\" :\t0 ,\r\n\"k\"  :  1  , \"e\":{} , \"k\":[ ]"),
      large_object("\"\\u006b0\":0,\"a\":1,\"\\u006b1\":2,\"k0\":3,\"b\":4,\"\\u006b1\":5,\"a\":6,"
                   "\"k1\":7,\"\\u006b0\":8,\"c\":9,\"\\u006b2\":10"),
      "[" + large_object("\"k\":0,\"k\":1") + "," + large_object("\"k\":2") + "]",
      // Members holding containers longer than a span that fold, repeated, and one holding an
      // object too long to fold that repeats a key.
      large_object("\"k\":{\"a\":0,\"b\":0,\"c\":0,\"d\":0,\"e\":0,\"f\":0},\"n\":" +
                   dense_object(300) + ",\"k\":[" + nested_arrays(40) +
                   "],\"r\":{\"a\":0,\"b\":1,"
                   "\"c\":2,\"d\":3,\"e\":4,\"a\":5},\"k\":" +
                   dense_object(200)),
      large_object("\"a\":0,\"\\u0062\":1,\"\\ud83d\\ude00\":2,\"b\":3,\"\\n\":[4],\"\\u0061\":5,"
                   "\"\\ud83d\\ude00\":{\"\\t\":6},\"c\\\"\":\"\\n\",\"c\\u0022\":7"),
      // One run of keys with escapes and keys longer than a folded span before values that
      // fold as longer containers do: only the short keys are decoded.
      large_object("\"\\u006b\":0,\"" + std::string(40, 'k') + "\":[" + nested_arrays(40) +
                   "],\"\\u006b1\":1,\"" + std::string(200, 'k') + "\":" + dense_object(300)),
  };
  for (const std::string& object : cases) {
    // Built whole, in a value the checks read whole, and in one they do not.
    const std::string text = "{\"corpus_pin\": " + object + ", \"authorities\": [" + object +
                             "], \"x\": " + object + "}";
    expect_same_walks(text, text);
  }
}

// What the accessors say of an object's members and of the values under them, without a lookup
// per member, which would take a large object's members squared; some keys are looked up.
void walk_members(JsonValue object, std::string& out) {
  shallow(object, out);
  std::size_t n = 0;
  for (const JsonMember& member : object.members()) {
    out.append(member.key).append(":");
    walk(member.value, out);
    if (n++ % 997 == 0) {
      std::optional<JsonValue> found = object.find(member.key);
      out += found ? "f=" : "nf";
      if (found) shallow(*found, out);
    }
  }
}

TEST(FoldedRuns, LargeObjectsReadTheSameFolded) {
  // Keys drawn from a pool repeat in and out of runs, spelt plain and with an escape, with
  // values that fold and values that do not; the largest objects have their keys sorted to
  // drop repetitions several times before they close.
  for (std::uint32_t seed = 0; seed < 12; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const std::size_t members = seed < 8 ? 20 + pick(400) : 70000 + pick(150000);
    const std::size_t pool = 1 + pick(seed % 2 ? 8 : 5000);
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i) {
      if (i > 0) text += pick(3) ? "," : " ,\n ";
      const std::string index = std::to_string(pick(pool));
      switch (pick(8)) {
        case 0: text += "\"\\u006b" + index + "\""; break;
        case 1: text += "\"" + index + std::string(30, 'x') + "\""; break;
        default: text += "\"k" + index + "\""; break;
      }
      text += pick(2) ? ":" : " : ";
      static constexpr std::string_view VALUES[] = {"0",
                                                    "-1.5e3",
                                                    "true",
                                                    "null",
                                                    "\"s\"",
                                                    "[1,[2]]",
                                                    "{\"a\":0,\"a\":{}}",
                                                    "\"\\n\"",
                                                    "\"0123456789012345678901234567890123456789\"",
                                                    "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"};
      text += VALUES[pick(std::size(VALUES))];
    }
    text += "}";
    text = "{\"corpus_pin\": " + text + "}";
    std::string walked[2];
    std::size_t bytes[2];
    for (bool folds : {false, true}) {
      ParseOptions options;
      options.folds_small_elements = folds;
      const ParseResult result = parse_json(text, options);
      ASSERT_TRUE(result.document) << seed;
      walk_members(*result.document->root().find("corpus_pin"), walked[folds]);
      bytes[folds] = result.document->tree_bytes();
    }
    EXPECT_EQ(walked[true], walked[false]) << "seed " << seed;
    EXPECT_LT(bytes[true], bytes[false]) << "seed " << seed;
    if (seed < 8) expect_same_walks(text, "seed " + std::to_string(seed));
    if (HasFailure()) break;
  }
}

TEST(FoldedRuns, FoldedElementsCountTowardsTheNodeLimit) {
  // The fewest nodes each text parses in must not depend on folding.
  const std::string object = large_object(
      "\"k\":0,\"k\":[1],\"f0\":{\"a\":0,\"a\":1},\"z\":\"\\n\",\"y\":{\"a\":0,\"b\":0,"
      "\"c\":0,\"d\":0,\"e\":0,\"f\":0}");
  const std::string escaped_keys =
      large_object("\"\\u006b\":0,\"\\u006b1\":[2],\"k\":3,\"\\n\":{}");
  for (std::string_view text :
       {std::string_view("[0,0,0]"), std::string_view("[[0],[0,0],{},{\"a\":0,\"a\":1}]"),
        std::string_view("{\"a\":[true,\"s\",null],\"b\":0}"),
        std::string_view("[0,\"\\n\",0,[[[]]]]"), std::string_view(object),
        std::string_view("[{\"a\":0,\"b\":0,\"c\":0,\"d\":0,\"e\":0,\"f\":0},[[[[[[[[[[[[[[[[[[0]]]"
                         "]]]]]]]]]]]]]]]]"),
        std::string_view("[[\"\\n\"],0,{\"\\u0061\":\"\\t\"},[[\"\\n\"]],\"\\n\",[\"\\n\"]]"),
        std::string_view(escaped_keys)}) {
    std::uint64_t fewest[2] = {0, 0};
    for (bool folds : {false, true}) {
      for (std::uint64_t limit = 1;; ++limit) {
        ParseOptions options;
        options.max_nodes = limit;
        options.folds_small_elements = folds;
        const ParseResult result = parse_json(text, options);
        if (result.document) {
          fewest[folds] = limit;
          break;
        }
        ASSERT_EQ(result.oversize, Oversize::Nodes) << text;
      }
    }
    EXPECT_EQ(fewest[true], fewest[false]) << text;
  }
}

}  // namespace
}  // namespace k4z::json
