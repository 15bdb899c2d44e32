#pragma once

#include <string>

#include "support/core/error.hpp"

namespace vesk {

// The text in which an error reaches the user: "Error: " and the message as it is, then,
// when there are causes, a blank line, "Caused by:" and one indented entry per cause
// (numbered from 0 when there are two or more). Ends with a line feed.
std::string error_report(const Error& error);

}  // namespace vesk
