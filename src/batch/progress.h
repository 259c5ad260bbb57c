// The progress line that a batch keeps redrawing on a terminal.
#pragma once

#include <cstddef>
#include <string>

namespace k4z::batch {

// "\rk4z-batch: 1234/10000 bundles, 2468/s, ETA 0:04\x1b[K": a carriage return first and an
// erase to the end of the line last, so each line overwrites the one before. No rate or ETA
// before anything is done.
std::string progress_line(std::size_t done, std::size_t total, double elapsed_seconds);

// Erases the progress line.
constexpr const char* PROGRESS_CLEAR = "\r\x1b[K";

}  // namespace k4z::batch
