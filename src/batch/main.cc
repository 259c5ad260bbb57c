#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/output_tree.h"

int main(int argc, char** argv) {
  // A closed pipe or a file-size limit must fail the write, reported as such, not kill the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // An interrupted run leaves no temporary file behind.
  k4z::batch::remove_temporary_files_on_signals();
  // Bundles are read into memory, never mapped: the bytes judged are the batch's own, whatever
  // another process does to a file, and no thread can fault on a mapping (the guard against a
  // mapped file cut short watches one mapping per process, and ends the process). Reading also
  // spares the threads the address-space lock that mapping and unmapping take.
  k4z::SystemIo io(k4z::RegularFiles::Copied);
  try {
    std::vector<std::string> args(argv, argv + argc);
    k4z::batch::Terminal terminal{
        .stderr_is_terminal = isatty(STDERR_FILENO) == 1,
        .progress_style = k4z::batch::progress_style_for(std::getenv("TERM")),
        .available_cores = k4z::batch::available_cores()};
    return k4z::batch::run_batch(args, io, terminal);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return k4z::batch::report_batch_out_of_memory(io);
}
