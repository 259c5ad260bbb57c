// Parse-only peer: simdjson's DOM parser loads and parses the whole file.
//
//   peer_simdjson FILE              one load and parse, as a whole process (the timed peer)
//   peer_simdjson --warm N FILE     the file read once, then parsed N times in process with the
//                                   parser's memory warm; prints the fastest parse in ms
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int warm(int rounds, const char* path) {
  simdjson::padded_string text;
  if (simdjson::padded_string::load(path).get(text)) {
    std::fprintf(stderr, "simdjson: cannot read %s\n", path);
    return 2;
  }
  simdjson::dom::parser parser;
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    simdjson::dom::element root;
    if (parser.parse(text).get(root)) return 1;
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < best) best = ms;
  }
  std::printf("%.3f ms fastest of %d warm parses (%.0f MB/s)\n", best, rounds,
              static_cast<double>(text.size()) / 1e3 / best);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--warm") == 0) return warm(std::atoi(argv[2]), argv[3]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s [--warm N] FILE\n", argv[0]);
    return 2;
  }
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::error_code error = parser.load(argv[1]).get(root);
  if (error) {
    std::fprintf(stderr, "simdjson: %s\n", simdjson::error_message(error));
    return 1;
  }
  return root.is_object() ? 0 : 3;
}
