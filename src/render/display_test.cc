/*
 * Checks the shared text helpers against exact expected texts, with tables that one test each
 * loops over: ids to shorten, small JSON bundles to read, texts to escape and texts to pad. Bundle
 * cases are parsed first and read through the document's root, which stays alive while its texts
 * are compared. One further test uses no table but sends escaped text back through the JSON
 * reader. Where a helper writes to a sink, the sink is flushed before the string behind it is
 * compared.
 */
#include "render/display.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.h"
#include "test_support.h"

namespace k4z::render {
namespace {

struct ShortenCase {
  std::string_view id;
  std::string_view shown;
};

// The limit counts characters left after the prefix: "bundle-abcdefghijkl" leaves exactly 12 and
// keeps them, and a 13th is dropped. Twelve "é" take 24 bytes and still fit. The "…" is added even
// when nothing was cut, so "abc" becomes "abc…".
constexpr ShortenCase SHORTEN_CASES[] = {
    {.id = "bundle-loan-review-q2-17", .shown = "loan-review-…"},
    {.id = "bundle-bundle-x", .shown = "bundle-x…"},
    {.id = "abc", .shown = "abc…"},
    {.id = "bundle", .shown = "bundle…"},
    {.id = "bundle-", .shown = "…"},
    {.id = "", .shown = "…"},
    {.id = "Bundle-abc", .shown = "Bundle-abc…"},
    {.id = " bundle-abc", .shown = " bundle-abc…"},
    {.id = "bundle-abcdefghijkl", .shown = "abcdefghijkl…"},
    {.id = "bundle-abcdefghijklm", .shown = "abcdefghijkl…"},
    {.id = "abcdefghijkl", .shown = "abcdefghijkl…"},
    {.id = "abcdefghijklm", .shown = "abcdefghijkl…"},
    {.id = "bundle-ééééééééééééé", .shown = "éééééééééééé…"},
    {.id = "bundle-abcdefghijké", .shown = "abcdefghijké…"},
    {.id = "abcdefghijk€€", .shown = "abcdefghijk€…"},
    {.id = "😀😀😀😀😀😀😀😀😀😀😀😀😀", .shown = "😀😀😀😀😀😀😀😀😀😀😀😀…"},
    {.id = "bundle-line\nfeed|bar\"q", .shown = "line\nfeed|ba…"},
};

TEST(ShortenBundleId, DropsOnePrefixAndKeepsTwelveCharacters) {
  for (const ShortenCase& c : SHORTEN_CASES) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(shorten_bundle_id(c.id), c.shown);
  }
}

struct RootCase {
  std::string_view bundle;
  std::string_view profile;
  std::string_view bundle_id;
  std::string_view short_id;
};

constexpr RootCase ROOT_CASES[] = {
    {.bundle = R"({})", .profile = "commercial", .bundle_id = "<unset>", .short_id = "<unset>…"},
    {.bundle = R"({"cryptographic_profile": "federal", "bundle_id": "bundle-x"})",
     .profile = "federal",
     .bundle_id = "bundle-x",
     .short_id = "x…"},
    {.bundle = R"({"cryptographic_profile": "", "bundle_id": ""})",
     .profile = "",
     .bundle_id = "",
     .short_id = "…"},
    {.bundle = R"({"cryptographic_profile": null, "bundle_id": null})",
     .profile = "commercial",
     .bundle_id = "<unset>",
     .short_id = "<unset>…"},
    {.bundle = R"({"cryptographic_profile": 7, "bundle_id": 7})",
     .profile = "commercial",
     .bundle_id = "<unset>",
     .short_id = "<unset>…"},
    {.bundle = R"({"cryptographic_profile": true, "bundle_id": false})",
     .profile = "commercial",
     .bundle_id = "<unset>",
     .short_id = "<unset>…"},
    {.bundle = R"({"cryptographic_profile": ["federal"], "bundle_id": {"a": "b"}})",
     .profile = "commercial",
     .bundle_id = "<unset>",
     .short_id = "<unset>…"},
    {.bundle = R"(["federal"])",
     .profile = "commercial",
     .bundle_id = "<unset>",
     .short_id = "<unset>…"},
    {.bundle = R"("bundle_id")",
     .profile = "commercial",
     .bundle_id = "<unset>",
     .short_id = "<unset>…"},
    {.bundle = R"({"cryptographic_profile": "Fed\u00e9ral \"x\"", "bundle_id": "bundle-\u00e9\n"})",
     .profile = "Fedéral \"x\"",
     .bundle_id = "bundle-é\n",
     .short_id = "é\n…"},
    {.bundle = R"({"bundle_id": "first", "bundle_id": "bundle-last"})",
     .profile = "commercial",
     .bundle_id = "bundle-last",
     .short_id = "last…"},
};

TEST(BundleRoot, ShowsProfileAndIdOrTheirStandIns) {
  for (const RootCase& c : ROOT_CASES) {
    SCOPED_TRACE(c.bundle);
    std::optional<json::JsonDocument> doc = test_support::parse_fixture(c.bundle);
    // Stops the test before an empty optional is dereferenced below.
    ASSERT_TRUE(doc);
    EXPECT_EQ(profile_text(doc->root()), c.profile);
    EXPECT_EQ(bundle_id_text(doc->root()), c.bundle_id);
    EXPECT_EQ(short_bundle_id(doc->root()), c.short_id);
  }
}

struct EscapeCase {
  std::string_view text;
  std::string_view escaped;
};

constexpr EscapeCase ESCAPE_CASES[] = {
    {.text = "", .escaped = ""},
    {.text = "plain / text é ✓ \x7f", .escaped = "plain / text é ✓ \x7f"},
    {.text = "say \"hi\"", .escaped = R"(say \"hi\")"},
    {.text = R"(a\b\\c)", .escaped = R"(a\\b\\\\c)"},
    {.text = "\b\f\n\r\t", .escaped = R"(\b\f\n\r\t)"},
    {.text = std::string_view("\x00\x01\x1b\x1f\x0b", 5),
     .escaped = R"(\u0000\u0001\u001b\u001f\u000b)"},
    {.text = "\"\x1b[0m\\|\n", .escaped = R"(\"\u001b[0m\\|\n)"},
};

TEST(EscapeJsonString, EscapesQuotesBackslashesAndControls) {
  for (const EscapeCase& c : ESCAPE_CASES) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escape_json_string(c.text), c.escaped);
    // The size is counted by separate code, so it is held against the written text: five bytes
    // with short escapes count 5 + 5 = 10, and a lone 0x1b counts 1 + 5 = 6.
    EXPECT_EQ(json_escaped_size(c.text), c.escaped.size());
  }
}

TEST(EscapeJsonString, EveryByteRoundTripsThroughTheReader) {
  std::string text;
  for (int c = 1; c < 0x80; ++c) text += static_cast<char>(c);
  // NUL goes in the middle, so a reader that stopped at it would lose the characters that follow.
  text += '\0';
  text += " é €😀";
  std::string quoted = "\"";
  quoted.append(escape_json_string(text)).append("\"");
  // The two bytes taken off are the quotation marks, which escape_json_string leaves to its
  // caller.
  EXPECT_EQ(json_escaped_size(text), quoted.size() - 2);
  std::optional<json::JsonDocument> doc = test_support::parse_fixture(quoted);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().string(), text);
}

struct PadCase {
  std::string_view text;
  std::size_t width;
  std::string_view padded;
};

// "éé" is four bytes but two characters, so it gets two spaces where counting bytes would give
// none. The 31-character label gets one space to reach 32, and "abcde" is longer than its width
// and stays whole.
constexpr PadCase PAD_CASES[] = {
    {.text = "", .width = 4, .padded = "    "},
    {.text = "EC", .width = 4, .padded = "EC  "},
    {.text = "éé", .width = 4, .padded = "éé  "},
    {.text = "✓✓✓", .width = 4, .padded = "✓✓✓ "},
    {.text = "abcd", .width = 4, .padded = "abcd"},
    {.text = "abcde", .width = 4, .padded = "abcde"},
    {.text = "Decision-Time Model Fingerprint",
     .width = LABEL_WIDTH,
     .padded = "Decision-Time Model Fingerprint "},
    {.text = "Bundle Structure",
     .width = LABEL_WIDTH,
     .padded = "Bundle Structure                "},
};

TEST(PutPadded, FillsToCharactersNotBytes) {
  for (const PadCase& c : PAD_CASES) {
    SCOPED_TRACE(c.text);
    // The leading bar shows that the sink adds to what the string already holds.
    std::string out = "|";
    StringSink sink(out);
    put_padded(sink, c.text, c.width);
    sink.flush();
    EXPECT_EQ(out, std::string("|").append(c.padded));
  }
}

}  // namespace
}  // namespace k4z::render
