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

// U+FFFE and U+FFFF are UTF-8 but no XML character.
bool is_noncharacter(std::string_view sequence) {
  return sequence == "\xEF\xBF\xBE" || sequence == "\xEF\xBF\xBF";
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
    if (length == 0 || is_noncharacter(std::string_view(at, length))) {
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
  for (char c : text) {
    if (MARKDOWN_SPECIAL.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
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
