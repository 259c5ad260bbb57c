#include "render/sink.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "render/render.h"
#include "test_support.h"

namespace k4z::render {
namespace {

// A sink of a few bytes that keeps each piece it is handed, and refuses the one numbered
// `refused` (from 0) and so every later one.
class RecordingSink final : public TextSink {
 public:
  explicit RecordingSink(std::size_t refused = SIZE_MAX) : TextSink(buffer_), refused_(refused) {}
  std::vector<std::string> pieces;
  std::size_t offers = 0;

 private:
  bool take(std::string_view bytes) override {
    if (offers++ >= refused_) return false;
    pieces.emplace_back(bytes);
    return true;
  }
  char buffer_[8];
  std::size_t refused_;
};

std::string joined(const std::vector<std::string>& pieces) {
  std::string text;
  for (const std::string& piece : pieces) text += piece;
  return text;
}

struct PiecesCase {
  std::string_view name;
  std::vector<std::string_view> put;
  std::string_view characters;  // Put one by one after the pieces.
  // What the sink hands on, piece by piece: the buffer whenever it fills, and a piece at least
  // as long as the buffer whole, without a copy.
  std::vector<std::string_view> taken;
};

TEST(TextSink, HandsOnEveryByteInOrderInBufferedOrWholePieces) {
  const std::vector<PiecesCase> cases = {
      {"short pieces", {"ab", "", "cd"}, "", {"abcd"}},
      {"exactly the buffer", {"abcdefgh"}, "", {"abcdefgh"}},
      {"filling it, then more", {"abcde", "fgh", "i"}, "", {"abcdefgh", "i"}},
      {"past the room left", {"abcde", "fghij"}, "", {"abcde", "fghij"}},
      {"one long piece", {"a", "0123456789", "b"}, "", {"a", "0123456789", "b"}},
      {"characters", {"abcdefg"}, "hi", {"abcdefgh", "i"}},
      {"characters only", {}, "abcdefghijklmnopq", {"abcdefgh", "ijklmnop", "q"}},
  };
  for (const PiecesCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    for (std::string_view piece : c.put) sink.put(piece);
    for (char character : c.characters) sink.put(character);
    sink.flush();
    EXPECT_EQ(sink.pieces, std::vector<std::string>(c.taken.begin(), c.taken.end()));
    EXPECT_FALSE(sink.failed());
  }
}

TEST(TextSink, TakesNothingMoreOnceAPieceIsRefused) {
  for (std::size_t refused : {0, 1, 2}) {
    SCOPED_TRACE(refused);
    RecordingSink sink(refused);
    const std::string long_piece(20, 'x');
    for (int i = 0; i < 4; ++i) {
      sink.put("abcdef");
      sink.put(long_piece);
      sink.put('c');
    }
    sink.flush();
    EXPECT_TRUE(sink.failed());
    EXPECT_EQ(sink.pieces.size(), refused);
    // The refused piece is the last one offered.
    EXPECT_EQ(sink.offers, refused + 1);
  }
}

// Written a few bytes at a time, each rendering is the text it is as a whole.
TEST(TextSink, CarriesEachRenderingWhole) {
  std::optional<json::JsonDocument> bundle = test_support::parse_fixture(
      R"({"bundle_id": "bundle-\"quoted\"|barred|\u0001", "cryptographic_profile": "x|\"y"})");
  ASSERT_TRUE(bundle);
  const std::vector<ControlResult> results = {
      {"EC-2", "Decision-Time Model Fingerprint", Verdict::Pass, "provenance=|a\"|\x01||"},
      {"EC-7", "Evidence Attestation", Verdict::Fail, std::nullopt},
      {"EC-8", "Result-Citation Bind", Verdict::Pass, std::string(100, '|')},
  };
  using Whole = std::string (*)(const std::vector<ControlResult>&, Verdict, json::JsonValue);
  using Pieces = void (*)(TextSink&, const std::vector<ControlResult>&, Verdict, ShownTexts);
  const std::pair<Whole, Pieces> renderings[] = {{render_summary, write_summary},
                                                 {render_report, write_report},
                                                 {render_forensic, write_forensic}};
  for (const auto& [whole, pieces] : renderings) {
    RecordingSink sink;
    pieces(sink, results, Verdict::Fail, shown_texts(bundle->root()));
    EXPECT_EQ(joined(sink.pieces), whole(results, Verdict::Fail, bundle->root()));
  }
}

}  // namespace
}  // namespace k4z::render
