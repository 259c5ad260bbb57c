#include "render/sink.h"

namespace k4z::render {

void TextSink::flush() {
  if (failed_ || used_ == 0) return;
  failed_ = !take(std::string_view(buffer_.data(), used_));
  used_ = 0;
}

void TextSink::put_beyond_room(std::string_view text) {
  flush();
  if (failed_) {
    // Nothing more is taken: the buffer stays full, so that every later piece comes here.
    used_ = buffer_.size();
    return;
  }
  // A piece as long as the buffer goes on whole, without a copy; a shorter one starts it again.
  if (text.size() >= buffer_.size()) {
    failed_ = !take(text);
    if (failed_) used_ = buffer_.size();
    return;
  }
  std::memcpy(buffer_.data(), text.data(), text.size());
  used_ = text.size();
}

}  // namespace k4z::render
