#include "driver/input_text.h"

#include <sys/mman.h>

namespace k4z {

InputText::~InputText() {
  if (mapped_ != nullptr) munmap(const_cast<void*>(mapped_), mapped_size_);
}

}  // namespace k4z
