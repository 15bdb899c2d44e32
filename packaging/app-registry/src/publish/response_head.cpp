#include "response_head.hpp"

#include <algorithm>

#include "support/core/ascii_case.hpp"

namespace vesk {
namespace {

// The blanks that libcurl trims off a header value: those of isspace in the C locale.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The value of a Location header without the blanks around it, as libcurl reads a
// redirect's target from it; empty for any other line. A value of blanks alone, of
// whatever kind, it takes for none.
std::string_view location_of(std::string_view line) {
  constexpr std::string_view kName = "location:";
  if (!equal_ignoring_ascii_case(line.substr(0, kName.size()), kName)) return {};
  std::string_view value = line.substr(kName.size());
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  return value;
}

// The status code of a status line in its exact form (ResponseHead), none for any other.
std::optional<long> status_code_of(std::string_view line) {
  constexpr std::string_view kName = "HTTP/";
  if (!line.starts_with(kName)) return std::nullopt;
  line.remove_prefix(kName.size());
  if (line.size() >= 3 && is_digit(line[0]) && line[1] == '.' && is_digit(line[2])) {
    line.remove_prefix(3);
  } else if (line.starts_with('2') || line.starts_with('3')) {
    line.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  if (line.size() < 4 || line[0] != ' ' || !std::ranges::all_of(line.substr(1, 3), is_digit))
    return std::nullopt;
  if (line.size() > 4 && line[4] != ' ') return std::nullopt;
  return (line[1] - '0') * 100 + (line[2] - '0') * 10 + (line[3] - '0');
}

bool interim(long status) {
  return status >= 100 && status <= 199 && status != 101;
}

bool redirect(long status) {
  return status >= 300 && status <= 399;
}

}  // namespace

bool ResponseHead::on_line(std::string_view line) {
  start_clock();
  switch (next_) {
    case Next::Nothing:
      return false;
    case Next::StatusLine:
      // The status line, which libcurl has parsed for itself.
      next_ = Next::Field;
      location_.clear();
      status_line_ = without_line_end(line);
      status_line_code_ = status_code_of(status_line_);
      return false;
    case Next::Field:
      break;
  }
  // libcurl ends a head at a line that begins with its line end.
  if (!line.starts_with('\r') && !line.starts_with('\n')) {
    if (location_.empty()) location_ = location_of(line);
    return false;
  }
  next_ = Next::StatusLine;
  return true;
}

bool ResponseHead::ended(long status) {
  if (status_line_code_ != status) {
    malformed_status_line_ = status_line_;
    return true;
  }
  if (interim(status)) return false;
  if (redirect(status) && !location_.empty()) {
    redirect_status_ = status;
    next_ = Next::Nothing;
    waiting_since_ = Clock::now();
    return false;
  }
  final_status_ = status;
  return true;
}

void ResponseHead::follow() {
  redirect_status_.reset();
  next_ = Next::StatusLine;
}

void ResponseHead::request_sent() {
  start_clock();
}

bool ResponseHead::in_time() {
  if (final_status_ || !waiting_since_) return true;
  late_ = Clock::now() - *waiting_since_ >= limit_;
  return !late_;
}

void ResponseHead::start_clock() {
  if (!waiting_since_) waiting_since_ = Clock::now();
}

}  // namespace vesk
