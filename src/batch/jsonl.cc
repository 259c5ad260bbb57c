/*
 * Writes batch records as JSON lines and reads such lines back. Reading has two steps: record_at
 * takes the members in whatever order they come, then parse_jsonl_line writes the record again
 * with jsonl_line and compares the bytes. Order, spacing, duplicates and a status that contradicts
 * the verdict are caught by that comparison alone, so a change to jsonl_line also changes which
 * lines are accepted. The findings of a judged bundle are not written but rebuilt from its
 * results.
 */
#include "batch/jsonl.h"

#include <charconv>

#include "batch/escape.h"
#include "json/json.h"
#include "json/utf8.h"

namespace k4z::batch {
namespace {

// A digit's position is its value, which digest_of relies on when it searches here; upper-case hex
// is therefore refused.
constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

void append_number(std::string& out, std::uint64_t value) {
  out.append(std::to_string(value));
}

void append_member(std::string& out, std::string_view key) {
  // The line starts as "{", so a size of 1 means that no member precedes this one and no comma is
  // due. The key is copied unescaped and must need no escaping.
  out.append(out.size() > 1 ? ",\"" : "\"").append(key).append("\":");
}

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    out.append(json_quoted(*text));
  } else {
    out.append("null");
  }
}

std::optional<Verdict> verdict_named(std::string_view label) {
  // Compares with the labels the writer uses, so the two directions cannot drift apart.
  for (Verdict v :
       {Verdict::Pass, Verdict::PassWithWarnings, Verdict::Inconclusive, Verdict::Fail}) {
    if (verdict_label(v) == label) return v;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> whole_number(const json::JsonValue& value) {
  if (!value.is_number()) return std::nullopt;
  std::string_view spelling = value.number_spelling();
  std::uint64_t number = 0;
  auto [end, status] = std::from_chars(spelling.data(), spelling.data() + spelling.size(), number);
  // The whole spelling must be digits that fit 64 bits: "3.0" stops at the point, "-1" does not
  // start, and a larger number reports a range error.
  if (status != std::errc() || end != spelling.data() + spelling.size()) return std::nullopt;
  return number;
}

std::optional<Sha256Digest> digest_of(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  Sha256Digest digest;
  for (std::size_t i = 0; i < 32; ++i) {
    std::size_t high = HEX_DIGITS.find(hex[2 * i]), low = HEX_DIGITS.find(hex[2 * i + 1]);
    if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
    // For example "a5" gives 10 * 16 + 5 = 165.
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

// Null and a wrong type both return nothing; only the wrong type clears `ok`, which record_at
// tests once all members are read. `ok` is never set back to true here, so one bad member is
// enough to refuse the line.
std::optional<std::string> optional_string(const json::JsonValue& value, bool& ok) {
  if (value.type() == json::JsonType::Null) return std::nullopt;
  if (!value.is_string()) ok = false;
  return ok ? std::optional<std::string>(std::string(value.string())) : std::nullopt;
}

// The record that `root` holds, or nothing; the caller compares the record written again
// with the line, which catches every spelling this reading lets through.
std::optional<JsonlLine> record_at(const json::JsonValue& root) {
  if (!root.is_object()) return std::nullopt;
  JsonlLine line;
  BundleRecord& record = line.record;
  bool ok = true;
  std::optional<std::string> verdict, error;
  std::optional<std::uint64_t> status;
  // A repeated member overwrites the earlier one, or adds to the results; the line written again
  // then has it once and does not match.
  for (const json::JsonMember& member : root.members()) {
    const json::JsonValue& value = member.value;
    if (member.key == "path" && value.is_string()) {
      std::optional<std::string> name = unescape_display(value.string());
      if (!name) return std::nullopt;
      record.name = std::move(*name);
    } else if (member.key == "size") {
      // Null leaves the size empty, which is valid; an empty size after whole_number means that
      // the value was not a whole number.
      if (value.type() != json::JsonType::Null && !(record.size = whole_number(value))) ok = false;
    } else if (member.key == "sha256") {
      if (value.type() != json::JsonType::Null &&
          !(value.is_string() && (record.sha256 = digest_of(value.string())))) {
        ok = false;
      }
    } else if (member.key == "verdict") {
      verdict = optional_string(value, ok);
    } else if (member.key == "status") {
      // The value is not kept. The line written again takes its status from the outcome, so
      // "status":1 beside a FAIL verdict comes back as 3 and the comparison fails.
      status = whole_number(value);
    } else if (member.key == "results" && value.is_array()) {
      for (const json::JsonValue& element : value.elements()) {
        if (!element.is_object()) return std::nullopt;
        ControlRecord result;
        for (const json::JsonMember& field : element.members()) {
          if (field.key == "id" && field.value.is_string()) {
            result.id = std::string(field.value.string());
            // An unknown id has to be refused here, since writing it again would reproduce it and
            // the comparison would see no difference.
            if (control_label(result.id).empty()) return std::nullopt;
          } else if (field.key == "verdict" && field.value.is_string()) {
            std::optional<Verdict> v = verdict_named(field.value.string());
            if (!v) return std::nullopt;
            result.verdict = *v;
          } else if (field.key == "note") {
            result.note = optional_string(field.value, ok);
          } else {
            return std::nullopt;
          }
        }
        record.results.push_back(std::move(result));
      }
    } else if (member.key == "error") {
      error = optional_string(value, ok);
    } else if (member.key == "shard" && value.is_string()) {
      if (!(line.shard = shard_named(value.string()))) return std::nullopt;
    } else {
      // Besides unknown keys, this refuses a known key whose type test above failed, such as a
      // "path" that is a number.
      return std::nullopt;
    }
  }
  if (!ok || !status) return std::nullopt;
  if (verdict) {
    std::optional<Verdict> overall = verdict_named(*verdict);
    if (!overall) return std::nullopt;
    // Indexed by the numeric value of the Verdict, so the entries must stay in the order of its
    // enumerators.
    constexpr Outcome OUTCOMES[] = {Outcome::Pass, Outcome::PassWithWarnings, Outcome::Inconclusive,
                                    Outcome::Fail};
    record.outcome = OUTCOMES[static_cast<std::size_t>(*overall)];
    record.findings = findings_of(record.results);
  } else {
    // Without a verdict the record is an input error, and its message becomes the only finding,
    // which is the one jsonl_line writes back.
    if (!error) return std::nullopt;
    record.outcome = Outcome::InputError;
    record.findings = {*error};
  }
  return line;
}

}  // namespace

std::string json_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  const char* end = text.data() + text.size();
  for (const char* at = text.data(); at < end;) {
    // A run of bytes that stand for themselves, copied at once.
    const char* plain = at;
    // Bytes from 0x80 up end the run as well, because they must be checked as UTF-8 before they
    // are copied.
    while (plain < end && static_cast<unsigned char>(*plain) >= 0x20 &&
           static_cast<unsigned char>(*plain) < 0x80 && *plain != '"' && *plain != '\\') {
      ++plain;
    }
    out.append(at, plain);
    if ((at = plain) == end) break;
    auto byte = static_cast<unsigned char>(*at);
    if (byte >= 0x80) {
      std::size_t length = json::utf8_sequence_length(at, end);
      if (length == 0) {
        constexpr std::string_view UPPER = "0123456789ABCDEF";
        // Two backslashes in the JSON are one in the string it stands for: byte 0xFF is written
        // \\xFF and parsed as the four characters \xFF. A note read back holds those characters,
        // not the byte, and still writes the same line again.
        out.append("\\\\x");
        out.push_back(UPPER[byte >> 4]);
        out.push_back(UPPER[byte & 0xF]);
        // Only one byte is passed over, so a valid sequence right after a bad byte is still
        // recognized.
        ++at;
      } else {
        out.append(at, length);
        at += length;
      }
      continue;
    }
    switch (byte) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\t': out.append("\\t"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (byte < 0x20) {
          out.append("\\u00");
          out.push_back(HEX_DIGITS[byte >> 4]);
          out.push_back(HEX_DIGITS[byte & 0xF]);
        } else {
          out.push_back(static_cast<char>(byte));
        }
    }
    ++at;
  }
  out.push_back('"');
  return out;
}

std::string jsonl_line(const BundleRecord& record, const std::optional<Shard>& shard) {
  std::string line = "{";
  append_member(line, "path");
  // The name is spelled twice, first for display and then for JSON, so one backslash in it becomes
  // four in the line. The inner spelling is what lets record_at recover names that are not UTF-8.
  line.append(json_quoted(display_text(record.name, true)));
  append_member(line, "size");
  if (record.size) {
    append_number(line, *record.size);
  } else {
    line.append("null");
  }
  append_member(line, "sha256");
  if (record.sha256) {
    line.push_back('"');
    line.append(hex_of(*record.sha256)).push_back('"');
  } else {
    line.append("null");
  }
  bool judged = record.outcome != Outcome::InputError;
  append_member(line, "verdict");
  line.append(judged ? json_quoted(outcome_label(record.outcome)) : "null");
  append_member(line, "status");
  append_number(line, static_cast<std::uint64_t>(status_of(record.outcome)));
  append_member(line, "results");
  line.append("[");
  for (std::size_t i = 0; i < record.results.size(); ++i) {
    const ControlRecord& result = record.results[i];
    line.append(i == 0 ? "{\"id\":" : ",{\"id\":").append(json_quoted(result.id));
    line.append(",\"verdict\":").append(json_quoted(verdict_label(result.verdict)));
    line.append(",\"note\":");
    append_optional_text(line, result.note);
    line.append("}");
  }
  line.append("]");
  append_member(line, "error");
  line.append(judged || record.findings.empty() ? "null" : json_quoted(record.findings.front()));
  if (shard) {
    append_member(line, "shard");
    line.append("\"").append(shard_text(*shard)).append("\"");
  }
  line.append("}\n");
  return line;
}

std::string render_jsonl(const std::vector<BundleRecord>& records,
                         const std::optional<Shard>& shard) {
  std::string text;
  for (const BundleRecord& record : records) text.append(jsonl_line(record, shard));
  return text;
}

std::optional<JsonlLine> parse_jsonl_line(std::string_view line, std::string& error) {
  // Set before any check and cleared only on success, so each early return leaves the message in
  // place.
  error = "not a JSON Lines record written by k4z-batch";
  json::ParseResult parsed = json::parse_json(line);
  if (!parsed.document) return std::nullopt;
  std::optional<JsonlLine> read = record_at(parsed.document->root());
  if (!read) return std::nullopt;
  std::string again = jsonl_line(read->record, read->shard);
  // jsonl_line ends with a line feed, which `line` comes without.
  again.pop_back();
  if (again != line) return std::nullopt;
  error.clear();
  return read;
}

}  // namespace k4z::batch
