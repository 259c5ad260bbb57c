/*
 * Checks the SARIF writer and reader against each other and against literal text. The URI and path
 * helpers are tested on their own, then the records() fixture is rendered and compared with the
 * expected lines, and finally rendered reports are read back, intact and with small changes. The
 * literal lines pin the layout, so a deliberate change of format must be made here as well.
 */
#include "batch/sarif.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace k4z::batch {
namespace {

// The percent sign is itself encoded, as %25, which keeps decoding unambiguous. Bytes are encoded
// one by one, so a two-byte UTF-8 character gives two escapes and a lone 0xFF needs no special
// case. Dots and slashes pass through, so "../x" stays as it is.
TEST(SarifUri, PercentEncodesEveryByteButTheUnreservedAndSlashes) {
  EXPECT_EQ(uri_of("in/a-b_c.~d.json"), "in/a-b_c.~d.json");
  EXPECT_EQ(uri_of("a b%c#d?e:f"), "a%20b%25c%23d%3Fe%3Af");
  EXPECT_EQ(uri_of("\xff\n\xc3\xa9"), "%FF%0A%C3%A9");
  EXPECT_EQ(uri_of("../x"), "../x");
}

TEST(SarifLogicalLocation, ThePathANoteNamesOrTheMemberTheControlReads) {
  struct Case {
    std::string id;
    std::optional<std::string> note;
    std::string path;
  };
  // The first two cases end the path at a space and a comma, the first also shedding the full stop
  // of the sentence. Those with no path in the note, or no note, fall back to the member of the
  // rule, and EC-9 has no rule, so its path is empty.
  const Case cases[] = {
      {"FED",
       "PROFILE_MISMATCH: FALCON algorithm 'FALCON-512' found at "
       "$.envelope_signatures[0].algorithm. Remediation: ...",
       "$.envelope_signatures[0].algorithm"},
      {"FED", "hash at $.decisions[1].h, is short", "$.decisions[1].h"},
      {"FED", std::nullopt, "$"},
      {"EC-3", "authority_id_used x not present in bundle.authorities",
       "$.decisions[0].authority_binding"},
      {"EC-6", "corpus_pin missing", "$.corpus_pin"},
      {"BUNDLE", "decisions missing", "$.decisions"},
      {"EC-9", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(logical_location(c.id, c.note), c.path);
  }
}

// Four bundles, one per way through render_sarif: passed, failed with mixed verdicts, warned, and
// unreadable. The name of the failing one holds a space, a byte that is not UTF-8 and a newline,
// to exercise the encoding. EC-3 has no note, which brings out the fallback message, and the FED
// note ends in an invisible right-to-left override that must appear escaped.
std::vector<BundleRecord> records() {
  BundleRecord failing{.name = "in/b \xff\n.json", .outcome = Outcome::Fail};
  failing.results = {{.id = "EC-1", .verdict = Verdict::Pass, .note = std::nullopt},
                     {.id = "EC-2", .verdict = Verdict::PassWithWarnings, .note = "weak"},
                     {.id = "EC-3", .verdict = Verdict::Fail, .note = std::nullopt},
                     {.id = "FED", .verdict = Verdict::Fail, .note = "x at $.a[0]. \xe2\x80\xae"}};
  failing.size = 120;
  BundleRecord warned{.name = "in/c.json", .outcome = Outcome::PassWithWarnings};
  warned.results = {{.id = "EC-2", .verdict = Verdict::PassWithWarnings, .note = "w"}};
  warned.size = 7;
  // The passing bundle comes first, so a result written for it by mistake would stand right after
  // the opening bracket. The unreadable one has no size, so its result must carry no region.
  return {
      BundleRecord{.name = "in/a.json",
                   .outcome = Outcome::Pass,
                   .results = {{.id = "EC-1", .verdict = Verdict::Pass, .note = std::nullopt}}},
      failing,
      warned,
      BundleRecord{.name = "in/d.json",
                   .outcome = Outcome::InputError,
                   .findings = {"k4z-verifier: cannot read input: gone"}},
  };
}

TEST(SarifReport, OneResultPerControlThatDidNotPass) {
  std::string sarif = render_sarif(records());
  // Five results are expected from four bundles: three for the failing one, whose passing EC-1 is
  // left out, one for the warned and one for the unreadable. The text starts at the opening of the
  // array, so an extra result in front would break the comparison too.
  const std::string results =
      "      \"results\": [\n"
      R"(        {"ruleId":"EC-2","ruleIndex":1,"level":"warning","message":{"text":"weak"},)"
      R"("locations":[{"physicalLocation":{"artifactLocation":{"uri":"in/b%20%FF%0A.json"},)"
      R"("region":{"byteOffset":0,"byteLength":120}},"logicalLocations":[{"fullyQualifiedName":)"
      R"("$.decisions[0].model_fingerprint","kind":"member"}]}],"properties":{"verdict":)"
      R"("PASS WITH WARNINGS"}},)"
      "\n"
      R"(        {"ruleId":"EC-3","ruleIndex":2,"level":"error","message":{"text":)"
      R"("Time-Bound Authority: FAIL"},"locations":[{"physicalLocation":{"artifactLocation":)"
      R"({"uri":"in/b%20%FF%0A.json"},"region":{"byteOffset":0,"byteLength":120}},)"
      R"("logicalLocations":[{"fullyQualifiedName":"$.decisions[0].authority_binding",)"
      R"("kind":"member"}]}],"properties":{"verdict":"FAIL"}},)"
      "\n"
      R"(        {"ruleId":"FED","ruleIndex":8,"level":"error","message":{"text":)"
      R"("x at $.a[0]. \\xE2\\x80\\xAE"},"locations":[{"physicalLocation":{"artifactLocation":)"
      R"({"uri":"in/b%20%FF%0A.json"},"region":{"byteOffset":0,"byteLength":120}},)"
      R"("logicalLocations":[{"fullyQualifiedName":"$.a[0]","kind":"member"}]}],)"
      R"("properties":{"verdict":"FAIL"}},)"
      "\n"
      R"(        {"ruleId":"EC-2","ruleIndex":1,"level":"warning","message":{"text":"w"},)"
      R"("locations":[{"physicalLocation":{"artifactLocation":{"uri":"in/c.json"},)"
      R"("region":{"byteOffset":0,"byteLength":7}},"logicalLocations":[{"fullyQualifiedName":)"
      R"("$.decisions[0].model_fingerprint","kind":"member"}]}],"properties":{"verdict":)"
      R"("PASS WITH WARNINGS"}},)"
      "\n"
      R"(        {"ruleId":"input-error","ruleIndex":10,"level":"error","message":{"text":)"
      R"("k4z-verifier: cannot read input: gone"},"locations":[{"physicalLocation":)"
      R"({"artifactLocation":{"uri":"in/d.json"}}}],"properties":{"verdict":"input error"}})"
      "\n      ]\n    }\n  ]\n}\n";
  ASSERT_TRUE(sarif.ends_with(results)) << sarif;
  EXPECT_TRUE(
      sarif.starts_with("{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\","
                        "\n  \"version\": \"2.1.0\",\n"));
  // The short description carries the readable label, unlike the name, which is the compact
  // identifier from the rule table.
  EXPECT_NE(sarif.find(R"({"id":"EC-3","name":"TimeBoundAuthority","shortDescription":{"text":)"
                       R"("Time-Bound Authority"})"),
            std::string::npos);
  EXPECT_TRUE(render_sarif({}).ends_with("      \"results\": []\n    }\n  ]\n}\n"));
}

TEST(SarifReport, ReadsBackOnlyWhatItWrote) {
  std::string error;
  // Run with and without a shard, since the shard line sits between the tool block and the results
  // and is parsed on a path of its own.
  for (const std::optional<Shard>& shard : {std::optional<Shard>(), std::optional<Shard>({2, 3})}) {
    std::string sarif = render_sarif(records(), shard);
    std::optional<SarifReport> read = parse_sarif(sarif, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->shard.has_value(), shard.has_value());
    ASSERT_EQ(read->records.size(), 3u);  // The bundle that passed has no result.
    EXPECT_EQ(read->records[0].name, "in/b \xff\n.json");
    EXPECT_EQ(read->records[0].outcome, Outcome::Fail);
    EXPECT_EQ(read->records[1].outcome, Outcome::PassWithWarnings);
    EXPECT_EQ(read->records[2].outcome, Outcome::InputError);
    // Compares rendered text and not records, because the records do change on the way: the
    // passing bundle is gone and EC-3 now has its fallback message as a note.
    EXPECT_EQ(render_sarif(read->records, read->shard), sarif);
  }
  std::string sarif = render_sarif(records(), Shard{1, 2});
  // Changes the first occurrence only. If the text to replace is not found, std::string::replace
  // throws for the position npos, so a case that no longer matches the format fails loudly instead
  // of testing an unchanged report.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string changed = sarif;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
  };
  // The cases stop at different stages. The cut, lengthened and empty texts fail on the fixed head
  // or tail, and so does the changed level, whose first occurrence is in the rule table. PASS and
  // "%ff" are refused while a result is read. The two size cases and the wrong ruleIndex parse
  // cleanly and are caught by rendering again: the record keeps 120 from its first result, so a
  // line with 121 or 7 cannot be reproduced.
  for (const std::string& bad :
       {std::string(), sarif.substr(0, sarif.size() - 2), sarif + "\n",
        replaced("\"level\":\"error\"", "\"level\":\"note\""),
        replaced("\"verdict\":\"FAIL\"", "\"verdict\":\"PASS\""),
        replaced("shard\": \"1/2\"", "shard\": \"3/2\""), replaced("%FF", "%ff"),
        // One bundle of two sizes.
        replaced("120}},\"logicalLocations\":[{\"fullyQualifiedName\":\"$.decisions[0].auth",
                 "121}},\"logicalLocations\":[{\"fullyQualifiedName\":\"$.decisions[0].auth"),
        replaced("in/c.json\"},\"region\":{\"byteOffset\":0,\"byteLength\":7}",
                 "in/b%20%FF%0A.json\"},\"region\":{\"byteOffset\":0,\"byteLength\":7}"),
        replaced("\"ruleIndex\":2", "\"ruleIndex\":3")}) {
    SCOPED_TRACE(bad);
    // The error text is checked after each refusal, whichever stage it came from, because callers
    // get the same message for them.
    EXPECT_FALSE(parse_sarif(bad, error));
    EXPECT_EQ(error, "not a SARIF report written by k4z-batch");
  }
}

}  // namespace
}  // namespace k4z::batch
