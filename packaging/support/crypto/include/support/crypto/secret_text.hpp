#pragma once

#include <cstddef>
#include <string>

namespace vesk {

// Overwrites `size` bytes at `data` with zeros in a way the compiler cannot drop.
void wipe(void* data, std::size_t size);

// Holds a secret's text form and wipes it when done, so it lingers in no freed memory.
class SecretText {
 public:
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(text_.data(), text_.size()); }

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace vesk
