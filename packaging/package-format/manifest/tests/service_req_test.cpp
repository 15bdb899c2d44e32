/*
 * Checks parse_service_req, which reads a "severity[@version]" string into a ServiceReq whose
 * protocol is left empty, and the message and debug text of each refusal.
 */
#include "package_format/manifest/service_req.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

struct ServiceCase {
  std::string value;
  ServiceRequirement requirement;
  std::uint32_t version;
};

// Without "@" the version is 1; a version may carry one leading plus and leading zeros, and every
// value from 0 to 4294967295, the full uint32 range, is accepted.
TEST(ServiceReq, ReadsSeverityAndVersion) {
  const ServiceCase cases[] = {
      {"required", ServiceRequirement::Required, 1},
      {"optional@0", ServiceRequirement::Optional, 0},
      {"required@+7", ServiceRequirement::Required, 7},
      {"required@007", ServiceRequirement::Required, 7},
      {"optional@4294967295", ServiceRequirement::Optional, 4294967295u},
  };
  for (const auto& c : cases) {
    auto r = parse_service_req(c.value);
    ASSERT_TRUE(r.has_value()) << c.value;
    EXPECT_EQ(*r, (ServiceReq{"", c.requirement, c.version})) << c.value;
  }
}

struct ServiceFailure {
  std::string value;
  std::string message;
  std::string debug;
};

// Every version failure is BadVersion carrying the whole input: one past the uint32 maximum,
// nothing or only a sign after "@", a minus, a space, a second "@" or a doubled plus. The severity
// must be exactly "required" or "optional" with no trimming or case folding, and UnknownSeverity
// carries only the text before "@", which is empty for "@1". The last case shows quotes,
// backslashes and newlines escaped in both message and debug text.
TEST(ServiceReq, RefusalsNameTheirText) {
  const ServiceFailure cases[] = {
      {"required@4294967296", R"(bad version in "required@4294967296", expected integer after `@`)",
       R"(BadVersion("required@4294967296"))"},
      {"required@", R"(bad version in "required@", expected integer after `@`)",
       R"(BadVersion("required@"))"},
      {"required@+", R"(bad version in "required@+", expected integer after `@`)",
       R"(BadVersion("required@+"))"},
      {"required@-1", R"(bad version in "required@-1", expected integer after `@`)",
       R"(BadVersion("required@-1"))"},
      {"required@ 1", R"(bad version in "required@ 1", expected integer after `@`)",
       R"(BadVersion("required@ 1"))"},
      {"required@1@2", R"(bad version in "required@1@2", expected integer after `@`)",
       R"(BadVersion("required@1@2"))"},
      {"required@++1", R"(bad version in "required@++1", expected integer after `@`)",
       R"(BadVersion("required@++1"))"},
      // The version is judged before the severity.
      {"maybe@x", R"(bad version in "maybe@x", expected integer after `@`)",
       R"(BadVersion("maybe@x"))"},
      {"maybe@3", R"(unknown severity "maybe" (expected `required` or `optional`))",
       R"(UnknownSeverity("maybe"))"},
      {"Required", R"(unknown severity "Required" (expected `required` or `optional`))",
       R"(UnknownSeverity("Required"))"},
      {"required ", R"(unknown severity "required " (expected `required` or `optional`))",
       R"(UnknownSeverity("required "))"},
      {"@1", R"(unknown severity "" (expected `required` or `optional`))",
       R"(UnknownSeverity(""))"},
      {"", R"(unknown severity "" (expected `required` or `optional`))", R"(UnknownSeverity(""))"},
      {"a\"b\\c\n@x", R"(bad version in "a\"b\\c\n@x", expected integer after `@`)",
       R"(BadVersion("a\"b\\c\n@x"))"},
  };
  for (const auto& c : cases) {
    auto r = parse_service_req(c.value);
    ASSERT_FALSE(r.has_value()) << c.value;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().debug(), c.debug);
  }
}

}  // namespace
}  // namespace vesk
