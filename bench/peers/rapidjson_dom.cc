// Parse-only peer: RapidJSON's Document, built with Parse() or, with PEER_INSITU, with
// ParseInsitu() over the read buffer itself.
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstdio>

#include "read_floor.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  k4z_bench::FileBytes file = k4z_bench::read_whole_file(argv[1], 1);  // NUL-terminated.
  rapidjson::Document document;
#ifdef PEER_INSITU
  document.ParseInsitu(file.data.get());
#else
  document.Parse(file.data.get(), file.size);
#endif
  if (document.HasParseError()) {
    std::fprintf(stderr, "rapidjson: %s at %zu\n",
                 rapidjson::GetParseError_En(document.GetParseError()), document.GetErrorOffset());
    return 1;
  }
  return document.IsObject() ? 0 : 3;
}
