#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Follows the response heads of one HTTP exchange, hop after hop of its redirects, line by
// line as libcurl hands them over, and says when a head has ended with its blank line. The code
// that decides is the one libcurl parsed from the head (CURLINFO_RESPONSE_CODE), which the caller
// hands over once the head has ended, so that the status libcurl acted on and the status judged are
// one; and it must be the code of the head's status line read in its exact form: "HTTP/",
// a digit, '.' and a digit (or the bare "2" or "3" of the later versions), a space, three
// digits, then the line's end or a space and the reason. libcurl takes a line it cannot
// parse for "HTTP/1.0 200", whatever code follows, so that "HTTP/x.y 500" would pass for a
// success: a head whose line is not in that form, or whose code libcurl read otherwise,
// ends the exchange undecided. The head of the final response alone is judged, as soon as
// it is whole; a head still open when the connection ends answered nothing.
//
// Not final: an interim head (1xx other than 101, after which the connection speaks
// another protocol and no other head comes) and a redirect's head (3xx with a Location
// that is not blank), whose body is read and dropped before the caller follows it.
//
// Each hop's answer is its own. A head ends at its blank line, and the lines libcurl hands
// over after the head of a redirect (the trailer of a chunked body) are no status line of
// anything: they are passed over until the caller follows, and the next hop begins with a
// head of its own.
//
// Each head it waits for must end within `limit`, counted from the request sent whole or
// the answer's first byte, whichever comes first, and after a redirect from the end of the
// redirect's head: its body, the next request and the next head fit in the limit together.
// Bytes that keep coming buy no time; interim heads restart nothing.
class ResponseHead {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ResponseHead(std::chrono::milliseconds limit) : limit_(limit) {}

  // One header line, its line end included. True when it is the blank line that ends a
  // head: the caller then tells `ended` the status of that head.
  bool on_line(std::string_view line);
  // The head that has just ended had the status code `status`, as the HTTP client parsed
  // it. True when that head decides: it was the final one, or its status line is not one
  // to judge by.
  bool ended(long status);
  // The redirect that the caller follows now: the next line is the status line of the next
  // hop's head. The clock goes on.
  void follow();
  // The request has gone out whole.
  void request_sent();
  // False once the head waited for has taken longer than the limit.
  bool in_time();

  // The final head's status code, once that head has ended.
  std::optional<long> final_status() const { return final_status_; }
  // The status line of a head that ended the exchange undecided, as it came but for its
  // line end.
  const std::optional<std::string>& malformed_status_line() const { return malformed_status_line_; }
  // The status of the redirect's head that has ended, once it has, until it is followed:
  // the body that comes meanwhile is the redirect's own.
  std::optional<long> redirect_status() const { return redirect_status_; }
  // The Location that libcurl follows, the first of the redirect's head that is not blank,
  // without the blanks around it.
  const std::string& location() const { return location_; }
  bool late() const { return late_; }
  std::chrono::milliseconds limit() const { return limit_; }

 private:
  void start_clock();

  std::chrono::milliseconds limit_;
  std::optional<Clock::time_point> waiting_since_;
  // Where the next line belongs: the status line of a head, a field of it, or nothing the
  // exchange judges (after a redirect's head, until it is followed).
  enum class Next { StatusLine, Field, Nothing };
  Next next_ = Next::StatusLine;
  std::string location_;
  std::string status_line_;
  std::optional<long> status_line_code_;
  std::optional<long> final_status_;
  std::optional<long> redirect_status_;
  std::optional<std::string> malformed_status_line_;
  bool late_ = false;
};

}  // namespace vesk
