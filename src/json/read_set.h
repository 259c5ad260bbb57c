// What a parse builds of a document (the read set), and what it tells of the strings it reads as
// it goes (the member visitor). Included by json/json.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace k4z::json {

struct ReadMember;

// The parts of a document that its reader will look at, so that the rest, validated as fully as
// ever, is kept as one null stand-in node per value instead of a subtree. A value described by
// a set is built as follows: an object keeps every member's key, and builds the values of the
// members `members` names (each by its own set, or whole when that is null); an array builds its
// first `leading_elements` elements by `elements` (whole when null); a scalar is built as it is.
// Everything else becomes a stand-in.
struct ReadSet {
  std::span<const ReadMember> members;
  std::uint32_t leading_elements = 0;
  const ReadSet* elements = nullptr;
  // An array whose elements are not built at all: for each, only the string of its member with
  // this key is kept (see JsonValue::collected()). Empty: the elements are built as above.
  std::string_view collected_member = {};
};

struct ReadMember {
  std::string_view key;
  const ReadSet* set;  // Null: the whole value.
};

// One step from the root towards a value: a member's key or an element's index.
struct PathStep {
  std::string_view key;   // A member's key; empty for an element.
  std::size_t index = 0;  // An element's index.
  bool is_element = false;
  // A member's position among its object's members in the order of the text, each repetition
  // of a key counted.
  std::uint32_t member = 0;
  // Which container the step is taken in: a number no other container of the parse is given.
  std::uint64_t container = 0;
  // A member's: where its key's opening quote stands in PathSource::text(), whichever
  // occurrence of a repeated key this is and however it is spelt.
  std::uint64_t key_at = 0;
};

// The steps to the value being read, from the root's container down.
class PathSource {
 public:
  virtual std::size_t depth() const = 0;
  virtual PathStep step(std::size_t level) const = 0;  // level < depth(); 0 is the root's.
  // The whole text being parsed.
  virtual std::string_view text() const = 0;
  // Asked while a visitor is told of a string whose path it will keep something of: from then
  // on it is told of the repeated keys of every object on the way, as they come, and at once of
  // the repetition of each member on the way whose object it had not asked this of before.
  virtual void watch_repeats() const = 0;
  std::vector<PathStep> steps() const {
    std::vector<PathStep> all;
    all.reserve(depth());
    for (std::size_t level = 0; level < depth(); ++level) all.push_back(step(level));
    return all;
  }

 protected:
  ~PathSource() = default;
};

// Told, while a text is parsed, of every string that is the value of an object's member under a
// key it wants, anywhere in the document, built or not, in the order of the text. A view the
// visitor is given (a key, a text) that lies within PathSource::text() lasts as long as that
// text; any other lasts until the call returns. Where an object repeats a key, the order of the
// text differs from the tree's (a repeated key keeps its first position and its last value):
// the visitor is told of the repetitions in every object on the way to a string it has asked
// this of (PathSource::watch_repeats()), as they come, so that it can put what it heard in the
// tree's order. An object it has asked nothing of costs it nothing: its keys are not looked up.
class MemberTextVisitor {
 public:
  // Whether visit() wants the strings of members with this key; it is told of no others.
  virtual bool wants(std::string_view key) const = 0;
  virtual void visit(std::string_view key, std::string_view text, const PathSource& path) = 0;
  // The member just keyed, the path's last step, repeats the key of earlier members of its
  // object (PathStep::member): `first` is where the key first stood and `previous` where it
  // stood last before. Told once for each repetition, as its key is read, before its value; or,
  // in an object not watched before, when it becomes watched.
  virtual void key_repeats(const PathSource& path, std::uint32_t first, std::uint32_t previous) = 0;

 protected:
  ~MemberTextVisitor() = default;
};

}  // namespace k4z::json
