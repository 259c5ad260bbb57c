/*
 * Tests JSON quoting, the exact layout of a record's line, and the reader's refusal of lines that
 * differ from that layout. One failing record serves both the round trip and the refusals, where
 * each altered line starts from a valid one, so that a refusal can be traced to the single change
 * made.
 */
#include "batch/jsonl.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace k4z::batch {
namespace {

TEST(JsonQuoted, EscapesWhatJsonMustAndSpellsBytesThatAreNotUtf8) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\x01\x1f\x7f", "\"\\n\\t\\r\\u0001\\u001f\x7f\""},
      {"\xe2\x80\xae caf\xc3\xa9", "\"\xe2\x80\xae caf\xc3\xa9\""},
      {"\xff\xc3", R"("\\xFF\\xC3")"},
      {"</script>]]>", R"("</script>]]>")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_quoted(c.text), c.quoted);
    // Whatever the bytes, the reader takes the result as one string.
    json::ParseResult parsed = json::parse_json(c.quoted);
    // Asserted, not expected, because the next line dereferences the document.
    ASSERT_TRUE(parsed.document);
    EXPECT_TRUE(parsed.document->root().is_string());
  }
}

// The name needs both display and JSON escaping, and the notes cover the three states a reader
// must keep apart: absent, empty, and with characters to escape. The findings come from
// findings_of, as they do when a line is read, so the two can be compared.
BundleRecord failing_record() {
  BundleRecord record{.name = "dir/b\\x\x01.json", .outcome = Outcome::Fail};
  record.results = {{.id = "EC-1", .verdict = Verdict::Pass, .note = std::nullopt},
                    {.id = "EC-2", .verdict = Verdict::PassWithWarnings, .note = ""},
                    {.id = "EC-3", .verdict = Verdict::Fail, .note = "say \"why\"\n"}};
  record.findings = findings_of(record.results);
  record.size = 42;
  record.sha256 = sha256("x");
  return record;
}

TEST(JsonlLine, WritesTheMembersInTheirOrderAndReadsThemBack) {
  BundleRecord record = failing_record();
  std::string line = jsonl_line(record, std::nullopt);
  // In the path, the backslash is doubled for display and again for JSON, giving four, while byte
  // 0x01 becomes \x01 and then \\x01.
  EXPECT_EQ(
      line,
      R"({"path":"dir/b\\\\x\\x01.json","size":42,"sha256":")" + hex_of(sha256("x")) +
          R"(","verdict":"FAIL","status":3,"results":[{"id":"EC-1","verdict":"PASS","note":null},)"
          R"({"id":"EC-2","verdict":"PASS WITH WARNINGS","note":""},)"
          R"({"id":"EC-3","verdict":"FAIL","note":"say \"why\"\n"}],"error":null})"
          "\n");
  std::string error;
  line.pop_back();
  std::optional<JsonlLine> read = parse_jsonl_line(line, error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->record.name, record.name);
  EXPECT_EQ(read->record.outcome, Outcome::Fail);
  EXPECT_EQ(read->record.results, record.results);
  EXPECT_EQ(read->record.findings, record.findings);
  EXPECT_EQ(read->record.size, record.size);
  EXPECT_EQ(read->record.sha256, record.sha256);
  EXPECT_FALSE(read->shard);

  // An input error has no size, digest or verdict, so those members must appear as null and not be
  // left out.
  BundleRecord broken{.name = "c.json",
                      .outcome = Outcome::InputError,
                      .findings = {"k4z-verifier: cannot read input: gone"}};
  std::string sharded = jsonl_line(broken, Shard{.index = 2, .count = 3});
  EXPECT_EQ(sharded,
            R"({"path":"c.json","size":null,"sha256":null,"verdict":null,"status":2,"results":[],)"
            R"("error":"k4z-verifier: cannot read input: gone","shard":"2/3"})"
            "\n");
  sharded.pop_back();
  read = parse_jsonl_line(sharded, error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->record.findings, broken.findings);
  ASSERT_TRUE(read->shard);
  EXPECT_EQ(read->shard->index, 2u);
  EXPECT_EQ(read->shard->count, 3u);
}

// Only the lines that the writer writes are read back: anything else, even the same record
// spelled otherwise, is refused.
TEST(JsonlLine, RefusesEveryLineItWouldNotHaveWritten) {
  std::string line = jsonl_line(failing_record(), std::nullopt);
  line.pop_back();
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string changed = line;
    // If `from` is not in the line, find returns npos and replace throws, so a pattern that no
    // longer fits fails the test instead of leaving the line unchanged. Only the first match is
    // replaced, which is why the overall verdict is picked out by the "status" after it.
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  // Some of these fail while the record is read, such as the unknown id EC-9, the size -1 and
  // shard 4/3. Others hold a readable record and fail only when it is written again, such as the
  // added space, the status 1, and the missing "size", which would come back as null.
  const std::string refused[] = {
      "",
      "{}",
      "[]",
      line.substr(0, line.size() - 1),
      line + " ",
      replaced("{\"path\"", "{ \"path\""),
      replaced("\"status\":3", "\"status\":1"),
      replaced("\"status\":3", "\"status\":3.0"),
      replaced("\"EC-3\"", "\"EC-9\""),
      replaced("\"verdict\":\"FAIL\",\"status\"", "\"verdict\":\"PASS\",\"status\""),
      replaced(",\"error\":null", ",\"error\":null,\"extra\":1"),
      replaced(",\"error\":null", ""),
      replaced("\"size\":42", "\"size\":-1"),
      replaced("\"size\":42,\"sha256\":", "\"sha256\":"),
      replaced("\"note\":null", "\"note\":null,\"note\":null"),
      replaced("\"error\":null", "\"error\":null,\"shard\":\"4/3\""),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    // A fresh string for each line, so the message must come from this very call.
    std::string error;
    EXPECT_FALSE(parse_jsonl_line(text, error));
    EXPECT_EQ(error, "not a JSON Lines record written by k4z-batch");
  }
}

}  // namespace
}  // namespace k4z::batch
