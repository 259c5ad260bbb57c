// Verifying under other limits of the document tree than the reader's own, so that tests reach
// the size refusals with small inputs, and with the whole tree built, so that tests compare it
// with the tree the checks read. Internal: the library offers verify_bundle alone.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/json.h"
#include "k4z/verify.h"

namespace k4z {

// How much of the document is built: all of it, or what the checks read (as verify_bundle does).
enum class TreeBuilt : std::uint8_t { Whole, WhatChecksRead };

// What verify_bundle builds of a bundle whose Federal locks, if it declares the profile, were
// found as it was read: what the checks and the renderings declare they read, built once.
const json::ReadSet& checked_read_set();

// verify_bundle, with the tree held to `options` and built as `tree` says.
Verification verify_bundle_within(std::string_view bundle_text, OutputMode mode,
                                  const json::ParseOptions& options,
                                  TreeBuilt tree = TreeBuilt::Whole);

}  // namespace k4z
