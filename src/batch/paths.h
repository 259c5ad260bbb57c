// Names of bundles and where their outputs go: pure functions of path bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace k4z::batch {

// `path` spelled once: repeated slashes collapsed, "." components and trailing slashes dropped
// ("./a//b/" is "a/b"). ".." stays, since it does not name the same file once symlinks are in
// play. "" stays "", "/" stays "/", "./" becomes ".".
std::string clean_path(std::string_view path);

// Where under --out a bundle's outputs go, relative to it: the cleaned name with a leading "/"
// dropped and every ".." component written "__", so that no output can leave --out.
std::string mirrored_path(std::string_view clean_name);

// FNV-1a, 64 bits, over the bytes of `text`; fixed for good, since shards are chosen by it.
std::uint64_t fnv1a_64(std::string_view text);

// The shard (1 to `shard_count`) that the bundle named `clean_name` belongs to.
std::uint64_t shard_of(std::string_view clean_name, std::uint64_t shard_count);

// Whether `path` ends in ".json", the extension a directory walk looks for.
bool has_json_extension(std::string_view path);

}  // namespace k4z::batch
