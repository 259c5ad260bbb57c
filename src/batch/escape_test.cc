/*
 * Pins down the display, XML and Markdown spellings and the byte cap on text against literal
 * expected strings. The round-trip tests compare the spelling first and then undo it, so a change
 * that alters writer and reader alike still fails. The refusal cases hold the readers to what the
 * writers make.
 */
#include "batch/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace k4z::batch {
namespace {

TEST(DisplayText, SpellsWhatXmlAndMarkdownCannotCarry) {
  struct Case {
    // The two expected spellings differ only in the row with a backslash of its own, which just
    // the reversible form doubles.
    std::string text, reversible, quoted;
  };
  const Case cases[] = {
      {"plain/a.json", "plain/a.json", "plain/a.json"},
      {"café 日本語 😀", "café 日本語 😀", "café 日本語 😀"},
      {"tab\there\nline\x7f", "tab\\x09here\\x0Aline\\x7F", "tab\\x09here\\x0Aline\\x7F"},
      {std::string("nul\0x", 5), "nul\\x00x", "nul\\x00x"},
      {"C:\\cases", "C:\\\\cases", "C:\\cases"},
      {"bad\xff\xc3(", "bad\\xFF\\xC3(", "bad\\xFF\\xC3("},
      {"\xef\xbf\xbe", "\\xEF\\xBF\\xBE", "\\xEF\\xBF\\xBE"},  // U+FFFE: no XML character.
      {"\xed\xa0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},  // A surrogate: not UTF-8.
      // C1 controls, and bidirectional controls, which reorder what a reader sees; the
      // characters beside them stay.
      {"c1\xc2\x85\xc2\x9b\xc2\xa0", "c1\\xC2\\x85\\xC2\\x9B\xc2\xa0",
       "c1\\xC2\\x85\\xC2\\x9B\xc2\xa0"},
      {"a\xe2\x80\xae"
       "b\xe2\x81\xa6"
       "c\xd8\x9c\xe2\x80\x8f\xe2\x80\x90",
       "a\\xE2\\x80\\xAEb\\xE2\\x81\\xA6c\\xD8\\x9C\\xE2\\x80\\x8F\xe2\x80\x90",
       "a\\xE2\\x80\\xAEb\\xE2\\x81\\xA6c\\xD8\\x9C\\xE2\\x80\\x8F\xe2\x80\x90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display_text(c.text, true), c.reversible);
    EXPECT_EQ(display_text(c.text, false), c.quoted);
    // Only the reversible spelling is read back: in the other, a backslash of the text and one
    // that begins "\xHH" look alike.
    EXPECT_EQ(unescape_display(c.reversible), c.text);
  }
}

TEST(DisplayText, RefusesSpellingsItNeverMakes) {
  // In turn: a lone backslash, one hex digit, a digit that is not hex, lower-case hex, and an
  // escape other than "\x" or "\\".
  for (std::string_view bad : {"a\\", "\\x4", "\\xg0", "\\xab", "\\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(unescape_display(bad));
  }
}

TEST(XmlEscaping, RoundTripsTheFiveSpecialCharacters) {
  // The text already holds "&amp;", whose "&" must be escaped again, or reading back would yield a
  // bare "&".
  const std::string text = R"(a&b<c>d"e'f &amp;)";
  EXPECT_EQ(xml_escaped(text), "a&amp;b&lt;c&gt;d&quot;e&apos;f &amp;amp;");
  EXPECT_EQ(xml_unescaped(xml_escaped(text)), text);
  EXPECT_FALSE(xml_unescaped("a&b"));
  EXPECT_FALSE(xml_unescaped("&#x41;"));
}

TEST(MarkdownEscaping, RendersPunctuationAsItselfAndRoundTrips) {
  const std::string text = "a|b`c*d_e[f]g<h>i#j!k~l&m$n\\o-p.q/r";
  EXPECT_EQ(markdown_escaped(text),
            "a\\|b\\`c\\*d\\_e\\[f\\]g\\<h\\>i\\#j\\!k\\~l\\&m\\$n\\\\o-p.q/r");
  EXPECT_EQ(markdown_unescaped(markdown_escaped(text)), text);
  EXPECT_FALSE(markdown_unescaped("trailing\\"));
}

TEST(MarkdownEscaping, MakesNoMentionEmojiOrLinkAndRoundTrips) {
  // A colon before a space or at the end of the text stays bare, and only the dot right after
  // "WWW" gets a backslash.
  const std::string text = "@team :smile: https://e.com WWW.e.com a@b.org www note: x:";
  EXPECT_EQ(markdown_escaped(text),
            "@&#8203;team :&#8203;smile: https:&#8203;//e.com WWW\\.e.com "
            "a@&#8203;b.org www note: x:");
  EXPECT_EQ(markdown_unescaped(markdown_escaped(text)), text);
  EXPECT_FALSE(markdown_unescaped("@team"));
}

TEST(Capped, CutsOnACharacterBoundary) {
  EXPECT_EQ(capped("short", 10), "short");
  EXPECT_EQ(capped("exactly10!", 10), "exactly10!");
  // The limit counts bytes of the text kept; the three bytes of "…" come on top.
  EXPECT_EQ(capped("abcdefghijk", 4), "abcd…");
  // "é" is two bytes; a cut through it backs off before it.
  EXPECT_EQ(capped("abé", 3), "ab…");
  // Each emoji is four bytes, so a cut at 5 falls inside the second and backs off to 4.
  EXPECT_EQ(capped("😀😀", 5), "😀…");
}

}  // namespace
}  // namespace k4z::batch
