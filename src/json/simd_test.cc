#include "json/simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/simd_steps.h"
#include "json/utf8.h"
#include "test_support.h"

namespace k4z::json::simd {
namespace {

using test_support::kernels_here;

// The definition the kernels must agree with: one sequence at a time.
bool reference_utf8(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = utf8_sequence_length(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

const char* reference_stop(const char* p, const char* end) {
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
  }
  return end;
}

struct Utf8Case {
  std::string_view bytes;
  bool valid;
};

constexpr Utf8Case UTF8_CASES[] = {
    {"", true},
    {"plain ascii, long enough to take the thirty-two-byte path and then some more", true},
    {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
    {"\xf4\x8f\xbf\xbf", true},
    {"\xed\x9f\xbf", true},  // U+D7FF, just below the surrogates.
    {"\xee\x80\x80", true},  // U+E000, just above them.
    {"\xc2\x80", true},
    {"\xe0\xa0\x80", true},
    {"\xf0\x90\x80\x80", true},
    {"\xc0\xaf", false},          // Overlong solidus.
    {"\xc1\xbf", false},          // Overlong.
    {"\xe0\x80\xaf", false},      // Overlong.
    {"\xe0\x9f\xbf", false},      // Overlong.
    {"\xf0\x80\x80\xaf", false},  // Overlong.
    {"\xf0\x8f\xbf\xbf", false},  // Overlong.
    {"\xed\xa0\x80", false},      // Surrogate.
    {"\xed\xbf\xbf", false},      // Surrogate.
    {"\xf4\x90\x80\x80", false},  // Past U+10FFFF.
    {"\xf5\x80\x80\x80", false},
    {"\xf8\x88\x80\x80\x80", false},
    {"\xff", false},
    {"\x80", false},
    {"a\x80"
     "b",
     false},
    {"\xc3\xa9\xa9", false},  // A continuation too many.
    {"\xe2\x82\xe2\x82\xac", false},
    {"abc\xc3", false},  // Cut short at the end.
    {"abc\xe2\x82", false},
    {"abc\xf0\x9f\x98", false},
    {"\xc3"
     "a",
     false},
};

TEST(SimdUtf8, EveryKernelJudgesTheTable) {
  for (Kernel kernel : kernels_here()) {
    for (const Utf8Case& c : UTF8_CASES) {
      // At every offset inside a block and across a block boundary.
      for (std::size_t pad : {0, 1, 15, 29, 31, 32, 33, 63, 64, 100}) {
        std::string text = std::string(pad, 'x') + std::string(c.bytes) + "yz";
        SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel) << " pad " << pad
                                        << " " << testing::PrintToString(c.bytes));
        EXPECT_EQ(is_valid_utf8(text, kernel), c.valid);
        // Ending right after the sequence, too.
        EXPECT_EQ(is_valid_utf8(std::string(pad, 'x') + std::string(c.bytes), kernel), c.valid);
      }
    }
  }
}

TEST(SimdUtf8, KernelsAgreeWithTheReferenceOnRandomTexts) {
  // Texts built from valid sequences with a few bytes changed, so that errors land everywhere.
  std::mt19937_64 random(20261220);
  const std::string_view pieces[] = {"a",
                                     " ",
                                     "\"",
                                     "\xc3\xa9",
                                     "\xe2\x82\xac",
                                     "\xf0\x9f\x98\x80",
                                     "\xed\x9f\xbf",
                                     "\xf4\x8f\xbf\xbf",
                                     "\\",
                                     "\n"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    std::size_t length = random() % 200;
    while (text.size() < length) text += pieces[random() % std::size(pieces)];
    int flips = static_cast<int>(random() % 3);
    for (int i = 0; i < flips && !text.empty(); ++i) {
      text[random() % text.size()] = static_cast<char>(random() % 256);
    }
    bool expected = reference_utf8(text);
    for (Kernel kernel : kernels_here()) {
      ASSERT_EQ(is_valid_utf8(text, kernel), expected)
          << "kernel " << static_cast<int>(kernel) << " " << testing::PrintToString(text);
    }
  }
}

TEST(SimdStringStop, KernelsFindTheFirstStopByte) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 120, 'a');
    for (char& c : text) {
      std::uint64_t r = random() % 64;
      c = r == 0   ? '"'
          : r == 1 ? '\\'
          : r == 2 ? static_cast<char>(random() % 0x20)
          : r < 8  ? static_cast<char>(0x80 + random() % 0x80)
                   : static_cast<char>(0x20 + random() % 0x5F);
    }
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (std::size_t start : {std::size_t{0}, text.size() / 3}) {
      const char* expected = reference_stop(begin + start, end);
      for (Kernel kernel : kernels_here()) {
        ASSERT_EQ(find_string_stop(begin + start, end, kernel), expected)
            << "kernel " << static_cast<int>(kernel) << " " << testing::PrintToString(text);
      }
    }
  }
}

TEST(SimdContains, KernelsAgreeWithFindWhereverTheNeedleStands) {
  // The needle at every offset of the first blocks and at the very end, near-misses that share
  // its first and last bytes, and texts just too short to hold it.
  const std::string needle = "federal";
  for (std::size_t length : {0, 6, 7, 8, 31, 32, 33, 38, 39, 40, 64, 71, 100}) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (std::string_view planted : {"federal", "fxxxxxl", "federa", "ederal"}) {
        std::string text(length, 'l');
        text.replace(at, planted.size(), planted);
        text.resize(length);  // Cut short at the end.
        bool expected = text.find(needle) != std::string::npos;
        for (Kernel kernel : kernels_here()) {
          ASSERT_EQ(contains(text, needle, kernel), expected)
              << "kernel " << static_cast<int>(kernel) << " " << testing::PrintToString(text);
        }
      }
    }
  }
}

TEST(SimdScanText, KernelsCheckUtf8AndSearchInOnePass) {
  // Around the lengths where the joint 64-byte steps give way to the separate tails: the needle
  // at every offset, then sequences that are UTF-8, cut short or not UTF-8 at every offset, with
  // the needle at the start, at the end or absent.
  const std::string needle = "federal";
  const std::size_t none = std::string::npos;
  auto expect_scan = [&](std::size_t length, std::size_t needle_at, std::string_view planted,
                         std::size_t planted_at) {
    std::string text(length, 'l');
    if (needle_at < length) text.replace(needle_at, needle.size(), needle);
    if (planted_at < length) text.replace(planted_at, planted.size(), planted);
    text.resize(length);
    const bool utf8 = reference_utf8(text);
    const bool found = utf8 && (text.find(needle) != std::string::npos ||
                                text.find("\\u006") != std::string::npos ||
                                text.find("\\u007") != std::string::npos);
    for (Kernel kernel : kernels_here()) {
      const TextScan scan = scan_text(text, needle, kernel);
      ASSERT_EQ(scan.valid_utf8, utf8)
          << "kernel " << static_cast<int>(kernel) << " " << testing::PrintToString(text);
      ASSERT_EQ(scan.may_spell_needle, found)
          << "kernel " << static_cast<int>(kernel) << " " << testing::PrintToString(text);
    }
  };
  for (std::size_t length : {0, 7, 63, 69, 70, 71, 128, 133, 134, 135, 200}) {
    for (std::size_t at = 0; at <= length; ++at) {
      expect_scan(length, at, "", none);
      // Then UTF-8 sequences, and escapes that may or may not spell a letter.
      for (std::string_view planted : {"\xe2\x82\xac", "\xe2\x82", "\xff", "\\u0065", "\\u007A",
                                       "\\u00e9", "\\u006", "\\\\u06"}) {
        for (std::size_t needle_at :
             {none, std::size_t{0}, length - std::min(length, needle.size())}) {
          expect_scan(length, needle_at, planted, at);
        }
      }
    }
  }
}

// The inlined steps against their scalar twins and a byte-at-a-time reference: every length
// around the 4-byte prologue and the 16- and 32-byte blocks, with the byte that ends the run at
// every offset. The texts sit inside a larger buffer, so that a step reading past `end` reads
// bytes that would change its answer rather than fault.
TEST(SimdSteps, BlankRunsEndAtTheFirstByteThatIsNotABlank) {
  // CR and LF both, and the bytes next to the blanks that are not JSON whitespace.
  constexpr std::string_view BLANKS = " \n\r\t";
  constexpr std::string_view ENDERS = {"x\x0b\x0c\x1f!\x00\xa0", 7};
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t stop = 0; stop <= length; ++stop) {
      for (char ender : ENDERS) {
        std::string buffer(length + 32, ' ');
        for (std::size_t i = 0; i < length; ++i) buffer[i] = BLANKS[(i * 7 + stop) % 4];
        if (stop < length) buffer[stop] = ender;
        const char* p = buffer.data();
        const char* end = p + length;
        SCOPED_TRACE(testing::PrintToString(buffer.substr(0, length)));
        ASSERT_EQ(past_blank_run(p, end) - p, static_cast<std::ptrdiff_t>(stop));
        ASSERT_EQ(past_blank_run_scalar(p, end) - p, static_cast<std::ptrdiff_t>(stop));
      }
    }
  }
}

TEST(SimdSteps, ShortStringStopsAreFoundWithinOneBlock) {
  constexpr std::string_view STOPS = {"\"\\\x00\x1f\x01\n", 6};
  constexpr std::string_view PASSES = {" \x7f\x80\xff/a", 6};  // Bytes that end nothing.
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t stop = 0; stop <= length; ++stop) {
      for (char stopper : STOPS) {
        std::string buffer(length + 32, '"');  // Past `end`, every byte would stop.
        for (std::size_t i = 0; i < length; ++i) buffer[i] = PASSES[(i + stop) % PASSES.size()];
        if (stop < length) buffer[stop] = stopper;
        const char* p = buffer.data();
        const char* end = p + length;
        SCOPED_TRACE(testing::PrintToString(buffer.substr(0, length)));
        const bool in_block = length >= 16 && stop < 16;
        const char* expected_at = length < 16 ? p : in_block ? p + stop : p + 16;
        for (const auto step : {string_stop_in_block, string_stop_in_block_scalar}) {
          const char* at = nullptr;
          ASSERT_EQ(step(p, end, at), in_block);
          ASSERT_EQ(at, expected_at);
        }
        ASSERT_EQ(find_string_stop(p, end, Kernel::Portable) - p,
                  static_cast<std::ptrdiff_t>(stop));
      }
    }
  }
}

TEST(SimdSteps, BytesMatchEarlierBytesOnlyWhenAllOfThemAgree) {
  // The earlier bytes, then the text compared with them, which ends `room` bytes on.
  for (std::size_t n = 0; n <= 40; ++n) {
    for (std::size_t room : {std::size_t{0}, n > 0 ? n - 1 : 0, n, n + 1, std::size_t{15},
                             std::size_t{16}, std::size_t{17}, n + 16}) {
      for (std::size_t differ = 0; differ <= n; ++differ) {
        std::string buffer(n + room + 48, 'q');
        for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>('a' + i % 26);
        std::copy_n(buffer.begin(), n, buffer.begin() + static_cast<std::ptrdiff_t>(n));
        if (differ < n) buffer[n + differ] = '#';
        const char* p = buffer.data() + n;
        const char* end = p + room;
        const std::string_view earlier(buffer.data(), n);
        const bool expected = room >= n && differ == n;
        SCOPED_TRACE(testing::Message() << "n " << n << " room " << room << " differ " << differ);
        ASSERT_EQ(starts_with_earlier_bytes(p, end, earlier), expected);
        ASSERT_EQ(starts_with_earlier_bytes_scalar(p, end, earlier), expected);
      }
    }
  }
}

// A container's nesting over a block, with the carry from the blocks before it: both forms
// against the expected answer for each row, then against each other on random blocks and
// carries. A closing bracket counts only where it brings the depth back to 0.
struct NestingCase {
  std::string_view block;  // Sixteen bytes.
  NestingCarry in;
  BlockNesting expected;
  int closed_at;     // For Closed.
  NestingCarry out;  // For Passed.
};

constexpr NestingCase NESTING_CASES[] = {
    {"[1,2,3,[4],5]   ", {0, false}, BlockNesting::Closed, 13, {}},
    {"[1,2,3,[4],5]   ", {1, false}, BlockNesting::Passed, 0, {1, false}},
    {"[[[[[[[[[[[[[[[[", {3, false}, BlockNesting::Passed, 0, {19, false}},
    {"]]]]]]]]]]]]]]]]", {17, false}, BlockNesting::Passed, 0, {1, false}},
    {"]]]]]]]]]]]]]]]]", {16, false}, BlockNesting::Closed, 16, {}},
    {"}}]}            ", {3, false}, BlockNesting::Closed, 3, {}},
    {"[]]             ", {1, false}, BlockNesting::Closed, 3, {}},
    // Brackets within strings count for nothing, whether the string opens in the block or
    // before it.
    {"\"]]]\" ]         ", {1, false}, BlockNesting::Closed, 7, {}},
    {"]]]\" ]  \"]      ", {1, true}, BlockNesting::Closed, 6, {}},
    {"]]]]]]]]]]]]]]]]", {1, true}, BlockNesting::Passed, 0, {1, true}},
    {"\"{[\"  \"}] ]     ", {2, false}, BlockNesting::Passed, 0, {2, true}},
    {"{\"a\":\"}\"}       ", {1, false}, BlockNesting::Passed, 0, {1, false}},
    {"{\"a\":\"}\"}}      ", {1, false}, BlockNesting::Closed, 10, {}},
    {"a\"b\"c\"d\"e\"f\"g\"h\"", {4, true}, BlockNesting::Passed, 0, {4, true}},
    // An opening bracket never closes, even where it brings a negative depth to 0.
    {"[ ]             ", {-1, false}, BlockNesting::Passed, 0, {-1, false}},
    {"[[ ]            ", {-1, false}, BlockNesting::Closed, 4, {}},
    {"[[              ", {-1, false}, BlockNesting::Passed, 0, {1, false}},
    // Any backslash, inside a string or out, leaves the block to the caller.
    {"\"\\\"]            ", {1, false}, BlockNesting::HasBackslash, 0, {}},
    {"]              \\", {1, false}, BlockNesting::HasBackslash, 0, {}},
    {"\\]]]]]]]]]]]]]]]", {1, true}, BlockNesting::HasBackslash, 0, {}},
};

TEST(SimdSteps, NestingOverABlockFollowsStringsAndBrackets) {
  for (const NestingCase& c : NESTING_CASES) {
    ASSERT_EQ(c.block.size(), 16u);
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.block) << " depth " << c.in.depth
                                    << " in string " << c.in.in_string);
    for (const auto step : {nesting_in_block, nesting_in_block_scalar}) {
      NestingCarry carry = c.in;
      int closed_at = -1;
      ASSERT_EQ(step(c.block.data(), carry, closed_at), c.expected);
      const NestingCarry want = c.expected == BlockNesting::Passed ? c.out : c.in;
      EXPECT_EQ(carry.depth, want.depth);
      EXPECT_EQ(carry.in_string, want.in_string);
      if (c.expected == BlockNesting::Closed) {
        EXPECT_EQ(closed_at, c.closed_at);
      }
    }
  }
}

TEST(SimdSteps, NestingFormsAgreeOnRandomBlocksAndCarries) {
  // Mostly brackets and quotes, so that closes land at every place within strings and out,
  // with depths around the number of closes a block holds.
  constexpr std::string_view BYTES = "[]{}\"\"\"  ,a:1]}";
  std::mt19937_64 random(20270102);
  for (int round = 0; round < 200000; ++round) {
    char block[16];
    for (char& c : block) c = BYTES[random() % BYTES.size()];
    if (random() % 8 == 0) block[random() % 16] = '\\';
    const NestingCarry in{static_cast<int>(random() % 20) - 2, random() % 2 == 0};
    NestingCarry vector_carry = in;
    NestingCarry scalar_carry = in;
    int vector_at = -1;
    int scalar_at = -1;
    const BlockNesting vector = nesting_in_block(block, vector_carry, vector_at);
    const BlockNesting scalar = nesting_in_block_scalar(block, scalar_carry, scalar_at);
    SCOPED_TRACE(testing::Message() << testing::PrintToString(std::string(block, 16)) << " depth "
                                    << in.depth << " in string " << in.in_string);
    ASSERT_EQ(vector, scalar);
    ASSERT_EQ(vector_carry.depth, scalar_carry.depth);
    ASSERT_EQ(vector_carry.in_string, scalar_carry.in_string);
    if (vector == BlockNesting::Closed) {
      ASSERT_EQ(vector_at, scalar_at);
    }
  }
}

}  // namespace
}  // namespace k4z::json::simd
