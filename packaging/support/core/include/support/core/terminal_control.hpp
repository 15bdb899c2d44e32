#pragma once

namespace vesk {

// The one rule for what may reach a terminal from outside. Every escape of a text that is
// printed (escape_control_chars, shown_value, quote_text, the JSON writer) shows the
// characters named here escaped, each in its own form; everything else is the escape's own
// choice.

// The control characters: C0 (U+0000 to U+001F), DEL (U+007F) and C1 (U+0080 to U+009F,
// among them CSI, U+009B, which starts a terminal's escape sequence as ESC [ does).
constexpr bool is_control_char(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The bidirectional controls, which reorder the text around them on a terminal that
// follows them, so that a name reads as another: the Arabic letter mark (U+061C), the
// left-to-right and right-to-left marks (U+200E, U+200F), the embeddings and overrides
// (U+202A to U+202E) and the isolates (U+2066 to U+2069).
constexpr bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Whether a character can change what a terminal shows, other than by showing itself:
// a control character or a bidirectional control.
constexpr bool is_terminal_control(char32_t c) {
  return is_control_char(c) || is_bidi_control(c);
}

}  // namespace vesk
