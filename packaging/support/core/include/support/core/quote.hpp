#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The quoted (diagnostic) form of a text: in double quotes, with tab, CR, LF, NUL, quote and
// backslash escaped, characters that do not print shown as \u{hex}, and bytes that are not
// part of valid UTF-8 shown as \xHH (this is how a file-system path is quoted).
std::string quote_text(std::string_view text);

// The quoted form of one character: in single quotes, with the single quote escaped instead.
std::string quote_char(char32_t c);

// Whether a character prints as itself in a quoted form.
bool is_printable_char(char32_t c);

}  // namespace vesk
