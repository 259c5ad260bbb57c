// The SARIF 2.1.0 report of a batch, which code scanning and security dashboards read: one run
// of the tool k4z-batch with a rule per control and one for bundles that cannot be judged, and
// one result per control that did not pass, in the reports' order. Laid out one rule and one
// result per line, so that a shard's report can be read back and written again byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/options.h"
#include "batch/record.h"

namespace k4z::batch {

std::string render_sarif(const std::vector<BundleRecord>& records,
                         const std::optional<Shard>& shard = std::nullopt);

// A SARIF report read back: the records it holds (only the bundles that did not pass, with
// the results that did not pass) and its shard. Nothing, with `error` set, for a text that
// render_sarif did not write.
struct SarifReport {
  std::optional<Shard> shard;
  std::vector<BundleRecord> records;
};
std::optional<SarifReport> parse_sarif(std::string_view text, std::string& error);

// `name` as a relative URI reference: every byte but letters, digits, - . _ ~ and / as %HH.
std::string uri_of(std::string_view name);

// The JSON path that a result concerns: the one its note names ("$.a[0].b"), or else the
// member that the control reads.
std::string logical_location(std::string_view id, const std::optional<std::string>& note);

}  // namespace k4z::batch
