// The manifest's own text grammars on arbitrary input: splash segments, service values,
// runtime references and provider texts. What parses must write back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "package_format/manifest/service_req.hpp"
#include "package_format/manifest/splash_segment.hpp"
#include "package_format/manifest/validate.hpp"

namespace {

void check_splash(std::string_view text) {
  auto segment = vesk::parse_splash_segment(text);
  // Failures still build their message, so the message code runs on every refused input too.
  if (!segment) {
    (void)segment.error().message();
    return;
  }
  // A parsed range must keep its end at or above its start; abort makes the fuzzer report any
  // input where it does not.
  if (segment->byte_range && segment->byte_range->second < segment->byte_range->first) abort();
  // Round trip through the encoder's hex form, e.g. "a[10:0x20]" is written "a[0xa:0x20]" and must
  // read back as the same segment.
  if (vesk::parse_splash_segment(vesk::splash_segment_text(*segment)) != segment) abort();
}

void check_service(std::string_view text) {
  auto service = vesk::parse_service_req(text);
  if (!service) {
    (void)service.error().message();
    return;
  }
  // The value is rebuilt with its version always explicit, so a bare severity such as "optional"
  // comes back with "@" and its parsed version appended, and must read equal.
  auto written =
      std::string(vesk::text_form(service->requirement)) + "@" + std::to_string(service->version);
  if (vesk::parse_service_req(written) != service) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_splash(text);
  check_service(text);
  // These validators only run on the input; their results are not compared with anything.
  if (auto runtime = vesk::check_runtime_ref(text); !runtime) (void)runtime.error().message();
  (void)vesk::check_mime_type(text);
  (void)vesk::check_uri_scheme(text);
  (void)vesk::has_bad_ext_char(text);
  return 0;
}
