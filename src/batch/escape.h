// Bundle names and notes as the reports show them. Names and notes are arbitrary bytes; the
// reports are UTF-8 text that XML and Markdown accept, so bytes that neither can carry are
// spelled out. Names are spelled so that the spelling can be read back exactly, which is how
// reports of several shards are merged in the order of the original names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace k4z::batch {

// `text` with every byte that is not part of printable UTF-8 written as "\xHH" (upper-case hex):
// control characters (C0 and C1), DEL, U+FFFE, U+FFFF, the bidirectional controls and bytes
// that are not UTF-8. With `reversible`, a
// backslash is written "\\" so that unescape_display can undo it.
std::string display_text(std::string_view text, bool reversible);
// The bytes that display_text(..., true) spelled; nothing when `display` is not such a spelling.
std::optional<std::string> unescape_display(std::string_view display);

// `text` for an XML attribute value or element content: & < > " ' as entities.
std::string xml_escaped(std::string_view text);
// The text that xml_escaped spelled; nothing for any other entity or a stray "&".
std::optional<std::string> xml_unescaped(std::string_view xml);

// `text` for a Markdown table cell: every punctuation character that Markdown or a table could
// read as markup (\ ` * _ [ ] < > | # ! ~ & $, and the '.' of "www.") preceded by a backslash,
// which renders it as itself, and a zero-width space ("&#8203;") after each '@' and ':' that a
// space does not follow, so that no mention, emoji or link is made of the text.
std::string markdown_escaped(std::string_view text);
// The text that markdown_escaped spelled; nothing when a backslash ends it.
std::optional<std::string> markdown_unescaped(std::string_view markdown);

// The longest start of `text` that is at most `limit` bytes and does not cut a UTF-8 sequence,
// followed by "…" when anything was cut.
std::string capped(std::string_view text, std::size_t limit);

}  // namespace k4z::batch
