// Ticket texts come from index files that anyone may have written: reading one
// must never crash, and what it accepts must write back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app_registry/fetch_ticket.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  for (const std::string& text : {input, "blob" + input}) {
    auto ticket = vesk::parse_fetch_ticket(text);
    if (!ticket) continue;
    if (vesk::fetch_ticket_text(*ticket) != text) std::abort();
  }
  return 0;
}
