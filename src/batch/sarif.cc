/*
 * Turns batch records into a SARIF report and reads such a report back. Writing goes from
 * render_sarif through the fixed head and the rule table to one append_result per control that did
 * not pass. Reading peels off the same fixed pieces, passes each result line through read_result
 * and add_result, then renders the rebuilt records and demands the same bytes. Both directions
 * share the text constants and RULES, so a change to the layout, the rule texts or the version
 * string also changes which reports parse_sarif accepts.
 */
#include "batch/sarif.h"

#include <algorithm>
#include <charconv>

#include "batch/escape.h"
#include "batch/jsonl.h"
#include "json/json.h"
#include "k4z/version.h"

namespace k4z::batch {
namespace {

// One row of the rule table. The views point at string literals, so rows own nothing and stay
// valid for the life of the program.
struct Rule {
  std::string_view id;
  std::string_view name;
  std::string_view checks;       // What the control checks.
  std::string_view leaves_open;  // What a PASS does not establish.
  std::string_view member;       // The JSON path of the member the control reads.
};

constexpr std::string_view INPUT_ERROR_RULE = "input-error";

// The position of a row is the ruleIndex written with its results, so EC-1 is 0, FED is 8 and
// input-error is 10. Inserting or reordering rows renumbers results, and reports written with the
// former table no longer match the expected head.
constexpr Rule RULES[] = {
    {"EC-1", "PreExecutionPolicyBind",
     "The decision carries a policy_bind record holding the five members that tie it to a "
     "policy commitment made before execution.",
     "A PASS says that the members are present, nothing more: no hash, signature or time is "
     "verified.",
     "$.decisions[0].policy_bind"},
    {"EC-2", "DecisionTimeModelFingerprint",
     "The decision carries a model_fingerprint record with a weights_hash and a "
     "weights_hash_provenance; the provenance decides between PASS, PASS WITH WARNINGS and FAIL.",
     "A PASS does not recompute the weights hash, nor establish which model ran.",
     "$.decisions[0].model_fingerprint"},
    {"EC-3", "TimeBoundAuthority",
     "The decision's authority_binding names an authority that the bundle declares in its "
     "top-level authorities list.",
     "A PASS tests membership by identifier only: no time, validity window or signature is read.",
     "$.decisions[0].authority_binding"},
    {"EC-4", "CalibratedAbstentionBind",
     "The decision carries a calibrated_abstention_bind record; the provenance of its "
     "confidence calibration decides between PASS, PASS with a note and PASS WITH WARNINGS. It "
     "fails only when the record is absent.",
     "A PASS does not establish that the calibration is sound.",
     "$.decisions[0].calibrated_abstention_bind"},
    {"EC-5", "PipelineDagReceipt",
     "The stages that the policy requires and the stage receipts of the run, in the decision's "
     "pipeline_dag record, agree position by position in stage name and stage hash.",
     "A PASS compares the recorded names and hashes: no stage is rerun, no hash recomputed and "
     "no receipt's signature verified.",
     "$.decisions[0].pipeline_dag"},
    {"EC-6", "CorpusIdentityBind",
     "The bundle pins the corpus it used, in its top-level corpus_pin record, with a corpus "
     "state hash and a pin receipt.",
     "A PASS does not check the corpus against its hash, nor verify the receipt.", "$.corpus_pin"},
    {"EC-7", "EvidenceAttestation", "The decision carries a non-empty evidence set.",
     "A PASS does not establish that the evidence is authentic or attested by anyone.",
     "$.decisions[0].evidence_attestation"},
    {"EC-8", "ResultCitationBind",
     "Every citation of the decision's result names an evidence item of the decision's own "
     "evidence set.",
     "A PASS does not establish that the cited evidence supports the result.",
     "$.decisions[0].result_citation_bind"},
    {"FED", "FederalProfileEnforcement",
     "For a bundle of the federal profile, the four locks over the whole document: the "
     "envelope is co-signed with both Federal algorithms (Lock 1), every algorithm named is one "
     "of them (Lock 3), no FALCON (Lock 4), and hash values are SHA3-384 wide (Lock 5).",
     "A PASS checks algorithm names and value widths: no signature and no hash value is "
     "verified.",
     "$"},
    {"BUNDLE", "BundleStructure",
     "The bundle has a non-empty decisions array, whose first element is the decision judged.",
     "A PASS says only that there is a decision to judge.", "$.decisions"},
    {INPUT_ERROR_RULE, "InputError", "The bundle can be read, is UTF-8 and is one JSON value.",
     "Nothing is judged of a bundle that cannot be read or parsed.", ""},
};
constexpr std::size_t RULE_COUNT = std::size(RULES);

// Finds the row by linear search over the exact id. Callers use it both for the number and as a
// test of whether an id has a rule, so an unlisted id gives nothing rather than a default.
std::optional<std::size_t> rule_index(std::string_view id) {
  for (std::size_t i = 0; i < RULE_COUNT; ++i) {
    if (RULES[i].id == id) return i;
  }
  return std::nullopt;
}

// The constants from here to ITEM_INDENT serve as output when writing and as prefixes and suffixes
// when reading. Spaces and newlines in them count, because parse_sarif compares them as plain text
// and not as JSON.
constexpr std::string_view HEAD =
    "{\n"
    "  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
    "  \"version\": \"2.1.0\",\n"
    "  \"runs\": [\n"
    "    {\n";
constexpr std::string_view SHARD_START = "      \"properties\": {\"k4z-batch.shard\": \"";
constexpr std::string_view SHARD_END = "\"},";
constexpr std::string_view RESULTS_START = "      \"results\": [";
constexpr std::string_view RESULTS_END = "      ]";
constexpr std::string_view TAIL =
    "\n"
    "    }\n"
    "  ]\n"
    "}\n";
constexpr std::string_view ITEM_INDENT = "        ";

std::string text_object(std::string_view text) {
  return "{\"text\":" + json_quoted(text) + "}";
}

// Builds the tool block from RULES and the version string without looking at the records, which
// lets parse_sarif rebuild it and compare it with the start of a text. It ends in a comma and
// newline because a shard line or the results array follows.
std::string tool_lines() {
  std::string text = "      \"tool\": {\"driver\": {\"name\": \"k4z-batch\", \"version\": \"";
  text.append(K4Z_VERSION_STRING).append("\", \"rules\": [\n");
  for (std::size_t i = 0; i < RULE_COUNT; ++i) {
    const Rule& rule = RULES[i];
    // The input-error rule stands for an unreadable bundle and not for a control, so its label is
    // given here instead of being asked of control_label.
    std::string_view label = rule.id == INPUT_ERROR_RULE ? "Input error" : control_label(rule.id);
    text.append(ITEM_INDENT).append("{\"id\":").append(json_quoted(rule.id));
    text.append(",\"name\":").append(json_quoted(rule.name));
    text.append(",\"shortDescription\":").append(text_object(label));
    text.append(",\"fullDescription\":").append(text_object(rule.checks));
    std::string help = std::string(rule.checks) + " " + std::string(rule.leaves_open);
    text.append(",\"help\":").append(text_object(help));
    text.append(",\"defaultConfiguration\":{\"level\":\"error\"}}");
    // JSON allows no comma after the last element, so the final rule ends in a bare newline.
    text.append(i + 1 < RULE_COUNT ? ",\n" : "\n");
  }
  text.append("      ]}},\n");
  return text;
}

// Inconclusive and PassWithWarnings share the level warning, so the level cannot be turned back
// into a verdict. This is why append_result also writes the verdict label under properties, where
// read_result finds it.
std::string_view level_of(Verdict verdict) {
  return verdict == Verdict::Fail ? "error" : "warning";
}

// Appends one result as a single line without a trailing separator; render_sarif puts the comma
// and newline before the next one. The rule id must be in RULES, since the index is dereferenced
// unchecked. The level goes in unquoted by json_quoted, so it must be a plain word such as error.
void append_result(std::string& out, const BundleRecord& record, std::string_view rule_id,
                   std::string_view level, std::string_view message, std::string_view verdict,
                   const std::string& logical) {
  out.append(ITEM_INDENT).append("{\"ruleId\":").append(json_quoted(rule_id));
  out.append(",\"ruleIndex\":").append(std::to_string(*rule_index(rule_id)));
  out.append(",\"level\":\"").append(level).append("\"");
  // The message is made displayable first and JSON-quoted second. When a report is read back, the
  // already displayable text passes through here again, so the round trip needs display_text to
  // leave its own output unchanged.
  out.append(",\"message\":").append(text_object(display_text(message, false)));
  out.append(",\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":");
  out.append(json_quoted(uri_of(record.name))).append("}");
  // The whole file, when its size is known.
  if (record.size) {
    out.append(",\"region\":{\"byteOffset\":0,\"byteLength\":");
    out.append(std::to_string(*record.size)).append("}");
  }
  out.append("}");
  // An empty path, as for input errors, leaves the member out altogether instead of writing an
  // empty name.
  if (!logical.empty()) {
    out.append(",\"logicalLocations\":[{\"fullyQualifiedName\":").append(json_quoted(logical));
    out.append(",\"kind\":\"member\"}]");
  }
  out.append("}],\"properties\":{\"verdict\":").append(json_quoted(verdict)).append("}}");
}

// Undoes uri_of: "a%20b" gives "a b". Lowercase hex digits and cut-off escapes are refused. Other
// spellings that uri_of would not write, such as "%41" for a plain A, do decode here and are
// caught when parse_sarif compares the rendered text.
std::optional<std::string> uri_decoded(std::string_view uri) {
  constexpr std::string_view HEX = "0123456789ABCDEF";
  std::string name;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      name.push_back(uri[i]);
      continue;
    }
    // Two digits must follow the percent sign. With "%4" at i = 0, i + 2 equals the size 2 and the
    // text is refused; with "%41" the size is 3 and decoding goes on.
    if (i + 2 >= uri.size()) return std::nullopt;
    std::size_t high = HEX.find(uri[i + 1]), low = HEX.find(uri[i + 2]);
    if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
    name.push_back(static_cast<char>(high * 16 + low));
    // Steps over the two digits; the loop's own increment steps past the last of them.
    i += 2;
  }
  return name;
}

// Finds the verdict by comparing labels. Pass is left out of the list on purpose of the format: a
// passing control has no result line, so a line that says PASS is refused.
std::optional<Verdict> verdict_named(std::string_view label) {
  for (Verdict v : {Verdict::PassWithWarnings, Verdict::Inconclusive, Verdict::Fail}) {
    if (verdict_label(v) == label) return v;
  }
  return std::nullopt;
}

// The parts of a result line from which a record can be rebuilt. The size stays empty when the
// line has no region. ruleIndex, level and the logical location are not kept, because rendering
// derives them again.
struct ReadResult {
  std::string name;
  std::string rule_id;
  std::string message;
  std::string verdict;
  std::optional<std::uint64_t> size;
};

// What one result line says; the caller writes the report again and compares.
std::optional<ReadResult> read_result(std::string_view line) {
  json::ParseResult parsed = json::parse_json(line);
  if (!parsed.document) return std::nullopt;
  json::JsonValue root = parsed.document->root();
  if (!root.is_object()) return std::nullopt;
  std::optional<json::JsonValue> rule = root.find("ruleId");
  std::optional<json::JsonValue> message = root.find("message");
  std::optional<json::JsonValue> locations = root.find("locations");
  std::optional<json::JsonValue> properties = root.find("properties");
  // A result line has exactly one location, so a second one is refused here, and the first element
  // can be taken below without a further check for an empty array.
  if (!rule || !rule->is_string() || !message || !message->is_object() || !locations ||
      !locations->is_array() || locations->size() != 1 || !properties || !properties->is_object()) {
    return std::nullopt;
  }
  std::optional<json::JsonValue> text = message->find("text");
  std::optional<json::JsonValue> verdict = properties->find("verdict");
  if (!text || !text->is_string() || !verdict || !verdict->is_string()) return std::nullopt;
  json::JsonValue location = *locations->elements().begin();
  std::optional<json::JsonValue> physical = location.find("physicalLocation");
  if (!physical) return std::nullopt;
  std::optional<json::JsonValue> artifact = physical->find("artifactLocation");
  if (!artifact) return std::nullopt;
  std::optional<json::JsonValue> uri = artifact->find("uri");
  if (!uri || !uri->is_string()) return std::nullopt;
  std::optional<std::string> name = uri_decoded(uri->string());
  if (!name) return std::nullopt;
  // The strings are copied into the result because the parsed document is local and ends with this
  // function.
  ReadResult read{.name = std::move(*name),
                  .rule_id = std::string(rule->string()),
                  .message = std::string(text->string()),
                  .verdict = std::string(verdict->string()),
                  .size = std::nullopt};
  if (std::optional<json::JsonValue> region = physical->find("region")) {
    std::optional<json::JsonValue> length = region->find("byteLength");
    if (!length || !length->is_number()) return std::nullopt;
    std::string_view digits = length->number_spelling();
    std::uint64_t size = 0;
    // The whole spelling must be an unsigned 64-bit integer. "7.0" stops at the point and "-7"
    // does not start, so both are refused, as is a number too large for the type.
    auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (status != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    read.size = size;
  }
  return read;
}

// Adds `read` to the records: to the last one when it is of the same bundle.
bool add_result(std::vector<BundleRecord>& records, ReadResult read) {
  if (records.empty() || records.back().name != read.name ||
      records.back().outcome == Outcome::InputError) {
    // PassWithWarnings is the mildest outcome a bundle with a result can have, so the record
    // starts there and later verdicts can raise it. The size comes from the first result; a
    // different size on a later line shows up in the final comparison.
    records.push_back(BundleRecord{.name = read.name, .outcome = Outcome::PassWithWarnings});
    records.back().size = read.size;
  }
  BundleRecord& record = records.back();
  if (read.rule_id == INPUT_ERROR_RULE) {
    // An input error stands alone in its record. If the same bundle already has control results,
    // the two contradict each other and the report is refused.
    if (!record.results.empty()) return false;
    record.outcome = Outcome::InputError;
    // Stored as the first finding, which is where render_sarif takes the message of an input error
    // from.
    record.findings = {read.message};
    return true;
  }
  std::optional<Verdict> verdict = verdict_named(read.verdict);
  if (!verdict || !rule_index(read.rule_id) || record.outcome == Outcome::InputError) return false;
  record.results.push_back(
      ControlRecord{.id = read.rule_id, .verdict = *verdict, .note = read.message});
  // Indexed by the numeric value of Verdict, so the entries must follow the order of that enum.
  // The max below likewise relies on Outcome's values rising with severity: a warning followed by
  // a failure gives Fail, in either order.
  constexpr Outcome BY_VERDICT[] = {Outcome::Pass, Outcome::PassWithWarnings, Outcome::Inconclusive,
                                    Outcome::Fail};
  record.outcome = std::max(record.outcome, BY_VERDICT[static_cast<std::size_t>(*verdict)]);
  return true;
}

}  // namespace

std::string uri_of(std::string_view name) {
  constexpr std::string_view HEX = "0123456789ABCDEF";
  std::string uri;
  uri.reserve(name.size());
  for (char c : name) {
    // Plain char may be signed, in which case byte 0xFF would be negative and the shift below
    // would give a bad index into HEX. As unsigned it splits into 15 and 15, giving "%FF".
    auto byte = static_cast<unsigned char>(c);
    bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                 (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                 c == '/';
    if (plain) {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(HEX[byte >> 4]);
      uri.push_back(HEX[byte & 0xF]);
    }
  }
  return uri;
}

// Takes the first "$." in the note, or the first "$[" if there is none, and reads up to a space,
// quote or comma. Without a path in the note it falls back to the rule's member, and an id without
// a rule gives an empty string.
std::string logical_location(std::string_view id, const std::optional<std::string>& note) {
  if (note) {
    std::size_t at = note->find("$.");
    if (at == std::string::npos) at = note->find("$[");
    if (at != std::string::npos) {
      std::size_t end = at;
      while (end < note->size() && (*note)[end] != ' ' && (*note)[end] != '\'' &&
             (*note)[end] != '"' && (*note)[end] != ',') {
        ++end;
      }
      std::string path = note->substr(at, end - at);
      // Drops punctuation of the sentence around the path: "$.a[0]." becomes "$.a[0]". A closing
      // square bracket belongs to the path and stays, and the size test keeps at least the dollar
      // sign.
      while (path.size() > 1 && (path.back() == '.' || path.back() == ')' || path.back() == ';')) {
        path.pop_back();
      }
      return display_text(path, false);
    }
  }
  std::optional<std::size_t> index = rule_index(id);
  return index ? std::string(RULES[*index].member) : std::string();
}

std::string render_sarif(const std::vector<BundleRecord>& records,
                         const std::optional<Shard>& shard) {
  std::string text(HEAD);
  text.append(tool_lines());
  if (shard) text.append(SHARD_START).append(shard_text(*shard)).append(SHARD_END).append("\n");
  text.append(RESULTS_START);
  bool first = true;
  for (const BundleRecord& record : records) {
    if (record.outcome == Outcome::Pass) continue;
    // Writes the separator before a result and not after it, so no comma is left over at the end.
    // The flag it clears also tells, after the loop, whether the array is empty.
    auto next = [&] {
      text.append(first ? "\n" : ",\n");
      first = false;
    };
    if (record.outcome == Outcome::InputError) {
      next();
      std::string line = record.findings.empty() ? std::string() : record.findings.front();
      append_result(text, record, INPUT_ERROR_RULE, "error", line,
                    outcome_label(Outcome::InputError), "");
      continue;
    }
    for (const ControlRecord& result : record.results) {
      // Skipping ids without a rule is what makes the unchecked index in append_result valid.
      if (result.verdict == Verdict::Pass || !rule_index(result.id)) continue;
      next();
      // Without a note, the message is built from labels, such as "Time-Bound Authority: FAIL". A
      // reader gets that text back as the note, so rebuilt records can differ from the originals
      // while still rendering to the same bytes.
      std::string message = result.note && !result.note->empty()
                                ? *result.note
                                : std::string(control_label(result.id)) + ": " +
                                      std::string(verdict_label(result.verdict));
      append_result(text, record, result.id, level_of(result.verdict), message,
                    verdict_label(result.verdict), logical_location(result.id, result.note));
    }
  }
  // With no results the bracket closes on the same line, giving "[]"; parse_sarif tests for this
  // form separately.
  if (first) {
    text.push_back(']');
  } else {
    text.push_back('\n');
    text.append(RESULTS_END);
  }
  text.append(TAIL);
  return text;
}

std::optional<SarifReport> parse_sarif(std::string_view text, std::string& error) {
  // Set up front so that each early return reports it; only the successful end clears it.
  error = "not a SARIF report written by k4z-batch";
  std::string head = std::string(HEAD) + tool_lines();
  if (!text.starts_with(head) || !text.ends_with(TAIL)) return std::nullopt;
  std::string_view rest = text.substr(head.size(), text.size() - head.size() - TAIL.size());
  SarifReport report;
  if (rest.starts_with(SHARD_START)) {
    std::size_t end = rest.find(SHARD_END);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view value = rest.substr(SHARD_START.size(), end - SHARD_START.size());
    report.shard = shard_named(value);
    if (!report.shard) return std::nullopt;
    rest.remove_prefix(end + SHARD_END.size() + 1);
  }
  if (!rest.starts_with(RESULTS_START)) return std::nullopt;
  rest.remove_prefix(RESULTS_START.size());
  if (rest != "]") {
    if (!rest.starts_with("\n") || !rest.ends_with(RESULTS_END) ||
        !rest.substr(0, rest.size() - RESULTS_END.size()).ends_with('\n')) {
      return std::nullopt;
    }
    // Cuts the first newline, the last newline and the closing bracket line, leaving the result
    // lines. For "\nA\n      ]", 10 characters long, it keeps 10 - 2 - 7 = 1 character, the A.
    rest = rest.substr(1, rest.size() - 2 - RESULTS_END.size());
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!line.starts_with(ITEM_INDENT)) return std::nullopt;
      line.remove_prefix(ITEM_INDENT.size());
      // A line with another after it must end in a comma, which is removed because read_result
      // expects a bare JSON object. The last line keeps its text whole, so a stray comma there
      // reaches the JSON parser.
      if (!rest.empty()) {
        if (!line.ends_with(',')) return std::nullopt;
        line.remove_suffix(1);
      }
      std::optional<ReadResult> read = read_result(line);
      if (!read || !add_result(report.records, std::move(*read))) return std::nullopt;
    }
  }
  // The deciding check. The steps above ignore ruleIndex, level, member order and spacing; a
  // deviation in one of these makes the rendered text differ and the report is refused.
  if (render_sarif(report.records, report.shard) != text) return std::nullopt;
  error.clear();
  return report;
}

}  // namespace k4z::batch
