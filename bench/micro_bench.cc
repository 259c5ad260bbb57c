// In-memory micro-benchmarks of the verifier's stages on generated bundles.
//
//   micro_bench [benchmark flags] [FILE...]
//
// With no FILE, every *-16M.json and typical.json in $K4Z_BENCH_DATA (default
// /tmp/k4z-bench-data) is used. Each file is read once; every stage then runs on the bytes in
// memory, so these numbers exclude process start, file reading and page faults of the input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/evaluate.h"
#include "json/json.h"
#include "json/simd.h"
#include "k4z/verify.h"
#include "profile/federal.h"
#include "render/render.h"
#include "verify/verify_within.h"

namespace {

struct Input {
  std::string name;
  std::string bytes;
};

k4z::json::ParseResult parse_borrowed(const std::string& bytes,
                                      const k4z::json::ParseOptions& options = {}) {
  // The benchmark's buffer outlives the document that borrows it.
  return k4z::json::parse_json(std::string_view(bytes), options);
}

// Parses once, outside the timed loop; aborts the benchmark on a parse error.
std::optional<k4z::json::JsonDocument> parse_or_skip(benchmark::State& state, const Input& input,
                                                     const k4z::json::ParseOptions& options = {}) {
  k4z::json::ParseResult result = parse_borrowed(input.bytes, options);
  if (!result.document) state.SkipWithError(("not JSON: " + result.error.to_string()).c_str());
  return std::move(result.document);
}

void set_bytes(benchmark::State& state, const Input& input) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.bytes.size()));
}

void bm_utf8(benchmark::State& state, const Input* input) {
  for (auto _ : state) benchmark::DoNotOptimize(k4z::json::is_valid_utf8(input->bytes));
  set_bytes(state, *input);
}

void bm_parse(benchmark::State& state, const Input* input) {
  std::size_t tree_bytes = 0;
  for (auto _ : state) {
    k4z::json::ParseResult result = parse_borrowed(input->bytes);
    if (!result.document) {
      state.SkipWithError(result.error.to_string().c_str());
      break;
    }
    tree_bytes = result.document->tree_bytes();
    benchmark::DoNotOptimize(result);
  }
  set_bytes(state, *input);
  state.counters["tree_x_input"] =
      static_cast<double>(tree_bytes) / static_cast<double>(input->bytes.size());
}

void bm_evaluate(benchmark::State& state, const Input* input) {
  std::optional<k4z::json::JsonDocument> document = parse_or_skip(state, *input);
  if (!document) return;
  for (auto _ : state) {
    std::vector<k4z::ControlResult> results = k4z::evaluate_bundle(document->root());
    benchmark::DoNotOptimize(results);
  }
  set_bytes(state, *input);
}

// The controls on the tree the verifier builds: only what the checks read, the evidence and
// citation ids collected.
void bm_evaluate_read_set(benchmark::State& state, const Input* input) {
  k4z::json::ParseOptions options;
  options.read_set = &k4z::bundle_read_set();
  std::optional<k4z::json::JsonDocument> document = parse_or_skip(state, *input, options);
  if (!document) return;
  for (auto _ : state) {
    std::vector<k4z::ControlResult> results = k4z::evaluate_bundle(document->root());
    benchmark::DoNotOptimize(results);
  }
  set_bytes(state, *input);
}

// The profile's walk over the whole document, whatever profile the bundle declares.
void bm_federal_walk(benchmark::State& state, const Input* input) {
  std::optional<k4z::json::JsonDocument> document = parse_or_skip(state, *input);
  if (!document) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(k4z::enforce_federal_profile(document->root()));
  }
  set_bytes(state, *input);
}

void bm_render_forensic(benchmark::State& state, const Input* input) {
  std::optional<k4z::json::JsonDocument> document = parse_or_skip(state, *input);
  if (!document) return;
  std::vector<k4z::ControlResult> results = k4z::evaluate_bundle(document->root());
  k4z::Verdict overall = k4z::overall_verdict(results);
  for (auto _ : state) {
    benchmark::DoNotOptimize(k4z::render_forensic(results, overall, document->root()));
  }
}

// The library entry in forensic mode, under `options`: parse (UTF-8 checked on the way),
// evaluation and rendering, as one run does them once the input is in memory.
void run_in_memory(benchmark::State& state, const Input* input,
                   const k4z::json::ParseOptions& options) {
  for (auto _ : state) {
    k4z::Verification verification = k4z::verify_bundle_within(
        input->bytes, k4z::OutputMode::Forensic, options, k4z::TreeBuilt::WhatChecksRead);
    if (verification.error) {
      state.SkipWithError(verification.error->description.c_str());
      break;
    }
    benchmark::DoNotOptimize(verification.output);
  }
  set_bytes(state, *input);
}

// As verify_bundle() runs it.
void bm_in_memory_run(benchmark::State& state, const Input* input) {
  run_in_memory(state, input, k4z::json::ParseOptions{});
}

// Whether `kernel` runs here; the benchmark is skipped when not.
bool runs_here(benchmark::State& state, k4z::json::simd::Kernel kernel) {
  if (k4z::json::simd::runs(kernel)) return true;
  state.SkipWithError("this processor does not run the kernel");
  return false;
}

// On one scanning kernel, through the reader's internal hook.
template <k4z::json::simd::Kernel kKernel>
void bm_in_memory_run_on(benchmark::State& state, const Input* input) {
  if (!runs_here(state, kKernel)) return;
  k4z::json::ParseOptions options;
  options.kernel = kKernel;
  run_in_memory(state, input, options);
}

template <k4z::json::simd::Kernel kKernel>
void bm_utf8_on(benchmark::State& state, const Input* input) {
  if (!runs_here(state, kKernel)) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(k4z::json::simd::is_valid_utf8(input->bytes, kKernel));
  }
  set_bytes(state, *input);
}

// The verifier's first pass: the UTF-8 check and the search for the Federal profile's name.
template <k4z::json::simd::Kernel kKernel>
void bm_scan_text_on(benchmark::State& state, const Input* input) {
  if (!runs_here(state, kKernel)) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(k4z::json::simd::scan_text(input->bytes, "federal", kKernel));
  }
  set_bytes(state, *input);
}

std::vector<std::string> default_files() {
  const char* env = std::getenv("K4Z_BENCH_DATA");
  std::filesystem::path dir = env ? env : "/tmp/k4z-bench-data";
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with("-16M.json") || name == "typical.json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<Input> load(const std::vector<std::string>& files) {
  std::vector<Input> inputs;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "micro_bench: cannot read %s\n", file.c_str());
      std::exit(2);
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    inputs.push_back({std::filesystem::path(file).stem().string(), std::move(bytes).str()});
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) files = default_files();
  if (files.empty()) {
    std::fprintf(stderr,
                 "micro_bench: no input; pass files or set K4Z_BENCH_DATA (see bench/run.sh)\n");
    return 2;
  }
  static std::vector<Input> inputs = load(files);
  using Stage = void (*)(benchmark::State&, const Input*);
  const std::pair<const char*, Stage> stages[] = {
      {"utf8", bm_utf8},
      {"parse_json", bm_parse},
      {"evaluate_bundle", bm_evaluate},
      {"evaluate_read_set", bm_evaluate_read_set},
      {"federal_walk", bm_federal_walk},
      {"render_forensic", bm_render_forensic},
      {"in_memory_run", bm_in_memory_run},
      {"utf8_portable", bm_utf8_on<k4z::json::simd::Kernel::Portable>},
      {"utf8_avx2", bm_utf8_on<k4z::json::simd::Kernel::Avx2>},
      {"scan_text_portable", bm_scan_text_on<k4z::json::simd::Kernel::Portable>},
      {"scan_text_avx2", bm_scan_text_on<k4z::json::simd::Kernel::Avx2>},
      {"in_memory_run_portable", bm_in_memory_run_on<k4z::json::simd::Kernel::Portable>},
      {"in_memory_run_avx2", bm_in_memory_run_on<k4z::json::simd::Kernel::Avx2>},
  };
  for (const auto& [stage, function] : stages) {
    for (const Input& input : inputs) {
      benchmark::RegisterBenchmark((std::string(stage) + "/" + input.name).c_str(), function,
                                   &input)
          ->Unit(input.bytes.size() < (1u << 20) ? benchmark::kMicrosecond
                                                 : benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
