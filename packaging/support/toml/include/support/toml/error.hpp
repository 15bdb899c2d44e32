#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::toml {

// A failure to read a TOML document or map it onto a record, with the place it
// points at in the document text.
struct TomlError {
  std::string message;
  std::optional<std::string> raw;  // the whole document text, byte-order mark included
  std::vector<std::string> keys;   // key path of the failure, outermost first
  std::optional<std::pair<std::size_t, std::size_t>> span;  // byte offsets into raw, end exclusive

  // The printed form: the positioned five-line report when span and raw are known,
  // else the message (and an "in `a.b`" line when keys are known). Ends with a line feed.
  // The document comes from outside: a source line longer than 200 bytes shows only the
  // 200 around the place, "..." marking each cut, and control characters in what is shown
  // (but the tab) are escaped, the caret still under the place.
  std::string text() const;

  // The single-line diagnostic form: TomlError { message: "...", raw: ..., keys: [...], span: ... }
  std::string debug() const;

  friend bool operator==(const TomlError&, const TomlError&) = default;
};

}  // namespace vesk::toml
