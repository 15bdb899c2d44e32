#pragma once

#include <string_view>

namespace vesk {

// Whether a bundle path breaks the rules of a listed payload path: empty, the manifest's
// own name, a backslash, or an empty, "." or ".." component.
bool breaks_payload_path_rules(std::string_view path);

// Whether a text holds a control character (U+0000 to U+001F, U+007F to U+009F). The
// root hash listing separates path and hash by a tab and entries by a line feed, so a
// path holding either could make two different file lists hash alike.
bool has_control_character(std::string_view text);

}  // namespace vesk
