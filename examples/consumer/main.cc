// Prints each result of a bundle and its overall verdict, verifying in-process.
#include <k4z/verify.h>

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: verdict_of BUNDLE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();

  k4z::Verification v = k4z::verify_bundle(text.str(), k4z::OutputMode::Forensic);
  if (v.error) {
    std::cerr << "verdict_of: " << v.error->description << '\n';
    return v.exit_status;
  }
  for (const k4z::ControlResult& result : v.results) {
    std::cout << result.id << ' ' << k4z::verdict_label(result.verdict) << '\n';
  }
  std::cout << "overall " << k4z::verdict_label(v.overall) << '\n';
  return v.exit_status;
}
