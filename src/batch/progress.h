// The progress line that a batch keeps redrawing on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace k4z::batch {

// How the line overwrites the one before: with a carriage return and an erase to the end of
// the line, or, on a terminal that takes no escape sequence (TERM dumb or unset), with a
// carriage return and spaces out to PLAIN_PROGRESS_WIDTH.
enum class ProgressStyle : unsigned char { Erase, Plain };

constexpr std::size_t PLAIN_PROGRESS_WIDTH = 72;

// The style for a terminal whose TERM is `term` (nothing: unset).
ProgressStyle progress_style_for(const char* term);

// "\rk4z-batch: 1234/10000 bundles, 2468/s, ETA 0:04\x1b[K": a carriage return first and an
// erase to the end of the line last, so each line overwrites the one before. No rate or ETA
// before anything is done.
std::string progress_line(std::size_t done, std::size_t total, double elapsed_seconds,
                          ProgressStyle style = ProgressStyle::Erase);

// What erases the progress line.
std::string_view progress_clear(ProgressStyle style);

}  // namespace k4z::batch
