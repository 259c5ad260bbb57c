// Where a rendering writes its text: pieces gathered in a small buffer and handed on whenever it
// fills, so that a rendering of any length needs no more memory than the buffer. A note may carry
// a bundle text of hundreds of megabytes, and escaping can make it longer still.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace k4z::render {

class TextSink {
 public:
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  void put(std::string_view text) {
    if (text.size() <= buffer_.size() - used_) {
      if (!text.empty()) std::memcpy(buffer_.data() + used_, text.data(), text.size());
      used_ += text.size();
    } else {
      put_beyond_room(text);
    }
  }
  void put(char c) {
    if (used_ == buffer_.size())
      put_beyond_room(std::string_view(&c, 1));
    else
      buffer_[used_++] = c;
  }
  // Hands on what the buffer holds.
  void flush();
  // Whether a piece could not be handed on. The sink then takes nothing more, so a rendering
  // may stop at once or write on into nothing.
  bool failed() const { return failed_; }

 protected:
  // Pieces gather in `buffer`, which must outlive the sink.
  explicit TextSink(std::span<char> buffer) : buffer_(buffer) {}
  ~TextSink() = default;
  // Takes all of `bytes`, or returns false.
  virtual bool take(std::string_view bytes) = 0;

 private:
  void put_beyond_room(std::string_view text);

  std::span<char> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

// Appends the rendering to a string, for the callers that want the whole text.
class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& out) : TextSink(buffer_), out_(out) {}

 private:
  bool take(std::string_view bytes) override {
    out_.append(bytes);
    return true;
  }

  char buffer_[4096];
  std::string& out_;
};

}  // namespace k4z::render
