#include "response_head.hpp"

#include <cctype>

#include "support/core/ascii_case.hpp"

namespace vesk {
namespace {

std::string_view trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The code of a status line as libcurl passes it on ("HTTP/1.1 201 Created",
// "HTTP/2 404"); 0 when there is none.
long status_code(std::string_view line) {
  auto space = line.find(' ');
  if (!line.starts_with("HTTP/") || space == std::string_view::npos) return 0;
  std::string_view rest = trimmed(line.substr(space));
  long code = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i >= rest.size() || !std::isdigit(static_cast<unsigned char>(rest[i]))) return 0;
    code = code * 10 + (rest[i] - '0');
  }
  return code;
}

// A Location header with a value: the one libcurl follows a redirect to.
bool names_location(std::string_view line) {
  constexpr std::string_view kName = "location:";
  if (!equal_ignoring_ascii_case(line.substr(0, kName.size()), kName)) return false;
  return !trimmed(line.substr(kName.size())).empty();
}

bool interim(long status) {
  return status >= 100 && status <= 199 && status != 101;
}

}  // namespace

bool ResponseHead::on_line(std::string_view line) {
  start_clock();
  if (!in_head_) {
    in_head_ = true;
    status_ = status_code(line);
    location_ = false;
    return false;
  }
  if (!trimmed(line).empty()) {
    if (status_ >= 300 && status_ <= 399 && names_location(line)) location_ = true;
    return false;
  }
  in_head_ = false;
  if (interim(status_)) return false;
  if (location_) {
    waiting_since_ = Clock::now();
    return false;
  }
  final_status_ = status_;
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
