/*
 * Rewrites and hashes path names as plain bytes, without asking the file system about them.
 * clean_path settles on one spelling, and mirrored_path and shard_of expect that cleaned name.
 * Given it, "./a" and "a" get the same output place and the same shard.
 */
#include "batch/paths.h"

#include <vector>

namespace k4z::batch {

std::string clean_path(std::string_view path) {
  if (path.empty()) return std::string();
  bool absolute = path.front() == '/';
  std::string cleaned = absolute ? "/" : "";
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(at, end - at);
    at = end + 1;
    if (component.empty() || component == ".") continue;
    if (!cleaned.empty() && cleaned.back() != '/') cleaned.push_back('/');
    cleaned.append(component);
  }
  if (cleaned.empty()) return ".";
  return cleaned;
}

std::string mirrored_path(std::string_view clean_name) {
  std::string mirrored;
  std::size_t at = 0;
  while (at < clean_name.size()) {
    std::size_t end = clean_name.find('/', at);
    if (end == std::string_view::npos) end = clean_name.size();
    std::string_view component = clean_name.substr(at, end - at);
    at = end + 1;
    if (component.empty()) continue;
    if (!mirrored.empty()) mirrored.push_back('/');
    // Compares whole components: "../up" becomes "__/up", while "..x" is an ordinary name and
    // stays.
    mirrored.append(component == ".." ? std::string_view("__") : component);
  }
  return mirrored;
}

std::uint64_t fnv1a_64(std::string_view text) {
  constexpr std::uint64_t OFFSET_BASIS = 0xcbf29ce484222325ULL;
  constexpr std::uint64_t PRIME = 0x100000001b3ULL;
  std::uint64_t hash = OFFSET_BASIS;
  for (char c : text) {
    // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed, and
    // names outside ASCII would change shards.
    hash ^= static_cast<unsigned char>(c);
    hash *= PRIME;
  }
  return hash;
}

// `shard_count` must not be 0. The remainder starts at 0, hence the 1 added: the hash of "foobar"
// divides evenly by 3, so it falls in shard 1 of 3.
std::uint64_t shard_of(std::string_view clean_name, std::uint64_t shard_count) {
  return fnv1a_64(clean_name) % shard_count + 1;
}

bool has_json_extension(std::string_view path) {
  return path.ends_with(".json");
}

}  // namespace k4z::batch
