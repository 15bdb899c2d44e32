#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace vesk {

// Where a command prints its results or progress lines. `main` hands the commands
// writers on the standard streams; tests hand them a StringWriter.
class Writer {
 public:
  virtual ~Writer() = default;

  virtual void write(std::string_view text) = 0;

  template <class... Args>
  void print(fmt::format_string<Args...> format, Args&&... args) {
    write(fmt::format(format, std::forward<Args>(args)...));
  }

  // The text followed by a line feed, in one write.
  void line(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    out += text;
    out += '\n';
    write(out);
  }
};

// Collects everything written, for tests.
class StringWriter final : public Writer {
 public:
  void write(std::string_view text) override { text_ += text; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace vesk
