#include "render/display.h"

#include "bundle/access.h"
#include "render/render.h"

namespace k4z::render {
namespace {

constexpr std::string_view CRYPTOGRAPHIC_PROFILE = "cryptographic_profile";
constexpr std::string_view BUNDLE_ID = "bundle_id";
constexpr json::ReadMember RENDERED_MEMBERS[] = {{BUNDLE_ID, nullptr},
                                                 {CRYPTOGRAPHIC_PROFILE, nullptr}};

constexpr std::string_view DEFAULT_PROFILE = "commercial";
constexpr std::string_view UNSET_BUNDLE_ID = "<unset>";
constexpr std::string_view BUNDLE_ID_PREFIX = "bundle-";
constexpr char LOWER_HEX_DIGITS[] = "0123456789abcdef";
// Room for a rendering's own lines and row framing: the largest, the summary with nine results,
// takes 1.6 KB. Falling short by one byte would double the buffer, so the margin is wide.
constexpr std::size_t FRAME_ALLOWANCE_BYTES = 4096;

// A byte of the form 10xxxxxx continues a character: in é (0xC3 0xA9) the mask gives 0xC0 for the
// first byte and 0x80 for the second.
bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Whether byte `c` is escaped in a JSON string.
bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// The two-byte escape of byte `c`, or nothing for a byte written as \u00XX.
std::string_view short_escape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return {};
  }
}

}  // namespace

std::string_view profile_text(json::JsonValue bundle) {
  return string_of(get_member(bundle, CRYPTOGRAPHIC_PROFILE)).value_or(DEFAULT_PROFILE);
}

std::string_view bundle_id_text(json::JsonValue bundle) {
  return string_of(get_member(bundle, BUNDLE_ID)).value_or(UNSET_BUNDLE_ID);
}

std::string_view kept_of_bundle_id(std::string_view id) {
  if (id.starts_with(BUNDLE_ID_PREFIX)) id.remove_prefix(BUNDLE_ID_PREFIX.size());
  std::size_t characters = 0;
  std::size_t cut = 0;
  // Cut before the lead byte of the first character past the limit.
  while (cut < id.size()) {
    if (!is_continuation_byte(id[cut]) && ++characters > SHORT_BUNDLE_ID_CHARS) break;
    ++cut;
  }
  return id.substr(0, cut);
}

std::string shorten_bundle_id(std::string_view id) {
  std::string shown(kept_of_bundle_id(id));
  shown.append(ELLIPSIS);
  return shown;
}

std::string short_bundle_id(json::JsonValue bundle) {
  return shorten_bundle_id(bundle_id_text(bundle));
}

}  // namespace k4z::render

namespace k4z {

ShownTexts shown_texts(json::JsonValue bundle) {
  return ShownTexts{.bundle_id = render::bundle_id_text(bundle),
                    .profile = render::profile_text(bundle)};
}

}  // namespace k4z

namespace k4z::render {

std::string escape_json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  StringSink sink(out);
  put_json_escaped(sink, text);
  sink.flush();
  return out;
}

void put_json_escaped(TextSink& out, std::string_view text) {
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    // A text of millions of escapes need not be walked to its end into a sink that failed.
    if (out.failed()) return;
    out.put(text.substr(plain_from, i - plain_from));
    plain_from = i + 1;
    if (const std::string_view escape = short_escape(c); !escape.empty()) {
      out.put(escape);
    } else {
      const char unicode[] = {
          '\\', 'u', '0', '0', LOWER_HEX_DIGITS[c >> 4], LOWER_HEX_DIGITS[c & 0xF]};
      out.put(std::string_view(unicode, sizeof unicode));
    }
  }
  out.put(text.substr(plain_from));
}

std::size_t json_escaped_size(std::string_view text) {
  std::size_t size = text.size();
  for (char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (needs_escape(c)) size += short_escape(c).empty() ? 5 : 1;
  }
  return size;
}

std::size_t count_characters(std::string_view text) {
  std::size_t characters = 0;
  for (char c : text) characters += is_continuation_byte(c) ? 0 : 1;
  return characters;
}

void put_padded(TextSink& out, std::string_view text, std::size_t width) {
  out.put(text);
  for (std::size_t characters = count_characters(text); characters < width; ++characters) {
    out.put(' ');
  }
}

void put_repeated(TextSink& out, std::string_view piece, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out.put(piece);
}

std::size_t rendering_capacity(const std::vector<ControlResult>& results,
                               std::size_t whole_text_bytes, NoteSize note_size) {
  std::size_t bytes = FRAME_ALLOWANCE_BYTES + whole_text_bytes;
  for (const ControlResult& result : results) {
    bytes += result.id.size() + result.label.size() + (result.note ? note_size(*result.note) : 0);
  }
  return bytes;
}

}  // namespace k4z::render

namespace k4z {

constinit const BundleReads RENDERED_READS = {.decision = {}, .bundle = render::RENDERED_MEMBERS};

}  // namespace k4z
