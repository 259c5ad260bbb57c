#include "batch/escape.h"

#include "json/utf8.h"
#include "render/display.h"

namespace k4z::batch {
namespace {

constexpr std::string_view UPPER_HEX_DIGITS = "0123456789ABCDEF";
constexpr std::string_view MARKDOWN_SPECIAL = "\\`*_[]<>|#!~&$";

void append_hex_byte(std::string& out, unsigned char byte) {
  out.append("\\x");
  out.push_back(UPPER_HEX_DIGITS[byte >> 4]);
  out.push_back(UPPER_HEX_DIGITS[byte & 0xF]);
}

int upper_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters that are UTF-8 but spelled out all the same: U+FFFE and U+FFFF, which are no XML
// characters; the C1 controls (U+0080 to U+009F); and the bidirectional controls (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), which can make a name read as another.
bool is_spelled_out(std::string_view sequence) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  switch (sequence.size()) {
    case 2: return (byte(0) == 0xC2 && byte(1) <= 0x9F) || (byte(0) == 0xD8 && byte(1) == 0x9C);
    case 3:
      if (byte(0) == 0xEF) return byte(1) == 0xBF && byte(2) >= 0xBE;
      if (byte(0) != 0xE2) return false;
      if (byte(1) == 0x80)
        return byte(2) == 0x8E || byte(2) == 0x8F || (byte(2) >= 0xAA && byte(2) <= 0xAE);
      return byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9;
    default: return false;
  }
}

// Markdown that a renderer would otherwise turn into a mention (@team) or an emoji (:smile:),
// or a link (https://..., www....): a zero-width space, written as an entity, follows each
// '@' and ':' that a space does not, and the '.' after "www" is escaped.
constexpr std::string_view ZERO_WIDTH_SPACE = "&#8203;";

// A '@' or ':' with a character after it that is no space: where a mention, an emoji or a
// scheme could start.
bool needs_zero_width_space(std::string_view text, std::size_t at) {
  return (text[at] == '@' || text[at] == ':') && at + 1 < text.size() && text[at + 1] != ' ';
}

bool after_www(std::string_view text, std::size_t at) {
  if (at < 3) return false;
  for (std::size_t i = at - 3; i < at; ++i) {
    if (text[i] != 'w' && text[i] != 'W') return false;
  }
  return true;
}

}  // namespace

std::string display_text(std::string_view text, bool reversible) {
  std::string out;
  out.reserve(text.size());
  const char* end = text.data() + text.size();
  for (const char* at = text.data(); at < end;) {
    auto byte = static_cast<unsigned char>(*at);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        append_hex_byte(out, byte);
      } else if (byte == '\\' && reversible) {
        out.append("\\\\");
      } else {
        out.push_back(static_cast<char>(byte));
      }
      ++at;
      continue;
    }
    std::size_t length = json::utf8_sequence_length(at, end);
    if (length == 0 || is_spelled_out(std::string_view(at, length))) {
      std::size_t spelled = length == 0 ? 1 : length;
      for (std::size_t i = 0; i < spelled; ++i) {
        append_hex_byte(out, static_cast<unsigned char>(at[i]));
      }
      at += spelled;
      continue;
    }
    out.append(at, length);
    at += length;
  }
  return out;
}

std::optional<std::string> unescape_display(std::string_view display) {
  std::string out;
  out.reserve(display.size());
  for (std::size_t i = 0; i < display.size(); ++i) {
    if (display[i] != '\\') {
      out.push_back(display[i]);
      continue;
    }
    if (i + 1 < display.size() && display[i + 1] == '\\') {
      out.push_back('\\');
      i += 1;
      continue;
    }
    if (i + 3 >= display.size()) return std::nullopt;
    if (display[i + 1] != 'x') return std::nullopt;
    int high = upper_hex_value(display[i + 2]);
    int low = upper_hex_value(display[i + 3]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 3;
  }
  return out;
}

// Control bytes pass through unchanged, so text that may hold them needs display_text() first.
std::string xml_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&apos;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Knows just the five entities that xml_escaped() writes; any other ampersand, including a numeric
// reference, gives nothing. Output is not scanned again, so "&amp;lt;" becomes "&lt;".
std::optional<std::string> xml_unescaped(std::string_view xml) {
  constexpr std::pair<std::string_view, char> ENTITIES[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(xml.size());
  for (std::size_t i = 0; i < xml.size();) {
    if (xml[i] != '&') {
      out.push_back(xml[i++]);
      continue;
    }
    bool known = false;
    for (const auto& [entity, c] : ENTITIES) {
      if (xml.substr(i).starts_with(entity)) {
        out.push_back(c);
        i += entity.size();
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  return out;
}

std::string markdown_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (MARKDOWN_SPECIAL.find(c) != std::string_view::npos || (c == '.' && after_www(text, i))) {
      out.push_back('\\');
    }
    out.push_back(c);
    if (needs_zero_width_space(text, i)) out.append(ZERO_WIDTH_SPACE);
  }
  return out;
}

std::optional<std::string> markdown_unescaped(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    if (markdown[i] == '\\') {
      if (++i == markdown.size()) return std::nullopt;
    }
    out.push_back(markdown[i]);
    if (markdown[i] == '@' || markdown[i] == ':') {
      if (markdown.substr(i + 1).starts_with(ZERO_WIDTH_SPACE)) {
        i += ZERO_WIDTH_SPACE.size();
      } else if (needs_zero_width_space(markdown, i)) {
        return std::nullopt;
      }
    }
  }
  return out;
}

std::string capped(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // Back off to the start of a UTF-8 sequence; continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out(text.substr(0, cut));
  out.append(render::ELLIPSIS);
  return out;
}

}  // namespace k4z::batch
