// Parse-only peer: nlohmann::ordered_json, which keeps members in document order.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "read_floor.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  k4z_bench::FileBytes file = k4z_bench::read_whole_file(argv[1]);
  // With exceptions turned off by the final `false`, malformed input yields a discarded value,
  // which the check below relies on.
  nlohmann::ordered_json document =
      nlohmann::ordered_json::parse(file.data.get(), file.data.get() + file.size, nullptr, false);
  if (document.is_discarded()) {
    std::fprintf(stderr, "nlohmann: parse error\n");
    return 1;
  }
  // Valid JSON with a non-object root, such as `[]`, exits 3.
  return document.is_object() ? 0 : 3;
}
