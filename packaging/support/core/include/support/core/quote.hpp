#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// The most of a value from outside that a message quotes, in bytes of its escaped form.
inline constexpr std::size_t kShownValueBytes = 200;

// The quoted (diagnostic) form of a text: in double quotes, with tab, CR, LF, NUL, quote and
// backslash escaped, characters that do not print shown as \u{hex} (every terminal
// control among them, is_terminal_control), and bytes that are not part of valid UTF-8
// shown as \xHH (this is how a file-system path is quoted). Every caller quotes a value in
// a message, so a text whose escaped form is longer than `limit` bytes is cut there,
// between two characters, and "..." follows the closing quote: a huge value gives a
// message of a few hundred bytes, its quotes still paired.
std::string quote_text(std::string_view text, std::size_t limit = kShownValueBytes);

// The limit of quote_text that cuts nothing: for a message quoted whole in a debug form,
// whose values were cut where it quoted them, and whose last line may be the one that says
// what failed.
inline constexpr std::size_t kWholeText = static_cast<std::size_t>(-1);

// The quoted form of one character: in single quotes, with the single quote escaped instead.
std::string quote_char(char32_t c);

// Whether a character prints as itself in a quoted form: never a terminal control.
bool is_printable_char(char32_t c);

// A text from outside (a package's path, a file name in a payload or a bundle tree, a text
// shown whole) as it may go to a terminal: every terminal control (is_terminal_control:
// the C0 and C1 controls, DEL and the bidirectional controls) escaped in the form GNU tar
// lists names in, \a \b \t \n \v \f \r for those that have a letter and three octal
// digits per byte for the others (ESC reads \033, U+202E \342\200\256), and bytes that are
// not UTF-8 in octal as well. GNU tar escapes the bidirectional controls so only in the C
// locale; in a UTF-8 one it lets them through. Every other character stands as it is, the
// backslash too (GNU tar doubles it), so a name without terminal controls prints
// unchanged. The ASCII control characters in `kept` stay as they are: a line feed in a
// text shown whole.
std::string escape_control_chars(std::string_view text, std::string_view kept = {});

// A value from outside (a name, a version, an id, a URL, a line of an index) as a message
// or a result line quotes it: escaped as escape_control_chars does, and when the escaped
// form is longer than `limit` bytes, only its first characters up to that many bytes,
// followed by "...", so that a huge value gives a message of a few hundred bytes. No
// escape and no UTF-8 sequence is split by the cut.
std::string shown_value(std::string_view text, std::size_t limit = kShownValueBytes);

}  // namespace vesk
