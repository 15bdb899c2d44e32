/*
 * Pins the exact text that error_report builds: an "Error: " line, then after a blank line a
 * "Caused by:" list. A single cause is indented four spaces with no number. Several causes are
 * numbered from 0 and right-aligned in five columns, with their further lines lined up under the
 * text.
 */
#include "support/core/error_report.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace vesk {
namespace {

struct ReportCase {
  const char* name;
  Error error;
  std::string report;
};

TEST(ErrorReport, Layouts) {
  // The system-error line is built from os_error_text, so the test does not fix the system's
  // wording.
  const std::string enoent = os_error_text(ENOENT);
  const ReportCase cases[] = {
      {"plain", Error("signed-root blob missing"), "Error: signed-root blob missing\n"},
      {"one system-error cause", os_error("stat missing.zpak", ENOENT),
       "Error: stat missing.zpak\n\nCaused by:\n    " + enoent + "\n"},
      {"two causes numbered from 0", Error("outer", {"middle", "inner"}),
       "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n"},
      {"numbers right-aligned in five columns",
       Error("outer", {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"}),
       "Error: outer\n\nCaused by:\n    0: c0\n    1: c1\n    2: c2\n    3: c3\n    4: c4\n"
       "    5: c5\n    6: c6\n    7: c7\n    8: c8\n    9: c9\n   10: c10\n"},
      {"multi-line single cause", Error("outer", {"one\ntwo\nthree"}),
       "Error: outer\n\nCaused by:\n    one\n    two\n    three\n"},
      {"multi-line numbered cause", Error("outer", {"one\ntwo\nthree", "last"}),
       "Error: outer\n\nCaused by:\n    0: one\n       two\n       three\n    1: last\n"},
      {"indent before empty lines and after a final line feed", Error("outer", {"a\n\nb\n"}),
       "Error: outer\n\nCaused by:\n    a\n    \n    b\n    \n"},
      {"multi-line message stays flush left",
       Error("pack failed: manifest validation: first\nsecond line.\nthird line."),
       "Error: pack failed: manifest validation: first\nsecond line.\nthird line.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_report(c.error), c.report) << c.name;
}

TEST(ErrorReport, ContextChainsListOutermostCauseFirst) {
  // Each context call wraps the error in a new message, so the last one added heads the report and
  // the OS error text ends the list.
  Error error = os_error("open a", ENOENT).context("read identity a").context("publish");
  EXPECT_EQ(error_report(error),
            "Error: publish\n\nCaused by:\n    0: read identity a\n"
            "    1: open a\n    2: " +
                os_error_text(ENOENT) + "\n");
}

}  // namespace
}  // namespace vesk
