/*
 * Expands operands into batch items by walking directories depth first. Each operand goes through
 * one Collector, which appends to a shared Collection: files directly, directories through walk()
 * and visit(), which call each other for every level. Paths are compared with --out in two ways,
 * by device and inode during the walk and by resolved path elsewhere. finish() comes last, since
 * only there are the items sorted and repeated names dropped.
 */
#include "batch/collect.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "batch/output_tree.h"
#include "batch/paths.h"
#include "cli/io.h"

namespace k4z::batch {
namespace {

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& info) {
  return Identity{.device = info.st_dev, .inode = info.st_ino};
}

// Empty when the path cannot be resolved, for instance because it does not exist. Given a null
// buffer, realpath allocates the result, so it is freed here once copied.
std::optional<std::string> real_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text(resolved);
  free(resolved);
  return text;
}

// Both paths must be resolved already, as this compares text. The '/' test keeps siblings apart:
// "/a/outer" starts with "/a/out", but its character at index 6 is 'e', so it is not within.
bool is_within(const std::string& path, const std::string& directory) {
  if (directory == "/") return true;
  return path == directory || (path.starts_with(directory) && path.size() > directory.size() &&
                               path[directory.size()] == '/');
}

// Entries of "." stay bare, "x.json" rather than "./x.json", and a directory that ends in '/' gets
// no second one.
std::string child_name(const std::string& directory, std::string_view entry) {
  if (directory == ".") return std::string(entry);
  std::string child = directory;
  if (!child.ends_with('/')) child.push_back('/');
  child.append(entry);
  return child;
}

class Collector {
 public:
  explicit Collector(const CollectSettings& settings) : settings_(settings) {
    if (!settings.out_dir) return;
    struct stat info;
    // If --out does not exist yet, out_identity_ stays empty and visit() has nothing to compare
    // with.
    if (stat(settings.out_dir->c_str(), &info) == 0) out_identity_ = identity_of(info);
    // --out may not be made yet: it is made only once the run is sure not to be refused.
    out_real_ = prospective_real_path(*settings.out_dir);
  }

  void operand(const std::string& given) {
    std::string name = clean_path(given);
    struct stat info;
    if (stat(name.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      // A missing path does not resolve, so it counts as outside --out and stays in the list for
      // its read to report.
      if (under_out(name)) {
        ++collection_.skipped_under_out;
      } else {
        collection_.items.push_back(BatchItem{.name = std::move(name), .unlisted_directory = {}});
      }
      return;
    }
    // Overlap is refused in both directions. When the two are the same directory, the first test
    // already catches it.
    if (out_real_) {
      std::optional<std::string> directory = real_path(name);
      if (directory && is_within(*out_real_, *directory)) {
        refuse("--out " + *settings_.out_dir + " lies inside the input directory " + name);
        return;
      }
      if (directory && is_within(*directory, *out_real_)) {
        refuse("the input directory " + name + " lies inside --out " + *settings_.out_dir);
        return;
      }
    }
    // The operand itself starts the chain, so a link below that leads back to it is recognised as
    // a loop.
    std::vector<Identity> chain = {identity_of(info)};
    walk(name, chain);
  }

  Collection finish() && {
    std::vector<BatchItem>& items = collection_.items;
    // unique() drops only neighbours, so equal names must be brought together first; being stable,
    // the sort keeps the one collected earliest.
    std::stable_sort(items.begin(), items.end(),
                     [](const BatchItem& a, const BatchItem& b) { return a.name < b.name; });
    items.erase(
        std::unique(items.begin(), items.end(),
                    [](const BatchItem& a, const BatchItem& b) { return a.name == b.name; }),
        items.end());
    return std::move(collection_);
  }

  bool refused() const { return !collection_.refusal.empty(); }

 private:
  void refuse(std::string reason) {
    if (collection_.refusal.empty()) collection_.refusal = std::move(reason);
  }

  bool under_out(const std::string& path) const {
    if (!out_real_) return false;
    std::optional<std::string> resolved = real_path(path);
    return resolved && is_within(*resolved, *out_real_);
  }

  void add_bundle(std::string name) {
    collection_.items.push_back(BatchItem{.name = std::move(name), .unlisted_directory = {}});
  }

  // `chain` holds the identities of the directories from the operand down to this one, and is the
  // same on return as on entry.
  void walk(const std::string& directory, std::vector<Identity>& chain) {
    std::vector<std::string> entries;
    // An error partway through the listing also lands here: the names read so far are dropped and
    // the directory gets a single error item.
    if (int error = list(directory, entries); error != 0) {
      std::string line(CANNOT_READ_DIRECTORY);
      line.append(os_error_text(error)).append("\n");
      collection_.items.push_back(
          BatchItem{.name = directory, .unlisted_directory = error_record(directory, line)});
      return;
    }
    // Sorted here so that the walk, and so whatever it reports, does not depend on the order
    // in which the file system lists a directory.
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries) visit(child_name(directory, entry), chain);
  }

  void visit(const std::string& path, std::vector<Identity>& chain) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
      // Gone, or not to be looked at: a bundle by its name is read, and fails, as named.
      if (errno != ENOENT && has_json_extension(path)) add_bundle(path);
      return;
    }
    if (S_ISLNK(info.st_mode)) {
      if (!settings_.follow_symlinks) return;
      // stat() overwrites `info` with the link's target, so the type tests below judge the target
      // and no longer the link.
      if (stat(path.c_str(), &info) != 0) {
        if (has_json_extension(path)) add_bundle(path);  // Dangling: its read reports it.
        return;
      }
      // A link to a file can point into --out without the walk ever entering that directory, so
      // its resolved path is checked.
      if (!S_ISDIR(info.st_mode) && under_out(path)) return;
    }
    if (S_ISDIR(info.st_mode)) {
      Identity identity = identity_of(info);
      if (out_identity_ && identity == *out_identity_) return;
      if (std::find(chain.begin(), chain.end(), identity) != chain.end()) return;  // A loop.
      // Popped again after the walk, so only ancestors count as a loop: two sibling links to one
      // directory are both walked, under different names.
      chain.push_back(identity);
      walk(path, chain);
      chain.pop_back();
      return;
    }
    if (S_ISREG(info.st_mode) && has_json_extension(path)) add_bundle(path);
  }

  // Returns 0 or an errno value; after a failure partway, `entries` may hold some of the names.
  static int list(const std::string& directory, std::vector<std::string>& entries) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return errno;
    while (true) {
      // readdir returns null both at the end and on failure, and only a changed errno tells them
      // apart.
      errno = 0;
      dirent* entry = readdir(dir);
      if (entry == nullptr) break;
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      entries.emplace_back(name);
    }
    // Saved before closedir, which may change errno.
    int error = errno;
    closedir(dir);
    return error;
  }

  // Held by reference, so the settings must outlive the collector.
  const CollectSettings& settings_;
  std::optional<Identity> out_identity_;
  std::optional<std::string> out_real_;
  Collection collection_;
};

}  // namespace

std::vector<std::string> split_path_list(std::string_view text, bool null_separated) {
  char separator = null_separated ? '\0' : '\n';
  std::vector<std::string> paths;
  while (!text.empty()) {
    std::size_t end = text.find(separator);
    std::string_view path = text.substr(0, end);
    if (!path.empty()) paths.emplace_back(path);
    // Needed for a last path without a separator: npos + 1 wraps to 0, so nothing would be removed
    // and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return paths;
}

Collection collect_bundles(const std::vector<std::string>& operands,
                           const CollectSettings& settings) {
  Collector collector(settings);
  for (const std::string& operand : operands) {
    collector.operand(operand);
    // The items gathered before a refusal are still returned, so callers need to look at `refusal`
    // first.
    if (collector.refused()) break;
  }
  return std::move(collector).finish();
}

}  // namespace k4z::batch
