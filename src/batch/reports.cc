/*
 * Writes a batch's JUnit report and Markdown summary, and reads both back so that the reports of
 * shards can be merged. Each bundle is rendered by itself, as a testcase element or a table row,
 * and the assemble functions add headings and totals around the pieces. The parsers take just what
 * these writers produce: they render each piece, and then the whole, again from what they read and
 * demand the same bytes. A change to a writer therefore needs the matching change in its parser.
 * Merging pools the parsed pieces, sorts them by name and refuses a name that occurs twice.
 */
#include "batch/reports.h"

#include <algorithm>
#include <charconv>

#include "batch/escape.h"

namespace k4z::batch {
namespace {

// The writers emit these pieces and the parsers match them byte for byte, so indentation and
// attribute order count. After an edit here, reports written earlier can no longer be merged.
constexpr std::string_view XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::string_view SUITES_START = "<testsuites name=\"k4z-batch\" ";
constexpr std::string_view SUITE_START = "  <testsuite name=\"k4z-batch\" ";
constexpr std::string_view SUITE_END = "  </testsuite>";
constexpr std::string_view SUITES_END = "</testsuites>";
constexpr std::string_view CASE_START = "    <testcase classname=\"";
constexpr std::string_view SYSTEM_OUT_START = "      <system-out>";
constexpr std::string_view SYSTEM_OUT_END = "</system-out>";
constexpr std::string_view CASE_END = "    </testcase>";
constexpr std::string_view FAILURE_START = "      <failure type=\"";
constexpr std::string_view ERROR_START = "      <error type=\"input error\" ";

constexpr std::string_view PROPERTIES_START =
    "    <properties><property name=\"k4z-batch.shard\" value=\"";
constexpr std::string_view PROPERTIES_END = "\"/></properties>";

constexpr std::string_view SUMMARY_HEADING = "### k4z-batch";
constexpr std::string_view SHARD_HEADING = ", shard ";
constexpr std::string_view COUNTS_HEADER = "| verdict | bundles |\n|---|---:|\n";
constexpr std::string_view ROWS_HEADER = "| bundle | verdict | details |\n|---|---|---|\n";
constexpr std::string_view CELL_SEPARATOR = " | ";
// The line that ends a summary cut at SUMMARY_LIMIT, and the room kept for it.
constexpr std::string_view CUT_START = "… and ";
constexpr std::string_view CUT_END =
    " more bundles that did not pass, listed in the JUnit, SARIF and JSON Lines reports.\n";
// Has to cover the line feed before the closing line, CUT_START, the count and CUT_END: 113 bytes
// even with a count of 20 digits. Lengthening that text needs a look at this number.
constexpr std::size_t CUT_RESERVE = 256;

// For names, which have to survive a merge byte for byte. xml_name_at undoes the two layers in the
// opposite order: the XML escapes first, then the display spelling.
std::string reversible_xml(std::string_view name) {
  return xml_escaped(display_text(name, true));
}

// For findings and warnings, whose display spelling is not undone on reading: text_lines removes
// the XML layer alone. A parsed record thus holds text already spelled for display, and the
// comparison in parse_junit succeeds only if display_text leaves such text as it is.
std::string quoted_text_xml(std::string_view text) {
  return xml_escaped(display_text(text, false));
}

// The id that starts a finding ("EC-3 Time-Bound Authority: FAIL: ...").
std::string_view finding_id(std::string_view finding) {
  // Without a space, find gives npos and the whole finding serves as the id.
  return finding.substr(0, finding.find(' '));
}

// The views point into the text, which must outlive them. A final line feed starts no further
// line, while empty lines inside are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string bundles_phrase(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " bundle" : " bundles");
}

// Puts the items in byte order of their names, which brings equal names next to each other so that
// one pass over neighbours finds a duplicate. On failure the items stay sorted and error names the
// first duplicate.
template <typename Item>
bool sort_unique_by_name(std::vector<Item>& items, std::string& error) {
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.name < b.name; });
  auto twice = std::adjacent_find(items.begin(), items.end(),
                                  [](const Item& a, const Item& b) { return a.name == b.name; });
  if (twice == items.end()) return true;
  error = "the bundle " + display_text(twice->name, false) + " is in more than one report";
  return false;
}

// The reversibly spelled name that starts at `at`, up to the closing quote (XML) or cell
// separator (Markdown); nothing when it is not a spelling the writers make.
std::optional<std::string> xml_name_at(std::string_view line, std::size_t at) {
  // Takes the first raw quote as the end, which relies on xml_escaped leaving none inside a name.
  std::size_t end = line.find('"', at);
  if (end == std::string_view::npos) return std::nullopt;
  std::optional<std::string> display = xml_unescaped(line.substr(at, end - at));
  if (!display) return std::nullopt;
  return unescape_display(*display);
}

// Where the cell that starts at `at` ends: its unescaped separator, or npos.
std::size_t markdown_cell_end(std::string_view line, std::size_t at) {
  std::size_t end = at;
  while (end < line.size() && !line.substr(end).starts_with(CELL_SEPARATOR)) {
    // A backslash and the byte it escapes are passed together, so neither can begin a separator:
    // in "a \| b | FAIL" the cell ends at offset 6. A backslash as the last byte carries end past
    // the size, which is why the test below is >= and not ==.
    end += line[end] == '\\' ? 2 : 1;
  }
  return end >= line.size() ? std::string_view::npos : end;
}

std::optional<std::string> markdown_name_at(std::string_view line, std::size_t at) {
  std::size_t end = markdown_cell_end(line, at);
  if (end == std::string_view::npos) return std::nullopt;
  std::optional<std::string> display = markdown_unescaped(line.substr(at, end - at));
  if (!display) return std::nullopt;
  return unescape_display(*display);
}

std::optional<std::size_t> count_cell(std::string_view line, std::string_view label) {
  std::string prefix = "| " + std::string(label) + " | ";
  if (!line.starts_with(prefix) || !line.ends_with(" |")) return std::nullopt;
  // For "| PASS | |" the length wraps round, substr cuts it back to the one byte left, and the row
  // fails for want of a digit.
  std::string_view digits = line.substr(prefix.size(), line.size() - prefix.size() - 2);
  std::size_t value = 0;
  auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The digits must fill the cell, so "12x" and a number too large for size_t give nothing.
  // Leading zeros get through here and fail when parse_summary writes the whole again.
  if (status != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  return value;
}

// "1.000250" for 1 000 250 microseconds, and back.
std::string seconds_text(std::uint64_t microseconds) {
  // The remainder has at most six digits, so the padding count below cannot go negative: 250 gets
  // three zeros.
  std::string fraction = std::to_string(microseconds % 1000000);
  return std::to_string(microseconds / 1000000) + "." + std::string(6 - fraction.size(), '0') +
         fraction;
}

std::optional<std::uint64_t> microseconds_of(std::string_view text) {
  std::size_t dot = text.find('.');
  // The point and exactly six digits make 7: in "1.000250" the size is 8 and the point is at 1.
  if (dot == std::string_view::npos || text.size() - dot != 7) return std::nullopt;
  std::uint64_t whole = 0, fraction = 0;
  auto digits = [](std::string_view part, std::uint64_t& value) {
    auto [end, status] = std::from_chars(part.data(), part.data() + part.size(), value);
    return !part.empty() && status == std::errc() && end == part.data() + part.size();
  };
  if (!digits(text.substr(0, dot), whole) || !digits(text.substr(dot + 1), fraction)) {
    return std::nullopt;
  }
  // If this wraps, the result is a smaller number whose text differs from the one read, and the
  // comparison in parse_junit refuses the case.
  return whole * 1000000 + fraction;
}

// The lines of an element's text, each unescaped; nothing for a stray "&".
std::optional<std::vector<std::string>> text_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : lines_of(text)) {
    std::optional<std::string> unescaped = xml_unescaped(line);
    if (!unescaped) return std::nullopt;
    out.push_back(std::move(*unescaped));
  }
  // lines_of gives no line after a final line feed, but the writer leaves one there when the last
  // of several entries is empty: "a\n" stands for "a" and "".
  if (text.ends_with('\n')) out.emplace_back();
  return out;
}

// The record that a <testcase> element (as whole lines) says of its bundle, or nothing; the
// caller writes the element again from it and compares.
std::optional<BundleRecord> record_of_case(std::string_view xml) {
  std::vector<std::string_view> lines = lines_of(xml);
  if (lines.empty() || !lines[0].starts_with(CASE_START)) return std::nullopt;
  constexpr std::string_view NAME = "\" name=\"", TIME = "\" time=\"";
  std::size_t name_at = lines[0].find(NAME);
  if (name_at == std::string_view::npos) return std::nullopt;
  std::optional<std::string> name = xml_name_at(lines[0], name_at + NAME.size());
  if (!name) return std::nullopt;
  BundleRecord record{.name = std::move(*name), .outcome = Outcome::Pass};
  // The time is optional and the last attribute, hence the search from the end. One that is
  // present but malformed refuses the case instead of being dropped.
  if (std::size_t time_at = lines[0].rfind(TIME); time_at != std::string_view::npos) {
    std::string_view time = lines[0].substr(time_at + TIME.size());
    record.microseconds = microseconds_of(time.substr(0, time.find('"')));
    if (!record.microseconds) return std::nullopt;
  }
  // A lone line is the self-closed form, which junit_case writes for a pass without warnings.
  if (lines.size() == 1) return record;
  // The element's text from its second line to the one before </testcase>.
  std::string_view inner = xml.substr(lines[0].size() + 1);
  // The 2 are the line feeds before and after the closing tag. An element with no line between its
  // first and its closing one is too short and is refused here.
  if (inner.size() < CASE_END.size() + 2) return std::nullopt;
  inner = inner.substr(0, inner.size() - CASE_END.size() - 2);
  // The warnings, last.
  if (std::size_t out = inner.rfind(SYSTEM_OUT_START);
      out != std::string_view::npos && inner.ends_with(SYSTEM_OUT_END)) {
    std::string_view text = inner.substr(out + SYSTEM_OUT_START.size());
    text.remove_suffix(SYSTEM_OUT_END.size());
    std::optional<std::vector<std::string>> warnings = text_lines(text);
    if (!warnings) return std::nullopt;
    record.warnings = std::move(*warnings);
    // What precedes the warnings decides the outcome: nothing means a pass with warnings,
    // otherwise a failure or error element follows, ending in a line feed that is taken off so
    // that its closing tag is at the very end.
    inner = inner.substr(0, out);
    if (inner.empty()) {
      record.outcome = Outcome::PassWithWarnings;
      return record;
    }
    if (!inner.ends_with('\n')) return std::nullopt;
    inner.remove_suffix(1);
  }
  constexpr std::string_view MESSAGE = "message=\"";
  // The message is located just to find where the start tag ends. Its text is not read, since
  // junit_case derives it again from the findings and the comparison in parse_junit exposes a
  // difference.
  std::size_t message = inner.find(MESSAGE);
  if (message == std::string_view::npos) return std::nullopt;
  std::size_t body = inner.find("\">", message);
  if (body == std::string_view::npos) return std::nullopt;
  body += 2;
  std::string_view close;
  if (inner.starts_with(ERROR_START)) {
    record.outcome = Outcome::InputError;
    close = "</error>";
  } else if (inner.starts_with(std::string(FAILURE_START) + "FAIL\"")) {
    record.outcome = Outcome::Fail;
    close = "</failure>";
  } else if (inner.starts_with(std::string(FAILURE_START) + "INCONCLUSIVE\"")) {
    record.outcome = Outcome::Inconclusive;
    close = "</failure>";
  } else {
    return std::nullopt;
  }
  // This also keeps the length below from wrapping: the closing tag contains no quote, so body,
  // which follows a quote and a bracket, cannot lie beyond the tag's start.
  if (!inner.ends_with(close)) return std::nullopt;
  std::optional<std::vector<std::string>> findings =
      text_lines(inner.substr(body, inner.size() - close.size() - body));
  if (!findings) return std::nullopt;
  record.findings = std::move(*findings);
  return record;
}

// The record that a summary row says of its bundle, or nothing.
std::optional<BundleRecord> record_of_row(std::string_view line) {
  if (!line.starts_with("| ") || !line.ends_with(" |")) return std::nullopt;
  std::optional<std::string> name = markdown_name_at(line, 2);
  if (!name) return std::nullopt;
  BundleRecord record{.name = std::move(*name), .outcome = Outcome::Pass};
  // Cannot be npos, as markdown_name_at has just found the end of this same cell.
  std::size_t at = markdown_cell_end(line, 2);
  std::string_view rest = line.substr(at + CELL_SEPARATOR.size());
  // Passing outcomes are left out because they get no row. Pass, set above, therefore serves
  // afterwards as the sign that no label matched.
  for (Outcome outcome : {Outcome::Inconclusive, Outcome::Fail, Outcome::InputError}) {
    std::string label = std::string(outcome_label(outcome)) + std::string(CELL_SEPARATOR);
    if (rest.starts_with(label)) {
      record.outcome = outcome;
      rest.remove_prefix(label.size());
      break;
    }
  }
  if (record.outcome == Outcome::Pass) return std::nullopt;
  rest.remove_suffix(2);
  // Undoes the join in summary_row, splitting before unescaping so that a break tag quoted inside
  // a finding, once escaped, does not split it. An empty details cell yields one empty finding,
  // which is written back as the same empty cell.
  while (true) {
    std::size_t br = rest.find("<br>");
    std::optional<std::string> finding = markdown_unescaped(rest.substr(0, br));
    if (!finding) return std::nullopt;
    record.findings.push_back(std::move(*finding));
    if (br == std::string_view::npos) break;
    rest.remove_prefix(br + 4);
  }
  return record;
}

}  // namespace

// Gives an empty string when the reports make up one complete sharding, and otherwise a message
// for the first problem found. paths must be as long as shards, entry for entry. The order of the
// checks matters: the loop establishes that every entry has a shard and the same count, which the
// steps after it dereference freely.
std::string shard_set_problem(const std::vector<std::optional<Shard>>& shards,
                              const std::vector<std::string>& paths) {
  for (std::size_t i = 0; i < shards.size(); ++i) {
    if (!shards[i]) return paths[i] + " is not the report of a shard (--shard K/N)";
    if (shards[i]->count != shards[0]->count) {
      return "the reports are of different shardings: " + paths[0] + " is of shard " +
             shard_text(*shards[0]) + ", " + paths[i] + " of shard " + shard_text(*shards[i]);
    }
  }
  if (shards.empty()) return "a merge needs the reports to merge";
  std::vector<std::pair<std::uint64_t, std::size_t>> indices;  // Shard index, report.
  for (std::size_t i = 0; i < shards.size(); ++i) indices.emplace_back(shards[i]->index, i);
  // Pairs sort by shard index and then by position, so repeated indices become neighbours and the
  // message names the reports in the order given.
  std::sort(indices.begin(), indices.end());
  for (std::size_t i = 1; i < indices.size(); ++i) {
    if (indices[i].first == indices[i - 1].first) {
      return "shard " + shard_text(*shards[indices[i].second]) +
             " is given twice: " + paths[indices[i - 1].second] + " and " +
             paths[indices[i].second];
    }
  }
  std::uint64_t count = shards[0]->count;
  // With no index repeated and each one between 1 and count, having count of them means that none
  // is missing.
  if (indices.size() == count) return std::string();
  // The first missing ones by name, then how many more; never a walk over all of N.
  constexpr std::size_t NAMED = 10;
  std::string named;
  std::size_t listed = 0;
  std::uint64_t next = 1;
  // Each turn names the gap before one given index, and the extra last turn the gap up to count.
  // With 2 and 4 of 5 given, the gaps are 1 to 1, 3 to 3 and 5 to 5, so 1, 3 and 5 are named. The
  // last turn must not read indices[i].
  for (std::size_t i = 0; i <= indices.size() && listed < NAMED; ++i) {
    bool last = i == indices.size();
    std::uint64_t upper = last ? count : indices[i].first - 1;  // The gap's last index.
    for (; next <= upper && listed < NAMED; ++next, ++listed) {
      named.append(listed == 0 ? "" : ", ");
      named.append(shard_text(Shard{.index = next, .count = count}));
    }
    if (!last) next = indices[i].first + 1;
  }
  // One report of 100 leaves 99 missing: ten are named, then "and 89 more".
  std::uint64_t missing = count - indices.size();
  if (missing > listed) named.append(" and " + std::to_string(missing - listed) + " more");
  return std::string(missing == 1 ? "missing shard " : "missing shards ") + named;
}

JunitCase junit_case(const BundleRecord& record) {
  JunitCase c{.name = record.name,
              .outcome = record.outcome,
              .xml = {},
              .microseconds = record.microseconds};
  std::string name = reversible_xml(record.name);
  // The class name is the directory, so a viewer can group by it: "a/b/c.json" has class "a/b" and
  // keeps its full path as name, while "c.json" has class ".". The cut is made on the raw name,
  // before any escaping.
  std::size_t slash = record.name.rfind('/');
  std::string classname =
      slash == std::string::npos ? std::string(".") : reversible_xml(record.name.substr(0, slash));
  std::string& xml = c.xml;
  xml.append(CASE_START).append(classname).append("\" name=\"").append(name);
  xml.append("\" file=\"").append(name).append("\"");
  if (record.microseconds) {
    xml.append(" time=\"").append(seconds_text(*record.microseconds)).append("\"");
  }
  bool passed = record.outcome == Outcome::Pass || record.outcome == Outcome::PassWithWarnings;
  // The case folds warnings into a pass, since JUnit counts do not tell them apart. The parser's
  // record goes through here too, so read and freshly made cases carry the same outcome.
  if (passed) c.outcome = Outcome::Pass;
  if (passed && record.warnings.empty()) {
    xml.append("/>\n");
    return c;
  }
  xml.append(">\n");
  if (record.outcome == Outcome::InputError) {
    // An input error has a single line, used both as the message and as the body.
    std::string line = record.findings.empty() ? "" : quoted_text_xml(record.findings.front());
    xml.append(ERROR_START).append("message=\"").append(line).append("\">");
    xml.append(line).append("</error>\n");
  } else if (!passed) {
    std::string_view verdict = outcome_label(record.outcome);
    std::string message(verdict);
    std::string body;
    for (std::size_t i = 0; i < record.findings.size(); ++i) {
      // The message lists the ids alone and the body has the full lines: findings that start with
      // EC-3 and FED give "FAIL: EC-3, FED".
      message.append(i == 0 ? ": " : ", ").append(finding_id(record.findings[i]));
      if (i > 0) body.append("\n");
      body.append(quoted_text_xml(record.findings[i]));
    }
    xml.append(FAILURE_START).append(verdict).append("\" message=\"");
    xml.append(xml_escaped(message)).append("\">").append(body).append("</failure>\n");
  }
  // Also written after a failure, when other controls warned. It has to stay the last child,
  // because record_of_case strips it from the end before looking at the rest.
  if (!record.warnings.empty()) {
    xml.append(SYSTEM_OUT_START);
    for (std::size_t i = 0; i < record.warnings.size(); ++i) {
      if (i > 0) xml.append("\n");
      xml.append(quoted_text_xml(record.warnings[i]));
    }
    xml.append(SYSTEM_OUT_END).append("\n");
  }
  xml.append(CASE_END).append("\n");
  return c;
}

std::string assemble_junit(const std::vector<JunitCase>& cases, const std::optional<Shard>& shard) {
  std::size_t failures = 0, errors = 0;
  for (const JunitCase& c : cases) {
    if (c.outcome == Outcome::InputError) ++errors;
    // JUnit has no state for an inconclusive bundle, so it counts as a failure; the type attribute
    // of its element keeps the difference.
    if (c.outcome == Outcome::Fail || c.outcome == Outcome::Inconclusive) ++failures;
  }
  std::string counts = "tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                       std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\"";
  std::string xml;
  xml.append(XML_DECLARATION).append("\n");
  xml.append(SUITES_START).append(counts).append(">\n");
  // Stays empty until a case has a time, so a run without timing gets no time attribute at all,
  // rather than a zero. Cases without one add nothing.
  std::optional<std::uint64_t> microseconds;
  for (const JunitCase& c : cases) {
    if (c.microseconds) microseconds = microseconds.value_or(0) + *c.microseconds;
  }
  xml.append(SUITE_START).append(counts).append(" skipped=\"0\"");
  if (microseconds) xml.append(" time=\"").append(seconds_text(*microseconds)).append("\"");
  xml.append(">\n");
  if (shard)
    xml.append(PROPERTIES_START).append(shard_text(*shard)).append(PROPERTIES_END).append("\n");
  for (const JunitCase& c : cases) xml.append(c.xml);
  xml.append(SUITE_END).append("\n").append(SUITES_END).append("\n");
  return xml;
}

// Gives no row for a bundle that passed, with or without warnings, so the rows of a summary number
// exactly Tally::not_passed(), which parse_summary checks. The name is spelled reversibly because
// a merge sorts and compares by it; the findings are spelled for reading.
std::optional<SummaryRow> summary_row(const BundleRecord& record) {
  if (record.outcome == Outcome::Pass || record.outcome == Outcome::PassWithWarnings) {
    return std::nullopt;
  }
  std::string line = "| ";
  line.append(markdown_escaped(display_text(record.name, true))).append(CELL_SEPARATOR);
  line.append(outcome_label(record.outcome)).append(CELL_SEPARATOR);
  for (std::size_t i = 0; i < record.findings.size(); ++i) {
    if (i > 0) line.append("<br>");
    line.append(markdown_escaped(display_text(record.findings[i], false)));
  }
  line.append(" |\n");
  return SummaryRow{.name = record.name, .markdown = std::move(line)};
}

std::string assemble_summary(const Summary& summary) {
  const Tally& tally = summary.tally;
  std::string text(SUMMARY_HEADING);
  if (summary.shard) text.append(SHARD_HEADING).append(shard_text(*summary.shard));
  text.append(": ");
  if (tally.total() == 0) {
    text.append("no bundles");
  } else {
    text.append(bundles_phrase(tally.total())).append(", ");
    if (tally.not_passed() == 0) {
      text.append("all passed");
    } else {
      text.append(std::to_string(tally.not_passed())).append(" did not pass");
    }
  }
  text.append("\n\n").append(COUNTS_HEADER);
  for (std::size_t i = 0; i < OUTCOME_COUNT; ++i) {
    text.append("| ").append(outcome_label(static_cast<Outcome>(i))).append(CELL_SEPARATOR);
    text.append(std::to_string(tally.counts[i])).append(" |\n");
  }
  if (!summary.rows.empty()) {
    text.append("\n").append(ROWS_HEADER);
    std::size_t shown = 0;
    for (const SummaryRow& row : summary.rows) {
      // Room for the closing line is held back before each row is added, so that line fits
      // whenever the cut comes. The first row that does not fit ends the table, even if a shorter
      // one follows, so the rows shown are a prefix of the list.
      if (text.size() + row.markdown.size() + CUT_RESERVE > SUMMARY_LIMIT) break;
      text.append(row.markdown);
      ++shown;
    }
    if (shown < summary.rows.size()) {
      text.append("\n").append(CUT_START).append(std::to_string(summary.rows.size() - shown));
      text.append(CUT_END);
    }
  }
  return text;
}

std::string render_junit_report(const std::vector<BundleRecord>& records,
                                const std::optional<Shard>& shard) {
  std::vector<JunitCase> cases;
  cases.reserve(records.size());
  for (const BundleRecord& record : records) cases.push_back(junit_case(record));
  return assemble_junit(cases, shard);
}

std::string render_markdown_summary(const std::vector<BundleRecord>& records,
                                    const std::optional<Shard>& shard) {
  Summary summary;
  summary.shard = shard;
  for (const BundleRecord& record : records) {
    // Every record is counted, while those that passed yield no row.
    summary.tally.add(record.outcome);
    if (std::optional<SummaryRow> row = summary_row(record)) summary.rows.push_back(*row);
  }
  return assemble_summary(summary);
}

std::optional<JunitReport> parse_junit(std::string_view text, std::string& error) {
  std::vector<std::string_view> lines = lines_of(text);
  // Set before any check so that each early return below reports it; cleared once the whole text
  // has been accepted.
  error = "not a JUnit report written by k4z-batch";
  if (!text.ends_with('\n') || lines.size() < 5 || lines[0] != XML_DECLARATION ||
      !lines[1].starts_with(SUITES_START) || !lines[2].starts_with(SUITE_START) ||
      lines[lines.size() - 2] != SUITE_END || lines.back() != SUITES_END) {
    return std::nullopt;
  }
  JunitReport report;
  std::size_t i = 3;
  if (lines[i].starts_with(PROPERTIES_START) && lines[i].ends_with(PROPERTIES_END)) {
    std::string_view value = lines[i].substr(
        PROPERTIES_START.size(), lines[i].size() - PROPERTIES_START.size() - PROPERTIES_END.size());
    if (!(report.shard = shard_named(value))) return std::nullopt;
    ++i;
  }
  // Stops short of the last two lines, the closing tags already checked above. With exactly five
  // lines and no shard the loop does not run, and the report has no cases.
  while (i + 2 < lines.size()) {
    std::size_t end = i;
    // A self-closed case is one line; any other runs to its closing tag, and a case still open at
    // the end of the suite is refused.
    if (!lines[i].ends_with("/>")) {
      while (end + 2 < lines.size() && lines[end] != CASE_END) ++end;
      if (lines[end] != CASE_END) return std::nullopt;
    }
    std::string xml;
    // lines_of took the line feeds off, and record_of_case and the comparison need them back.
    for (std::size_t k = i; k <= end; ++k) xml.append(lines[k]).append("\n");
    std::optional<BundleRecord> record = record_of_case(xml);
    if (!record) return std::nullopt;
    // Written again from what it says, the case must be the one read.
    JunitCase c = junit_case(*record);
    if (c.xml != xml) return std::nullopt;
    report.cases.push_back(std::move(c));
    i = end + 1;
  }
  // The totals, the suite's time and the heading lines are not parsed above. Rebuilding the report
  // from its cases checks them all at once: a wrong failures count makes the texts differ.
  if (assemble_junit(report.cases, report.shard) != text) return std::nullopt;
  error.clear();
  return report;
}

std::optional<Summary> parse_summary(std::string_view text, std::string& error) {
  std::vector<std::string_view> lines = lines_of(text);
  error = "not a summary written by k4z-batch";
  std::vector<std::string_view> counts_header = lines_of(COUNTS_HEADER);
  // The counts follow the heading, an empty line and the two lines of the table's header.
  constexpr std::size_t FIRST_COUNT = 4;
  if (!text.ends_with('\n') || lines.size() < FIRST_COUNT + OUTCOME_COUNT ||
      !lines[0].starts_with(SUMMARY_HEADING) || !lines[1].empty() || lines[2] != counts_header[0] ||
      lines[3] != counts_header[1]) {
    return std::nullopt;
  }
  Summary summary;
  std::string_view heading = lines[0].substr(SUMMARY_HEADING.size());
  if (heading.starts_with(SHARD_HEADING)) {
    heading.remove_prefix(SHARD_HEADING.size());
    if (!(summary.shard = shard_named(heading.substr(0, heading.find(':'))))) return std::nullopt;
  }
  for (std::size_t i = 0; i < OUTCOME_COUNT; ++i) {
    std::optional<std::size_t> count =
        count_cell(lines[FIRST_COUNT + i], outcome_label(static_cast<Outcome>(i)));
    if (!count) return std::nullopt;
    summary.tally.counts[i] = *count;
  }
  std::size_t at = FIRST_COUNT + OUTCOME_COUNT;
  // The second table is missing when every bundle passed. When present, it starts with an empty
  // line and two header lines, hence the 3.
  if (at < lines.size()) {
    std::vector<std::string_view> rows_header = lines_of(ROWS_HEADER);
    if (lines.size() < at + 3 || !lines[at].empty() || lines[at + 1] != rows_header[0] ||
        lines[at + 2] != rows_header[1]) {
      return std::nullopt;
    }
    // Checked before the rows, since the closing line would fail as a row and give the general
    // error. The bundles it stands for cannot be recovered from the text.
    if (lines.back().starts_with(CUT_START)) {
      error =
          "a summary cut short at its size limit cannot be merged (merge the JUnit or SARIF "
          "reports)";
      return std::nullopt;
    }
    for (std::size_t i = at + 3; i < lines.size(); ++i) {
      std::optional<BundleRecord> record = record_of_row(lines[i]);
      if (!record) return std::nullopt;
      // Written again from what it says, the row must be the one read.
      std::optional<SummaryRow> row = summary_row(*record);
      // The rendered row ends in a line feed that the line read has lost, so equality means one
      // byte more and the same start.
      if (!row || row->markdown.size() != lines[i].size() + 1 ||
          !row->markdown.starts_with(lines[i])) {
        return std::nullopt;
      }
      summary.rows.push_back(std::move(*row));
    }
  }
  // The comparison below would miss this, because assemble_summary prints the tally and the rows
  // as given without relating them: 1 inconclusive, 2 failed and 1 input error need 4 rows.
  if (summary.rows.size() != summary.tally.not_passed()) return std::nullopt;
  if (assemble_summary(summary) != text) return std::nullopt;
  error.clear();
  return summary;
}

// Takes the shards by value and moves their cases out. The result is in name order whatever the
// order of the reports, and a name found in two of them gives nothing, with error set.
std::optional<std::vector<JunitCase>> merge_junit(std::vector<std::vector<JunitCase>> shards,
                                                  std::string& error) {
  std::vector<JunitCase> merged;
  for (std::vector<JunitCase>& shard : shards) {
    std::move(shard.begin(), shard.end(), std::back_inserter(merged));
  }
  if (!sort_unique_by_name(merged, error)) return std::nullopt;
  return merged;
}

std::optional<Summary> merge_summaries(std::vector<Summary> shards, std::string& error) {
  Summary merged;  // Of no shard: the summary of all of them.
  for (Summary& shard : shards) {
    // Adding counts and rows together keeps the number of rows equal to not_passed(). The passing
    // bundles appear in the counts alone, so the check for duplicates below covers the names that
    // have rows.
    for (std::size_t i = 0; i < OUTCOME_COUNT; ++i) merged.tally.counts[i] += shard.tally.counts[i];
    std::move(shard.rows.begin(), shard.rows.end(), std::back_inserter(merged.rows));
  }
  if (!sort_unique_by_name(merged.rows, error)) return std::nullopt;
  return merged;
}

// Agrees with the status worked out from the records: the cases have lost the difference between a
// pass and a pass with warnings, but batch_status gives 0 for both.
int junit_status(const std::vector<JunitCase>& cases) {
  Tally tally;
  for (const JunitCase& c : cases) tally.add(c.outcome);
  return batch_status(tally);
}

}  // namespace k4z::batch
