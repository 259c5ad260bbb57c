// Prints each result of a bundle and its overall verdict, verifying in-process.
#include <k4z/verify.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct FileText {
  std::string bytes;
  std::optional<std::string> error;  // The system's message when the file could not be read.
};

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads the whole file. The library judges bytes only, so opening and reading, and saying why
// they failed, is the caller's part: an unopened file must not reach it as an empty bundle.
FileText read_whole_file(const char* path) {
  FileText file;
  std::unique_ptr<std::FILE, CloseFile> stream(std::fopen(path, "rb"));
  if (!stream) {
    file.error = std::strerror(errno);
    return file;
  }
  char buffer[1 << 16];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, stream.get())) > 0) {
    file.bytes.append(buffer, count);
  }
  if (std::ferror(stream.get())) file.error = std::strerror(errno);
  return file;
}

std::string_view what_went_wrong(k4z::InputErrorKind kind) {
  switch (kind) {
    case k4z::InputErrorKind::Unreadable: return "cannot be read";
    case k4z::InputErrorKind::NotUtf8: return "is not UTF-8";
    case k4z::InputErrorKind::NotJson: return "is not valid JSON";
  }
  return "cannot be judged";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: verdict_of BUNDLE\n";
    return 2;
  }
  const FileText file = read_whole_file(argv[1]);
  if (file.error) {
    std::cerr << "verdict_of: cannot read " << argv[1] << ": " << *file.error << '\n';
    return 2;
  }

  const k4z::Verification v = k4z::verify_bundle(file.bytes, k4z::OutputMode::Forensic);
  if (v.error) {
    std::cerr << "verdict_of: " << argv[1] << ' ' << what_went_wrong(v.error->kind) << ": "
              << v.error->description << '\n';
    return v.exit_status;
  }
  for (const k4z::ControlResult& result : v.results) {
    std::cout << result.id << ' ' << k4z::verdict_label(result.verdict) << '\n';
  }
  std::cout << "overall " << k4z::verdict_label(v.overall) << '\n';
  return v.exit_status;
}
