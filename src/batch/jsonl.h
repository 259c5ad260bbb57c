// The JSON Lines report: one record per bundle, one line each, in the reports' order, laid out
// exactly (members in a fixed order, no spaces) so that a line can be read back and written
// again byte for byte. schema/batch-record.schema.json describes a line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/options.h"
#include "batch/record.h"

namespace k4z::batch {

// `text` as a JSON string, quotes included: quote, backslash and control characters escaped
// (\n, \t, ... or \u00XX), and any byte that is not part of UTF-8 written as the text "\xHH".
std::string json_quoted(std::string_view text);

// One record, line feed included:
// {"path":...,"size":...,"sha256":...,"verdict":...,"status":...,"results":[...],"error":...}
// with "shard":"K/N" last when the run verified one shard.
std::string jsonl_line(const BundleRecord& record, const std::optional<Shard>& shard);
std::string render_jsonl(const std::vector<BundleRecord>& records,
                         const std::optional<Shard>& shard);

// A line read back (without its line feed): the record and its shard, or nothing with `error`
// set when the line is not one that jsonl_line writes.
struct JsonlLine {
  BundleRecord record;
  std::optional<Shard> shard;
};
std::optional<JsonlLine> parse_jsonl_line(std::string_view line, std::string& error);

}  // namespace k4z::batch
