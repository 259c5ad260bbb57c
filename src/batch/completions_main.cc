// Writes the shell completions of k4z-batch into the directory named: k4z-batch (bash),
// _k4z-batch (zsh) and k4z-batch.fish. Run by the build; not installed.
#include <fstream>
#include <iostream>
#include <string>

#include "batch/completions.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: k4z-batch-completions DIR\n";
    return 64;
  }
  const std::string dir = argv[1];
  const std::pair<const char*, std::string> files[] = {
      {"/k4z-batch", k4z::batch::bash_completion()},
      {"/_k4z-batch", k4z::batch::zsh_completion()},
      {"/k4z-batch.fish", k4z::batch::fish_completion()},
  };
  for (const auto& [name, text] : files) {
    std::ofstream out(dir + name, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::cerr << "k4z-batch-completions: cannot write " << dir << name << "\n";
      return 1;
    }
  }
  return 0;
}
