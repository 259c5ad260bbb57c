// The work the reader does on its own lists (recorded merges, keys of open objects, loose keys)
// grows with the text, whatever the text repeats: counted through ParseOptions::entries_visited,
// on shapes that once made it grow as the product of two counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"

namespace k4z::json {
namespace {

// Hears of every string and builds nothing: a parse with it takes the visiting paths.
class CountingVisitor final : public MemberTextVisitor {
 public:
  bool wants(std::string_view) const override { return true; }
  void visit(std::string_view, std::string_view, const PathSource& path) override {
    path.watch_repeats();
  }
  void key_repeats(const PathSource&, std::uint32_t, std::uint32_t) override {}
};

constexpr ReadSet IDS = {
    .members = {}, .leading_elements = 0, .elements = nullptr, .collected_member = "id"};
constexpr ReadMember WRAPPED_MEMBERS[] = {{"items", &IDS}};
constexpr ReadSet WRAPPED = {.members = WRAPPED_MEMBERS};
constexpr ReadMember ROOT_MEMBERS[] = {
    {"before", nullptr}, {"items", &IDS}, {"inner", &WRAPPED}, {"after", nullptr}};
constexpr ReadSet ROOT = {.members = ROOT_MEMBERS};

// `count` objects that each repeat a key, then `count` items that each repeat their id: every
// item with a repeated id once looked through every merge recorded before it.
struct Shape {
  std::string_view name;
  std::string_view before;  // One object of the first list, built whole.
  std::string_view item;    // One item of the collected list.
  bool nested;              // The list sits one object further down.
  bool visit;
};
constexpr Shape SHAPES[] = {
    {"evidence", R"({"a":1,"a":2})", R"({"id":"x","id":"y"})", false, false},
    {"citations", R"({"n":{"b":"c","b":"d"},"m":0})", R"({"id":"e","k":1,"id":"f"})", false, false},
    {"federal", R"({"a":1,"a":2})", R"({"id":"x","id":"y"})", false, true},
    {"nested", R"({"o":{"p":{"a":1,"a":2}}})", R"({"id":{"z":1,"z":2},"id":"y"})", true, false},
    {"nested federal", R"({"o":{"p":{"a":1,"a":2}}})", R"({"id":"x","id":"y"})", true, true},
    {"wide",
     R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,)"
     R"("k10":0,"k11":1,"k12":2,"k13":3,"k14":4,"k15":5,"k16":6,"k0":7})",
     R"({"id":"x","id":"y"})", false, true},
};

std::string text_of(const Shape& shape, int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list.append(i ? "," : "").append(shape.item);
  std::string before;
  for (int i = 0; i < count; ++i) before.append(i ? "," : "").append(shape.before);
  const std::string items = "[" + list + "]";
  return R"({"before":[)" + before + "]," +
         (shape.nested ? R"("inner":{"items":)" + items + "}" : R"("items":)" + items) +
         R"(,"after":{"c":1,"c":2}})";
}

std::uint64_t work_for(const Shape& shape, int count) {
  const std::string text = text_of(shape, count);
  CountingVisitor visitor;
  std::uint64_t visited = 0;
  ParseOptions options;
  options.read_set = &ROOT;
  options.member_texts = shape.visit ? &visitor : nullptr;
  options.entries_visited = &visited;
  EXPECT_TRUE(parse_json(text, options).document);
  return visited;
}

TEST(ReaderWork, GrowsLinearlyWithRepeatedKeysBeforeAndInACollectedList) {
  for (const Shape& shape : SHAPES) {
    SCOPED_TRACE(shape.name);
    const std::uint64_t small = work_for(shape, 500);
    const std::uint64_t large = work_for(shape, 4000);
    // Eight times the items, so at most a little over eight times the work (a product would
    // be 64 times); and at most two entries a byte of the text.
    EXPECT_LE(large, 9 * small + 100);
    EXPECT_LE(large, 2 * text_of(shape, 4000).size());
  }
}

}  // namespace
}  // namespace k4z::json
