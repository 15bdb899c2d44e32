#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace vesk {

// Follows the response heads of one HTTP exchange, line by line as libcurl hands them
// over, and says when the answer is decided: when the head of the final response has
// ended with its blank line. That head alone is judged, as soon as it is whole; a head
// still open when the connection ends answered nothing.
//
// Not final: an interim head (1xx other than 101, after which the connection speaks
// another protocol and no other head comes) and a redirect's head (3xx with a Location),
// which libcurl follows or fails on by itself.
//
// Each head it waits for must end within `limit`, counted from the request sent whole or
// the answer's first byte, whichever comes first, and after a redirect from the end of the
// redirect's head: its body, the next request and the next head fit in the limit together.
// Bytes that keep coming buy no time; interim heads restart nothing.
class ResponseHead {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ResponseHead(std::chrono::milliseconds limit) : limit_(limit) {}

  // One header line, its line end included. True once it ended the final head.
  bool on_line(std::string_view line);
  // The request has gone out whole.
  void request_sent();
  // False once the head waited for has taken longer than the limit.
  bool in_time();

  // The final head's status code, once that head has ended.
  std::optional<long> final_status() const { return final_status_; }
  bool late() const { return late_; }
  std::chrono::milliseconds limit() const { return limit_; }

 private:
  void start_clock();

  std::chrono::milliseconds limit_;
  std::optional<Clock::time_point> waiting_since_;
  bool in_head_ = false;
  long status_ = 0;
  bool location_ = false;
  std::optional<long> final_status_;
  bool late_ = false;
};

}  // namespace vesk
