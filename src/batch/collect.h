// Turning the command's paths into the sorted list of bundles to verify.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/record.h"

namespace k4z::batch {

// One entry of a batch, in name order: a bundle to read, or a directory that could not be
// listed (with its record made).
struct BatchItem {
  std::string name;
  std::optional<BundleRecord> unlisted_directory;
};

struct Collection {
  std::vector<BatchItem> items;       // Sorted by name, each name once.
  std::size_t skipped_under_out = 0;  // Paths named explicitly that lie under --out.
  std::string refusal;                // Set when --out overlaps an input directory.
};

struct CollectSettings {
  bool follow_symlinks = false;
  // The --out directory, made or not yet: nothing under it is ever judged.
  std::optional<std::string> out_dir;
};

// The paths in a list read from standard input: one per line, or NUL-separated; empty entries
// are dropped.
std::vector<std::string> split_path_list(std::string_view text, bool null_separated);

// Every operand that is not a directory is a bundle, whatever its name (a missing one too: its
// read fails like k4z-verify's); every directory is searched for regular files named *.json.
// Symbolic links named as operands are followed; those found inside directories only with
// `follow_symlinks`, and never into a directory already on the path from the operand.
Collection collect_bundles(const std::vector<std::string>& operands,
                           const CollectSettings& settings);

// The line a directory that cannot be listed gets in place of a bundle's error line.
constexpr std::string_view CANNOT_READ_DIRECTORY = "k4z-batch: cannot read directory: ";

}  // namespace k4z::batch
