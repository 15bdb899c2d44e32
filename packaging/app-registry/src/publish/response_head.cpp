#include "response_head.hpp"

#include "support/core/ascii_case.hpp"

namespace vesk {
namespace {

std::string_view trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// A Location header with a value: the one libcurl follows a redirect to.
bool names_location(std::string_view line) {
  constexpr std::string_view kName = "location:";
  if (!equal_ignoring_ascii_case(line.substr(0, kName.size()), kName)) return false;
  return !trimmed(line.substr(kName.size())).empty();
}

// Whether libcurl reads the status code of `line` rather than assuming one: its own
// reading wants the protocol name as HTTP spells it, after any leading blanks.
bool parsed_by_client(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line.starts_with("HTTP/") || line.starts_with("HTTP ");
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
  if (!in_head_) {
    // The status line, which libcurl has parsed for itself.
    in_head_ = true;
    location_ = false;
    status_line_ = trimmed(line);
    return false;
  }
  if (!trimmed(line).empty()) {
    if (names_location(line)) location_ = true;
    return false;
  }
  in_head_ = false;
  return true;
}

bool ResponseHead::ended(long status) {
  if (!parsed_by_client(status_line_)) {
    unparsed_status_line_ = status_line_;
    return true;
  }
  if (interim(status)) return false;
  if (redirect(status) && location_) {
    waiting_since_ = Clock::now();
    return false;
  }
  final_status_ = status;
  return true;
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
