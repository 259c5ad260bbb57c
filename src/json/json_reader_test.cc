#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/simd.h"
#include "json/text_hash.h"
#include "test_support.h"

namespace k4z::json {
namespace {

// A compact dump of a tree: null, true, num(1.5), str(a), arr2[..,..], obj1{k:..}. Containers
// show the count size() reports, so a count that disagrees with the members shows.
std::string dump(JsonValue v) {
  switch (v.type()) {
    case JsonType::Null: return "null";
    case JsonType::Boolean: return v.boolean() ? "true" : "false";
    case JsonType::Number: return "num(" + std::string(v.number_spelling()) + ")";
    case JsonType::String: return "str(" + std::string(v.string()) + ")";
    case JsonType::Array: {
      std::string out = "arr" + std::to_string(v.size()) + "[";
      bool first = true;
      for (JsonValue e : v.elements()) {
        if (!first) out += ",";
        first = false;
        out += dump(e);
      }
      return out + "]";
    }
    case JsonType::Object: {
      std::string out = "obj" + std::to_string(v.size()) + "{";
      bool first = true;
      for (const JsonMember& m : v.members()) {
        if (!first) out += ",";
        first = false;
        out += std::string(m.key) + ":" + dump(m.value);
      }
      return out + "}";
    }
  }
  return "?";
}

// Every test of the reader runs once per scanning kernel this processor runs.
class JsonReader : public testing::TestWithParam<simd::Kernel> {
 protected:
  ParseResult parse(std::string_view text) const {
    ParseOptions options;
    options.kernel = GetParam();
    return parse_json(text, options);
  }
  // The parse that builds only what `set` names.
  ParseResult parse_by(std::string_view text, const ReadSet& set) const {
    ParseOptions options;
    options.kernel = GetParam();
    options.read_set = &set;
    return parse_json(text, options);
  }
  // Which node limit, if any, the parse by `set` under `max_nodes` is refused by.
  Oversize oversize_by(std::string_view text, const ReadSet& set, std::uint64_t max_nodes) const {
    ParseOptions options;
    options.kernel = GetParam();
    options.read_set = &set;
    options.max_nodes = max_nodes;
    return parse_json(text, options).oversize;
  }
  std::string dump_text(const std::string& text) const {
    ParseResult r = parse(text);
    if (r.invalid_utf8) return "error: not UTF-8";
    if (!r.document) return "error: " + r.error.to_string();
    return dump(r.document->root());
  }
};

INSTANTIATE_TEST_SUITE_P(Kernels, JsonReader, testing::ValuesIn(test_support::kernels_here()),
                         [](const testing::TestParamInfo<simd::Kernel>& param) {
                           return test_support::kernel_name(param.param);
                         });

struct GoodInput {
  std::string_view text;
  std::string_view tree;
};

const GoodInput GOOD_INPUTS[] = {
    {"null", "null"},
    {" \t\r\ntrue\n", "true"},
    {"false", "false"},
    {"-0", "num(-0)"},
    {"1.5e-3", "num(1.5e-3)"},
    {"\"\"", "str()"},
    {R"("a\"\\\/\b\f\n\r\tz")", "str(a\"\\/\b\f\n\r\tz)"},
    {R"("\u00e9\u20AC")", "str(\xc3\xa9\xe2\x82\xac)"},
    {R"("\ud83d\ude00")", "str(\xf0\x9f\x98\x80)"},
    {"\"caf\xc3\xa9\"", "str(caf\xc3\xa9)"},
    {"[]", "arr0[]"},
    {"{}", "obj0{}"},
    {"[1,[2,{}],\"x\"]", "arr3[num(1),arr2[num(2),obj0{}],str(x)]"},
    {R"({"b":1,"a":{"c":[]}})", "obj2{b:num(1),a:obj1{c:arr0[]}}"},
    // A repeated key keeps its first position and takes its last value.
    {R"({"a":1,"b":2,"a":3})", "obj2{a:num(3),b:num(2)}"},
    {R"({"a":1,"a":[2],"a":{"x":3},"b":4})", "obj2{a:obj1{x:num(3)},b:num(4)}"},
    // Keys compare after decoding.
    {R"({"a":1,"\u0061":2})", "obj1{a:num(2)}"},
};

TEST_P(JsonReader, ParsesValuesIntoOrderedTree) {
  for (const GoodInput& c : GOOD_INPUTS) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dump_text(std::string(c.text)), c.tree);
  }
}

TEST_P(JsonReader, KeepsEscapedNulInStringsAndKeys) {
  ParseResult r = parse(std::string_view(R"({"k\u0000y":"a\u0000b"})"));
  ASSERT_TRUE(r.document);
  JsonValue root = r.document->root();
  std::optional<JsonValue> v = root.find(std::string_view("k\0y", 3));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->string(), std::string_view("a\0b", 3));
  EXPECT_FALSE(root.find("k"));
}

struct BadInput {
  std::string text;
  std::string error;
};

const BadInput BAD_INPUTS[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {"{} x", "trailing characters at line 1 column 4"},
    {"[1]]", "trailing characters at line 1 column 4"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"{\"a\":1,,}", "key must be a string at line 1 column 8"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"[}", "expected value at line 1 column 2"},
    {"tru", "EOF while parsing a value at line 1 column 3"},
    {"trux", "expected ident at line 1 column 4"},
    {"{\"a\":tru}", "expected ident at line 1 column 9"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"fals e", "expected ident at line 1 column 5"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"-a", "invalid number at line 1 column 2"},
    {"[-]", "invalid number at line 1 column 3"},
    {"01", "invalid number at line 1 column 2"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.a", "invalid number at line 1 column 3"},
    {"1e", "EOF while parsing a value at line 1 column 2"},
    {"[1.5e+]", "invalid number at line 1 column 7"},
    {"1e400", "number out of range at line 1 column 5"},
    {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
    {".5", "expected value at line 1 column 1"},
    {"NaN", "expected value at line 1 column 1"},
    {"\"\\x\"", "invalid escape at line 1 column 3"},
    {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
    {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
    {"\"\\u12x", "EOF while parsing a string at line 1 column 6"},
    {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
    {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
    {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
    {"\"a\x01\"",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
    {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
    {"[1,\r\n 2,,]", "expected value at line 2 column 4"},
    {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
    {"1e+", "EOF while parsing a value at line 1 column 3"},
    {"[1.]", "invalid number at line 1 column 4"},
    {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
    {"[\"a\nb\"]",
     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"tru\n", "expected ident at line 2 column 0"},
    {"[1.\n]", "invalid number at line 2 column 0"},
    {"[\n", "EOF while parsing a list at line 2 column 0"},
    {"// comment\n1", "expected value at line 1 column 1"},
    {"['a']", "expected value at line 1 column 2"},
    {"Infinity", "expected value at line 1 column 1"},
    {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
    {std::string(127, '['), "EOF while parsing a list at line 1 column 127"},
    {std::string(127, '{'), "key must be a string at line 1 column 2"},
};

TEST_P(JsonReader, RejectsBadInputWithMessageAndPosition) {
  for (const BadInput& c : BAD_INPUTS) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(dump_text(c.text), "error: " + c.error);
  }
}

TEST_P(JsonReader, ChecksNumberRangeExactly) {
  const std::string dbl_max_integer =
      "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
      "86327668781715404589535143824642343213268894641827684675467035375169860499105765512820762"
      "45490090389328944075868508455133942304583236903222948165808559332123348274797826204144723"
      "168738177180919299881250404026184124858368";
  ASSERT_EQ(dbl_max_integer.size(), 309u);
  const std::string in_range[] = {"1.7976931348623157e308",
                                  "1.7976931348623158e308",
                                  dbl_max_integer,
                                  "-1.7976931348623157e308",
                                  "1e308",
                                  "1e-400",
                                  "-1e-400",
                                  "0e999999999999999999999",
                                  "0.0000000000001e320",
                                  "179769313486231570000000000000000000000e270",
                                  "12345678901234567890",
                                  "-0"};
  for (const std::string& n : in_range) {
    SCOPED_TRACE(n);
    EXPECT_EQ(dump_text(n), "num(" + n + ")");
  }
  const std::string out_of_range[] = {
      "1.7976931348623159e308", "1.8e308", "1e309", "-1e400", "10e308", "1e99999999999999999999999",
      dbl_max_integer + "0",
      // Two exponent digits, past the range only by the length of the digits before them.
      std::string(220, '9') + "e99", "-" + std::string(230, '1') + ".5e80"};
  for (const std::string& n : out_of_range) {
    SCOPED_TRACE(n);
    EXPECT_EQ(dump_text(n),
              "error: number out of range at line 1 column " + std::to_string(n.size()));
  }
}

TEST_P(JsonReader, NestsExactlyToTheLimit) {
  std::string deep = std::string(MAX_DEPTH, '[') + std::string(MAX_DEPTH, ']');
  EXPECT_TRUE(parse(deep).document);
  std::string mixed;
  for (int i = 0; i < MAX_DEPTH; ++i) mixed += (i % 2 == 0) ? "{\"k\":" : "[";
  mixed += "0";
  for (int i = MAX_DEPTH - 1; i >= 0; --i) mixed += (i % 2 == 0) ? "}" : "]";
  EXPECT_TRUE(parse(mixed).document);
}

TEST_P(JsonReader, MergesRepeatedKeysInLargeObjects) {
  // Far apart in an object large enough to be hashed: first position, last value.
  std::string text = "{\"dup\":0";
  for (int i = 0; i < 1000; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  text += ",\"dup\":\"last\",\"k5\":\"five\"}";
  ParseResult r = parse(text);
  ASSERT_TRUE(r.document);
  JsonValue root = r.document->root();
  EXPECT_EQ(root.size(), 1001u);
  auto first = *root.members().begin();
  EXPECT_EQ(first.key, "dup");
  EXPECT_EQ(first.value.string(), "last");
  EXPECT_EQ(root.find("k5")->string(), "five");
  std::size_t count = 0;
  for (const JsonMember& m : root.members()) {
    (void)m;
    ++count;
  }
  EXPECT_EQ(count, 1001u);
}

TEST_P(JsonReader, MergesRepetitionsOnBothSidesOfTheTableThreshold) {
  // "a" repeats among the first members, compared as they come, and again far behind them,
  // found by the table the object gets when it closes.
  std::string text = "{\"a\":1,\"b\":2,\"a\":3";
  std::string tree = "obj42{a:num(6),b:num(5)";
  for (int i = 0; i < 40; ++i) {
    text += ",\"k" + std::to_string(i) + "\":0";
    tree += ",k" + std::to_string(i) + ":num(0)";
  }
  text += ",\"a\":4,\"b\":5,\"a\":6}";
  tree += "}";
  EXPECT_EQ(dump_text(text), tree);
}

TEST_P(JsonReader, HoldsStringsLongerThanTheShortLengthField) {
  const std::string long_text(3 << 20, 'x');
  std::string text = "{\"" + long_text + "\":[\"" + long_text + "\\n\",1],\"b\":\"" + long_text +
                     "\",\"" + long_text + "\":2}";
  ParseResult r = parse(text);
  ASSERT_TRUE(r.document);
  JsonValue root = r.document->root();
  ASSERT_EQ(root.size(), 2u);
  auto member = root.members().begin();
  EXPECT_EQ((*member).key, long_text);
  EXPECT_EQ((*member).value.number_spelling(), "2");  // The repeated long key took the last value.
  ++member;
  EXPECT_EQ((*member).key, "b");
  EXPECT_EQ((*member).value.string(), long_text);
  EXPECT_TRUE(dump(root) == "obj2{" + long_text + ":num(2),b:str(" + long_text + ")}");
}

TEST_P(JsonReader, CountsContainersPastTheCountField) {
  // More elements than a node's count field holds: size() counts them instead.
  const std::size_t count = (std::size_t{1} << 25) + 3;
  std::string text(2 * count + 1, ',');
  text.front() = '[';
  for (std::size_t i = 1; i < text.size(); i += 2) text[i] = '0';
  text.back() = ']';
  ParseResult r = parse(text);
  ASSERT_TRUE(r.document);
  EXPECT_EQ(r.document->root().size(), count);
}

TEST_P(JsonReader, ValidatesUtf8) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain ascii, long enough to take the sixteen-byte path", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\xc0\xaf", false},          // Overlong solidus.
      {"\xe0\x80\xaf", false},      // Overlong.
      {"\xed\xa0\x80", false},      // Surrogate.
      {"\xf4\x90\x80\x80", false},  // Past U+10FFFF.
      {"\xff", false},
      {"abc\xc3", false},  // Cut short.
      {"0123456789abcdef\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    // The reader checks the same bytes inside strings, escaped or not, and in keys.
    std::string bytes(c.bytes);
    for (const std::string& text :
         {"\"" + bytes + "\"", "[\"\\n" + bytes + "\"]", "{\"" + bytes + "\":1}"}) {
      ParseResult r = parse(text);
      EXPECT_EQ(r.invalid_utf8, !c.valid) << text;
      EXPECT_EQ(r.document.has_value(), c.valid) << text;
    }
  }
}

TEST_P(JsonReader, ReportsInvalidUtf8AheadOfSyntaxErrors) {
  for (std::string_view text : {"{} x\xff", "[1,]\xff", "\xff", "[\xc3]", "\"\\x\xff\""}) {
    SCOPED_TRACE(text);
    ParseResult r = parse(text);
    EXPECT_FALSE(r.document);
    EXPECT_TRUE(r.invalid_utf8);
  }
  ParseResult r = parse(std::string_view("[\"\xc3\xa9\"] x"));
  EXPECT_FALSE(r.invalid_utf8);
  EXPECT_EQ(r.error.to_string(), "trailing characters at line 1 column 8");
}

// A read set builds the members it names, drops the others, and keeps a null stand-in for each
// element past the leading ones, so that the counts of arrays and the repeated keys among the
// named members come out as in the whole tree.
TEST_P(JsonReader, BuildsWhatItsReadSetNamesAndStandsInForTheRest) {
  static constexpr ReadMember INNER_MEMBERS[] = {{"k", nullptr}};
  static constexpr ReadSet INNER = {.members = INNER_MEMBERS};
  static constexpr ReadSet FIRST_TWO = {.members = {}, .leading_elements = 2, .elements = &INNER};
  static constexpr ReadMember ROOT_MEMBERS[] = {{"whole", nullptr}, {"list", &FIRST_TWO}};
  static constexpr ReadSet ROOT = {.members = ROOT_MEMBERS};
  struct Case {
    std::string_view text;
    std::string_view tree;
  };
  const Case cases[] = {
      {R"({"whole":{"a":[1]},"other":{"b":"\n"},"list":[{"k":1,"x":2},{"y":[3]},{"k":4}]})",
       "obj2{whole:obj1{a:arr1[num(1)]},list:arr3[obj1{k:num(1)},obj0{},null]}"},
      {R"({"other":1,"whole":2,"other":[3],"whole":"last"})", "obj1{whole:str(last)}"},
      {R"({"k":0,"list":[{"k":1,"k":[2],"x":3,"k":"last"}]})",
       "obj1{list:arr1[obj1{k:str(last)}]}"},
      {R"({"list":{"k":1},"whole":[]})", "obj2{list:obj0{},whole:arr0[]}"},
      {R"([{"whole":1}])", "arr1[null]"},
      {R"("text")", "str(text)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParseResult r = parse_by(c.text, ROOT);
    ASSERT_TRUE(r.document) << r.error.to_string();
    EXPECT_EQ(dump(r.document->root()), c.tree);
  }
  // What is not built is still validated, and fails as the whole tree would.
  for (std::string_view text :
       {R"({"other":[1e400]})", R"({"other":{"a":1,}})", R"({"other":"\x"})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse(text).error.to_string(), parse_by(text, ROOT).error.to_string());
    EXPECT_FALSE(parse_by(text, ROOT).document);
  }
}

// Writes each visit as "path=text" with the path spelt .key and [index], and counts the calls
// that say keys may repeat.
class RecordingVisitor final : public MemberTextVisitor {
 public:
  bool wants(std::string_view key) const override { return key != "unwanted"; }
  void visit(std::string_view key, std::string_view text, const PathSource& path) override {
    std::string line;
    std::vector<PathStep> steps = path.steps();
    for (const PathStep& step : steps) {
      if (step.is_element) {
        line.append("[").append(std::to_string(step.index)).append("]");
      } else {
        line.append(".").append(step.key);
      }
    }
    EXPECT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().key, key);
    // Each member's key is spelt where the step says, escaped or not.
    for (const PathStep& step : steps) {
      if (step.is_element) continue;
      const std::string_view rest = path.text().substr(step.key_at);
      std::size_t past = 1;
      while (rest[past] != '"') past += rest[past] == '\\' ? 2 : 1;
      const std::string spelling(rest.substr(0, past + 1));
      ParseResult parsed = parse_json(spelling);
      ASSERT_TRUE(parsed.document) << spelling;
      EXPECT_EQ(parsed.document->root().string(), step.key);
    }
    visits += line + "=" + std::string(text) + " ";
    path.watch_repeats();
  }
  void key_repeats(const PathSource&, std::uint32_t, std::uint32_t) override { ++repeats; }
  std::string visits;
  int repeats = 0;
};

// An object of `count` distinct keys k0, k1, ... with `extra` appended after them.
std::string object_of(int count, std::string_view extra = "") {
  std::string text = "{";
  for (int i = 0; i < count; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += extra.empty() ? std::string("\"end\":0") : std::string(extra);
  return text + "}";
}

// The visitor hears every member's string, in the text's order, whether or not its container is
// built, and hears of every repeated key wherever it stands; distinct keys raise no alarm.
TEST_P(JsonReader, TellsAVisitorOfEveryMembersStringAndOfRepeatedKeys) {
  static constexpr ReadMember INNER_MEMBERS[] = {{"k", nullptr}};
  static constexpr ReadSet INNER = {.members = INNER_MEMBERS};
  static constexpr ReadSet FIRST = {.members = {}, .leading_elements = 1, .elements = &INNER};
  static constexpr ReadSet IDS = {
      .members = {}, .leading_elements = 0, .elements = nullptr, .collected_member = "id"};
  static constexpr ReadMember ROOT_MEMBERS[] = {
      {"whole", nullptr}, {"list", &FIRST}, {"ids", &IDS}};
  static constexpr ReadSet ROOT = {.members = ROOT_MEMBERS};
  struct Case {
    std::string text;
    std::string_view visits;  // Empty: not compared.
    bool repeats;
  };
  const Case cases[] = {
      {R"({"whole":{"a":"1"},"other":{"b":["x",{"c":"\n2"}]},"list":[{"k":"3","x":"4"},{"y":"5"}]})",
       ".whole.a=1 .other.b[1].c=\n2 .list[0].k=3 .list[0].x=4 .list[1].y=5 ", false},
      {R"({"o\u0074her":{"\u0062":"\u00e9"},"s":"t"})", ".other.b=\xc3\xa9 .s=t ", false},
      // Escaped keys are compared as decoded, with each other and with plain ones, for as long
      // as their object is open: through a nested object, and past the pairwise threshold.
      {R"({"other":{"\u0061":1,"a":"2"}})", "", true},
      {R"({"other":{"a":1,"\u0061":"2"}})", "", true},
      {R"({"other":{"a\u0062":"1","c":{"\u0064":"x","e":"y"},"\u0061b":"2"}})",
       ".other.ab=1 .other.c.d=x .other.c.e=y .other.ab=2 ", true},
      {R"({"other":{"a\u0062":1,"c":{"\u0061b":1},"ac":2}})", "", false},
      {R"({"other":{"\u0061":1,"b":{"\u0063":1},"c":2}})", "", false},
      {R"({"other":[)" + object_of(40, R"("k\u0037":"0")") + "]}", "", true},
      {R"({"other":[)" + object_of(40, R"("k\u0034\u0030":0)") + "]}", "", false},
      {R"({"other":[)" + object_of(40, R"("k\u0034\u0030":0,"k40":"1")") + "]}", "", true},
      {R"({"whole":{"\u0061":1,"b":2},"other":{"\u0061":1,"b":2}})", "", false},
      {R"({"other":{"k":"\ud83d\ude00\\\/\"\b\f\n\r\t\u0041"}})",
       ".other.k=\xf0\x9f\x98\x80\\/\"\b\f\n\r\tA ", false},
      {R"(["a",{"b":"c"},"d"])", "[1].b=c ", false},
      // Collected elements are read where the visitor hears them too.
      {R"({"ids":[{"id":"a","x":"b"},{"id":"c","x":"d"},{"id":"e","x":"f"}]})",
       ".ids[0].id=a .ids[0].x=b .ids[1].id=c .ids[1].x=d .ids[2].id=e .ids[2].x=f ", false},
      {R"({"other":[{"a":"1"},{"b":[0,{"unwanted":"no","c":"2"}]}],"whole":{"unwanted":"no"}})",
       ".other[0].a=1 .other[1].b[1].c=2 ", false},
      {R"({"whole":{"a":1,"a":"2"}})", "", true},
      {R"({"other":{"a":1,"a":"2"}})", "", true},
      {R"({"x":1,"y":2,"x":"3"})", "", true},
      {R"({"list":[{"k":1},{"a":1,"a":"2"}]})", "", true},
      {R"({"list":[{"k":1,"k":"2"}]})", "", true},
      {R"({"other":)" + object_of(40) + "}", "", false},
      {R"({"other":)" + object_of(40, R"("k7":"0")") + "}", "", true},
      // A repetition before the visitor is told of any string on the way through its object is
      // not told: nothing the visitor keeps can stand on it. One told of later is, as it comes,
      // however far the members between are nested and whatever their strings hold.
      {R"({"other":)" + object_of(40, R"("k7":0,"s":"x")") + "}", "", false},
      {R"({"other":)" + object_of(16, R"("k7":0,"s":"x")") + "}", "", false},
      {R"({"other":)" +
           object_of(40, R"("n":[{"a":"]}\"{[\\"},[1,-2e3,true,null]],"m":{},"n":"x")") + "}",
       "", true},
      {R"({"other":)" + object_of(40, R"("n":[0],"m":"y","n":0)") + "}", "", true},
      {R"({"other":)" + object_of(40, R"("inner":{"k39":)" + object_of(20) + "}") + "}", "", false},
      {R"({"other":[)" + object_of(40, R"("inner":{"k0":0,"k0":"1"})") + "]}", "", true},
      {R"({"whole":)" + object_of(40, R"("k3":"0")") + "}", "", true},
      {object_of(40, R"("k40":0)"), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RecordingVisitor visitor;
    ParseOptions options;
    options.kernel = GetParam();
    options.read_set = &ROOT;
    options.member_texts = &visitor;
    ASSERT_TRUE(parse_json(c.text, options).document);
    if (!c.visits.empty()) {
      EXPECT_EQ(visitor.visits, c.visits);
    }
    EXPECT_EQ(visitor.repeats > 0, c.repeats);
  }
}

// A value nothing reads is validated by a pass of its own, and an item under a set of named
// members is built by one; wherever a value stands (an unread member, an element past the
// leading ones, a member of such an item or of an element whose member is collected, at any
// depth) they must accept and refuse exactly what
// the whole parse does, at the same place and with the same message.
TEST_P(JsonReader, ValidatesUnreadValuesAsTheWholeParseDoes) {
  static constexpr ReadMember ITEM_MEMBERS[] = {{"k", nullptr}};
  static constexpr ReadSet ITEM = {.members = ITEM_MEMBERS};
  static constexpr ReadSet FIRST = {.members = {}, .leading_elements = 1, .elements = &ITEM};
  static constexpr ReadSet IDS = {
      .members = {}, .leading_elements = 0, .elements = nullptr, .collected_member = "id"};
  static constexpr ReadMember ROOT_MEMBERS[] = {{"list", &FIRST}, {"ids", &IDS}};
  static constexpr ReadSet ROOT = {.members = ROOT_MEMBERS};
  std::vector<std::string> values;
  for (const BadInput& c : BAD_INPUTS) values.push_back(c.text);
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(K4Z_TEST_DATA_DIR) / "json-test-suite" / "test_parsing";
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    values.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (int depth : {124, 125, 126, 127}) {
    values.push_back(std::string(depth, '[') + std::string(depth, ']'));
  }
  for (const std::string& value : values) {
    for (const std::string& text :
         {R"({"other":)" + value + "}", R"({"list":[0,)" + value + "]}",
          R"({"other":[{"a":)" + value + R"(}, 1]})", R"({"other":)" + value,
          R"({"list":[{"k":)" + value + "}]}", R"({"list":[{"x":)" + value + R"(,"k":1}]})",
          R"({"list":[{"k":1,"x":)" + value + "}]}", R"({"ids":[{"id":"a","x":)" + value + "}]}",
          R"({"ids":[{"x":[1,)" + value + R"(]},{"id":"b"}]})", R"({"ids":[{"id":)" + value + "}]}",
          R"({"ids":[{"id":"a"},)" + value + "]}",
          // The same positions in an element after one with the same keys and blanks.
          R"({"ids":[{"id":"a","x":0},{"id":"b","x":)" + value + "}]}",
          R"({"ids":[{"x":0,"id":"a"},{"x":)" + value + R"(,"id":"b"}]})",
          R"({"ids":[{"id":"a"},{"id":)" + value + "}]}"}) {
      SCOPED_TRACE(text.substr(0, 80));
      ParseResult pruned = parse_by(text, ROOT);
      ParseResult whole = parse(text);
      ASSERT_EQ(pruned.document.has_value(), whole.document.has_value());
      EXPECT_EQ(pruned.invalid_utf8, whole.invalid_utf8);
      if (!whole.document) {
        EXPECT_EQ(pruned.error.to_string(), whole.error.to_string());
      }
    }
  }
}

// Digit runs are read eight bytes a step: every length across a step and every kind of byte
// after the run must end the number at the same place.
TEST_P(JsonReader, EndsDigitRunsWhereverTheyStop) {
  for (int length = 1; length <= 20; ++length) {
    std::string digits;
    for (int i = 0; i < length; ++i) digits.push_back(static_cast<char>('1' + i % 9));
    SCOPED_TRACE(digits);
    EXPECT_EQ(dump_text("[" + digits + "]"), "arr1[num(" + digits + ")]");
    EXPECT_EQ(dump_text("[0." + digits + "e" + digits.substr(0, 2) + "]"),
              "arr1[num(0." + digits + "e" + digits.substr(0, 2) + ")]");
    const std::string column = std::to_string(length + 2);
    for (std::string_view after : {"\xc3\xa9]", "\x7f]", "/]", ":]", "a]"}) {
      EXPECT_EQ(dump_text("[" + digits + std::string(after)),
                "error: expected `,` or `]` at line 1 column " + column);
    }
  }
}

// An array under a collecting set keeps, for each element, only the string of the named member
// (its last value when the key repeats), as the whole tree would give it, and its count.
TEST_P(JsonReader, CollectsOneMembersStringPerElement) {
  static constexpr ReadSet IDS = {
      .members = {}, .leading_elements = 0, .elements = nullptr, .collected_member = "id"};
  static constexpr ReadMember ROOT_MEMBERS[] = {{"items", &IDS}};
  static constexpr ReadSet ROOT = {.members = ROOT_MEMBERS};
  const std::string long_id(3 << 20, 'x');  // Past the short length field.
  const std::string text = R"({"items":[{"id":"a","x":[1,{"id":"no"}]},{"id":7},"id",{"x":1},)"
                           R"({"id":"b","id":"c"},{"id":"d","id":null},[{"id":"e"}],)"
                           R"({"i\u0064":"\u0066"},{"id":")" +
                           long_id +
                           R"("},{},{"id":{"id":"g"}},{ "id" : "z" , "s" : [ 1 , -2.5e1 ] },)"
                           R"({"s":[],"id":"y"},{"s":[1,"x"],"id":"w"}],"other":[{"id":"h"}]})";
  ParseResult r = parse_by(text, ROOT);
  ASSERT_TRUE(r.document) << r.error.to_string();
  JsonValue items = *r.document->root().find("items");
  EXPECT_EQ(items.size(), 14u);
  EXPECT_TRUE(items.elements().begin() == items.elements().end());
  EXPECT_FALSE(items.collected("other"));
  std::optional<CollectedTexts> ids = items.collected("id");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->seed(), process_text_seed());
  std::vector<std::string> seen;
  for (const CollectedText& id : *ids) {
    seen.push_back(!id.text ? "-" : id.text->size() > 100 ? "long" : std::string(*id.text));
    // Each text comes hashed as it was read, decoded ones included.
    EXPECT_EQ(id.hash, id.text ? text_hash(*id.text, ids->seed()) : 0);
  }
  // Under a seed the parse is given, the texts come hashed under that one.
  for (const TextSeed seed : {TextSeed{}, TextSeed{.first = 1, .second = 2, .length = 3}}) {
    ParseOptions options;
    options.kernel = GetParam();
    options.read_set = &ROOT;
    options.text_seed = seed;
    ParseResult seeded = parse_json(text, options);
    ASSERT_TRUE(seeded.document);
    std::optional<CollectedTexts> seeded_ids =
        seeded.document->root().find("items")->collected("id");
    ASSERT_TRUE(seeded_ids);
    EXPECT_EQ(seeded_ids->seed(), seed);
    for (const CollectedText& id : *seeded_ids) {
      EXPECT_EQ(id.hash, id.text ? text_hash(*id.text, seed) : 0);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "-", "-", "-", "c", "-", "-", "f", "long", "-",
                                            "-", "z", "y", "w"}));
  EXPECT_EQ(dump(r.document->root()), "obj1{items:arr14[]}");
  // Without the set, nothing is collected.
  ParseResult whole = parse(text);
  EXPECT_FALSE(whole.document->root().find("items")->collected("id"));
}

// Elements mostly repeat the keys and blanks of the one before, which the collecting loop then
// compares rather than reads: whatever differs from the element before, anywhere, each element
// collects what the whole tree gives it, and a text that is not JSON fails as the whole parse
// fails. Random arrays of elements that share most of their bytes, against the whole parse.
TEST_P(JsonReader, CollectsElementsThatDifferFromTheOneBeforeAsTheWholeTreeGivesThem) {
  static constexpr ReadSet IDS = {
      .members = {}, .leading_elements = 0, .elements = nullptr, .collected_member = "id"};
  static constexpr ReadMember ROOT_MEMBERS[] = {{"items", &IDS}};
  static constexpr ReadSet ROOT = {.members = ROOT_MEMBERS};
  // Keys and blanks make the bytes between values from one to well over 32 long.
  const std::string_view keys[] = {R"("id")",
                                   R"("n")",
                                   R"("ie")",
                                   R"("i\u0064")",
                                   R"("r\u00e9gion")",
                                   R"("\uD800")",
                                   R"("nn")",
                                   R"("key_of_twenty_bytes")",
                                   R"("a_key_of_some_thirty_two_bytes_or_more")"};
  const std::string_view values[] = {R"("a")",
                                     R"("b7")",
                                     "12",
                                     "-0.5e3",
                                     "[1, 2]",
                                     "[]",
                                     "null",
                                     R"("\n")",
                                     "{}",
                                     R"({"id":"x"})",
                                     R"("")",
                                     "true",
                                     R"("abcdefghijklmnopq")"};
  const std::string_view blanks[] = {"", "", "", " ", "\n  "};
  const auto expect_as_whole = [&](const std::string& text) {
    SCOPED_TRACE(text);
    ParseResult pruned = parse_by(text, ROOT);
    ParseResult whole = parse(text);
    ASSERT_EQ(pruned.document.has_value(), whole.document.has_value());
    if (!whole.document) {
      ASSERT_EQ(pruned.error.to_string(), whole.error.to_string());
      return;
    }
    std::optional<JsonValue> items = whole.document->root().find("items");
    if (!items || !items->is_array()) return;
    std::vector<std::string> expected;
    for (JsonValue element : items->elements()) {
      std::optional<JsonValue> id = element.find("id");
      expected.push_back(id && id->is_string() ? std::string(id->string()) : "-");
    }
    std::vector<std::string> seen;
    const std::optional<CollectedTexts> ids =
        pruned.document->root().find("items")->collected("id");
    ASSERT_TRUE(ids);
    for (const CollectedText& id : *ids) {
      seen.push_back(id.text ? std::string(*id.text) : "-");
      EXPECT_EQ(id.hash, id.text ? text_hash(*id.text, ids->seed()) : 0);
    }
    ASSERT_EQ(seen, expected);
  };
  // A second element that differs from the first in one byte of the run between its values,
  // wherever it stands in runs of every length class.
  for (const std::string key :
       {"k", "key_of_twenty_bytes", "a_key_of_some_thirty_two_bytes_or_more"}) {
    const std::string first = R"({"id":"a",")" + key + R"(":0})";
    const std::string second = R"({"id":"b",")" + key + R"(":1})";
    const std::size_t run_start = second.find(',');
    for (std::size_t at = run_start; at < second.size() - 1; ++at) {
      for (char changed : {'x', ',', ' ', ':'}) {
        std::string element = second;
        element[at] = changed;
        expect_as_whole(R"({"items":[)" + first + "," + element + "]}");
      }
    }
  }
  // Elements in five layouts in every order of five, the collected member at another place in
  // each, or absent, or no string, or spelled with an escape: each element is compared with the
  // layouts of the last two elements that differed, and either may fit it.
  const std::string_view layouts[] = {R"({"id":"a#","n":1})",
                                      R"({"n":2, "id":"b#","r\u00e9gion":true})",
                                      R"({"n":3,"m":#})", R"({"i\u0064":"c#"})", R"({"id":[#]})"};
  constexpr int LAYOUTS = static_cast<int>(std::size(layouts));
  for (int order = 0; order < LAYOUTS * LAYOUTS * LAYOUTS * LAYOUTS * LAYOUTS; ++order) {
    std::string text = R"({"items":[)";
    for (int element = 0, rest = order; element < 5; ++element, rest /= LAYOUTS) {
      if (element > 0) text += ',';
      const std::string_view layout = layouts[rest % LAYOUTS];
      const std::size_t mark = layout.find('#');
      text.append(layout.substr(0, mark)).append(std::to_string(element));
      text.append(layout.substr(mark + 1));
    }
    expect_as_whole(text + "]}");
  }
  std::mt19937_64 random(20261220);
  auto pick = [&](const auto& options) { return options[random() % std::size(options)]; };
  for (int round = 0; round < 3000; ++round) {
    // A first element, then others that each change one part of it, or nothing.
    std::vector<std::pair<std::string_view, std::string_view>> members;
    for (std::size_t i = random() % 4; i > 0; --i) members.emplace_back(pick(keys), pick(values));
    std::string text = R"({"items":[)";
    for (int element = 0, count = 1 + static_cast<int>(random() % 5); element < count; ++element) {
      if (element > 0) {
        if (random() % 4 == 0) {
          text.append(pick(blanks)).append(",").append(pick(blanks));
        } else {
          text.append(", ");
        }
        if (!members.empty() && random() % 3 != 0) {
          auto& member = members[random() % members.size()];
          if (random() % 2 == 0) {
            member.first = pick(keys);
          } else {
            member.second = pick(values);
          }
        } else if (random() % 4 == 0) {
          members.emplace_back(pick(keys), pick(values));
        }
      }
      const std::string_view spaced = pick(blanks);
      text.append("{").append(spaced);
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) text.append(",").append(spaced);
        text.append(members[i].first).append(":").append(spaced).append(members[i].second);
      }
      text.append(spaced).append("}");
    }
    text += "]}";
    // Then once more with one byte changed, which mostly makes it no JSON at all: the error and
    // its place must be the whole parse's.
    std::string changed = text;
    changed[random() % changed.size()] = pick(R"(:,"{}[] 0x\)");
    expect_as_whole(text);
    expect_as_whole(changed);
  }
}

// Keys of the collected member's length and first byte are told apart from it by every byte.
TEST_P(JsonReader, CollectsOnlyTheMemberNamedByteForByte) {
  static constexpr ReadSet IDS = {.members = {},
                                  .leading_elements = 0,
                                  .elements = nullptr,
                                  .collected_member = "cited_evidence_id"};
  static constexpr ReadMember ROOT_MEMBERS[] = {{"items", &IDS}};
  static constexpr ReadSet ROOT = {.members = ROOT_MEMBERS};
  const std::string text =
      R"({"items":[{"cited_evidence_iX":"a","cited_evidence_id":"b"},{"cXted_evidence_id":"c"},)"
      R"({"cited_evidenXe_id":"d"},{"cited_evidence_i":"e"},{"cited_evidence_id_":"f"}]})";
  ParseResult r = parse_by(text, ROOT);
  ASSERT_TRUE(r.document) << r.error.to_string();
  const std::optional<CollectedTexts> ids =
      r.document->root().find("items")->collected("cited_evidence_id");
  ASSERT_TRUE(ids);
  std::vector<std::string> seen;
  for (const CollectedText& id : *ids) seen.push_back(id.text ? std::string(*id.text) : "-");
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "-", "-", "-", "-"}));
}

// Elements without a text cost no node of their own: a run of them is one node, whatever its
// length, and still gives one empty entry per element, up to the next text, the array's end or
// the next collected array, and after a long text, whose second node is no run. The texts are
// counted apart from the elements.
TEST_P(JsonReader, CollectsRunsOfElementsWithoutATextInOneNode) {
  static constexpr ReadSet IDS = {
      .members = {}, .leading_elements = 0, .elements = nullptr, .collected_member = "id"};
  static constexpr ReadMember ROOT_MEMBERS[] = {{"a", &IDS}, {"b", &IDS}, {"c", &IDS}};
  static constexpr ReadSet ROOT = {.members = ROOT_MEMBERS};
  const std::string long_id(3 << 20, 'x');  // Two nodes.
  const auto seen_in = [](JsonValue array) {
    std::string seen;
    const std::optional<CollectedTexts> ids = array.collected("id");
    if (!ids) return std::string("not collected");
    for (const CollectedText& id : *ids) {
      seen += !id.text ? "-" : id.text->size() > 100 ? "L" : std::string(*id.text);
    }
    return seen + "/" + std::to_string(array.size()) + "/" + std::to_string(ids->text_count());
  };
  const std::string text = R"({"a":[0,null,{"id":"x"},1,{"k":2},[3],"id"],"b":[{"id":")" + long_id +
                           R"("},0,0,{"id":"y"},0],"c":[0,0,0]})";
  ParseResult r = parse_by(text, ROOT);
  ASSERT_TRUE(r.document) << r.error.to_string();
  EXPECT_EQ(seen_in(*r.document->root().find("a")), "--x----/7/1");
  EXPECT_EQ(seen_in(*r.document->root().find("b")), "L--y-/5/2");
  EXPECT_EQ(seen_in(*r.document->root().find("c")), "---/3/0");

  std::string zeros = R"({"a":[0)";
  for (int i = 1; i < 100000; ++i) zeros += ",0";
  zeros += R"(,{"id":"z"}]})";
  ParseResult many = parse_by(zeros, ROOT);
  ASSERT_TRUE(many.document);
  EXPECT_EQ(seen_in(*many.document->root().find("a")), std::string(100000, '-') + "z/100001/1");
  EXPECT_LT(many.document->tree_bytes(), 1024u);

  // The node limit still counts a node per element: the root, its key and the array, the
  // 100 000 collected ones, and the last element's three nodes while it is read.
  EXPECT_EQ(oversize_by(zeros, ROOT, 100005), Oversize::Nodes);
  EXPECT_EQ(oversize_by(zeros, ROOT, 100006), Oversize::None);
}

// The elements past those a set builds stand in as nulls; a run of them is one node, and still
// one null per element, at its depth only: a run inside an element is not the outer array's.
TEST_P(JsonReader, StandsInForRunsOfUnbuiltElementsWithOneNode) {
  static constexpr ReadSet INNER = {.members = {}, .leading_elements = 1, .elements = nullptr};
  static constexpr ReadSet OUTER = {.members = {}, .leading_elements = 2, .elements = &INNER};
  static constexpr ReadMember ROOT_MEMBERS[] = {{"list", &OUTER}, {"other", &OUTER}};
  static constexpr ReadSet ROOT = {.members = ROOT_MEMBERS};
  const std::string text =
      R"({"list":[[1,[2],3],[4,5],6,{"a":[7]},[8,9],"x",null],"skipped":[0,0],"other":[[],[0],0]})";
  ParseResult r = parse_by(text, ROOT);
  ASSERT_TRUE(r.document) << r.error.to_string();
  EXPECT_EQ(dump(r.document->root()),
            "obj2{list:arr7[arr3[num(1),null,null],arr2[num(4),null],null,null,null,null,null],"
            "other:arr3[arr0[],arr1[num(0)],null]}");

  std::string zeros = R"({"list":[[],[],0)";
  for (int i = 1; i < 100000; ++i) zeros += ",0";
  zeros += "]}";
  ParseResult many = parse_by(zeros, ROOT);
  ASSERT_TRUE(many.document);
  const JsonValue list = *many.document->root().find("list");
  EXPECT_EQ(list.size(), 100002u);
  std::size_t nulls = 0;
  for (JsonValue element : list.elements()) nulls += element.type() == JsonType::Null;
  EXPECT_EQ(nulls, 100000u);
  EXPECT_LT(many.document->tree_bytes(), 1024u);

  // The node limit still counts a node per element: the root, its key, the list, its two built
  // elements and the 100 000 stand-ins.
  EXPECT_EQ(oversize_by(zeros, ROOT, 100004), Oversize::Nodes);
  EXPECT_EQ(oversize_by(zeros, ROOT, 100005), Oversize::None);
}

TEST_P(JsonReader, CollectsByTheDecodedKey) {
  // A key is its decoded text: an escape that spells the collected member's name is that
  // member, and the bytes of an escape are not a name that holds a backslash.
  const auto collected = [&](std::string_view member, const std::string& text) {
    const ReadSet ids = {
        .members = {}, .leading_elements = 0, .elements = nullptr, .collected_member = member};
    const ReadMember root_members[] = {{"items", &ids}};
    const ReadSet root = {.members = root_members};
    ParseResult r = parse_by(text, root);
    std::vector<std::string> seen;
    if (!r.document) return seen;
    const std::optional<CollectedTexts> texts = r.document->root().find("items")->collected(member);
    if (!texts) return seen;
    for (const CollectedText& id : *texts) {
      seen.push_back(id.text ? std::string(*id.text) : "-");
    }
    return seen;
  };
  const std::string text = R"({"items":[{"ab":"x"},{"a\u0062":"y"},{"a\\b":"z"}]})";
  EXPECT_EQ(collected("ab", text), (std::vector<std::string>{"x", "y", "-"}));
  EXPECT_EQ(collected(R"(a\u0062)", text), (std::vector<std::string>{"-", "-", "-"}));
  EXPECT_EQ(collected(R"(a\\b)", text), (std::vector<std::string>{"-", "-", "-"}));
  EXPECT_EQ(collected(R"(a\b)", text), (std::vector<std::string>{"-", "-", "z"}));
}

TEST(LeadingBytes, AreTheBytesInMemoryOrderAndNothingPast) {
  // Eight bytes, then bytes that a load reaching past the first n would pick up.
  const std::string bytes = "abcdefgh\xff\xff\xff\xff\xff\xff\xff\xff";
  for (std::size_t n = 0; n <= 8; ++n) {
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < n; ++i) {
      expected |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    }
    EXPECT_EQ(detail::load_leading_bytes(bytes.data(), n), expected) << n;
  }
}

TEST_P(JsonReader, ReachesEveryMessageOfItsTable) {
  // Each message reaches users, so each is spelt out in the table of bad inputs above.
  std::set<std::string_view> reported;
  for (const BadInput& c : BAD_INPUTS) {
    ParseResult r = parse(c.text);
    if (!r.document && !r.invalid_utf8) reported.insert(r.error.message());
  }
  for (std::string_view message : ERROR_MESSAGES) EXPECT_TRUE(reported.count(message)) << message;
}

TEST_P(JsonReader, AgreesWithTheParsingTestSuite) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(K4Z_TEST_DATA_DIR) / "json-test-suite" / "test_parsing";
  int files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(name);
    ++files;
    bool utf8 = is_valid_utf8(bytes);
    ParseResult r = parse(bytes);
    EXPECT_EQ(r.invalid_utf8, !utf8);
    if (name[0] == 'y') {
      EXPECT_TRUE(utf8);
      EXPECT_TRUE(r.document) << r.error.to_string();
    } else if (name[0] == 'n') {
      if (utf8) {
        EXPECT_FALSE(r.document);
      }
    }
  }
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace k4z::json
