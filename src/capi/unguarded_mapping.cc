// The shared library's stand-in for the programs' mapping guard (src/cli/mapping_guard.cc),
// which installs a SIGBUS handler that ends the process: a library must neither take over a
// signal of its host process nor end it. k4z_verify_path reads files copied, never mapped, so
// nothing in the library guards a mapping. Linked as an object file, these definitions keep the
// linker from taking mapping_guard.o out of libk4z_cli.a.
#include "cli/mapping_guard.h"

namespace k4z {

void guard_mapping(const void*, std::size_t) {}

void unguard_mapping(const void*) {}

}  // namespace k4z
