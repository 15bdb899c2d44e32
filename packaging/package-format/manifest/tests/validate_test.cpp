/*
 * Checks validate_manifest and the helper checks it relies on for runtime references, file
 * extensions, MIME types and URI schemes. Each refusal starts from a fixture that passes, applies
 * one change through `changed`, and compares the single message returned. A combined test fixes
 * the problems one at a time to pin the order in which checks run and to show that only the first
 * failure is reported. Payload paths are passed separately because a format provider must ship a
 * component file among them.
 */
#include "package_format/manifest/validate.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "package_format/testing/manifest_fixtures.hpp"

namespace vesk {
namespace {

using Change = std::function<void(Manifest&)>;
using Paths = std::vector<std::string>;

// Folds the validator's result into nullopt on success or the error's message, so both outcomes
// compare with one EXPECT_EQ.
std::optional<std::string> failure(const Manifest& m, const Paths& paths = {}) {
  auto r = validate_manifest(m, paths);
  if (r) return std::nullopt;
  return r.error().message();
}

// Takes the manifest by value, so the fixture passed in is left as it was and each case mutates
// its own copy.
Manifest changed(Manifest m, const Change& change) {
  change(m);
  return m;
}

// A minimal service turned into a format provider with one MIME type; it passes only when the
// payload paths include the component file.
Manifest format_provider() {
  auto m = fixtures::minimal_manifest();
  m.package.kind = PackageKind::FormatProvider;
  m.providers.mime = {"text/x-example"};
  return m;
}

// The component may sit at any depth, but the refusal cases show that the last path segment must
// equal "component.wasm" exactly: no other case, no suffix after it, no prefix before it.
TEST(ManifestValidate, AcceptsCompleteManifests) {
  EXPECT_EQ(failure(fixtures::full_manifest()), std::nullopt);
  EXPECT_EQ(failure(fixtures::minimal_manifest()), std::nullopt);
  EXPECT_EQ(failure(format_provider(), {"a.txt", "component.wasm"}), std::nullopt);
  EXPECT_EQ(failure(format_provider(), {"lib/deep/component.wasm"}), std::nullopt);
}

// Only the first write entry appears, with its quotes escaped, and the read entry set alongside it
// is not mentioned because the write check comes first.
const std::string kFsWrite =
    "package `org.example.full` declares `sandbox.fs.write = [\"/home/\\\"x\\\"\"]`, and an app "
    "does not choose where it writes.\n"
    "  The launcher gives every app one directory \xE2\x80\x94 per room, per package \xE2\x80\x94 "
    "and points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_STATE_HOME and XDG_CACHE_HOME inside "
    "it. Remove the `[sandbox.fs]` block; anything the app writes under those paths already "
    "lands there.\n"
    "  Access to a path outside it is a capability the user grants at runtime, not a line in a "
    "manifest.";

// The read refusal applies to the minimal service as well, not only to apps, and again names only
// the first entry.
const std::string kFsRead =
    "package `org.example.min` declares `sandbox.fs.read = [\"/etc\"]`, and an app does not "
    "choose what it reads.\n"
    "  Every app gets the same system read profile (loader and C library, fonts, GPU loader "
    "manifests, CA bundle, timezone data). Remove the `[sandbox.fs]` block.\n"
    "  Anything the profile does not cover \xE2\x80\x94 a user's documents, /usr/bin, "
    "/var/workspace, a device node \xE2\x80\x94 is a capability the user grants at runtime, not "
    "a line in a manifest.";

struct ValidationCase {
  std::string name;
  Manifest manifest;
  Paths paths;
  std::string message;
};

// Each check's refusal, starting from a manifest that passes every check.
std::vector<ValidationCase> refusals() {
  using F = ContinuityFacet;
  // full is an app with entrypoint, accessibility and providers set; service is the minimal
  // service; both pass before any change.
  const auto full = fixtures::full_manifest();
  const auto service = fixtures::minimal_manifest();
  auto on_full = [&](Change c) { return changed(full, c); };
  auto on_service = [&](Change c) { return changed(service, c); };
  // Cases follow the validator's order. The identity must be "ed25519:" followed by hex for 32
  // bytes, and the signature must be hex for 64 bytes, so 126 digits decode to 63 bytes and are
  // refused.
  return {
      {"fs write, first entry shown",
       on_full([](Manifest& m) {
         m.sandbox.fs.write = {"/home/\"x\"", "/tmp"};
         m.sandbox.fs.read = {"/etc"};
       }),
       {},
       kFsWrite},
      {"fs read of a service",
       on_service([](Manifest& m) {
         m.sandbox.fs.read = {"/etc", "/x"};
       }),
       {},
       kFsRead},
      {"repeated semantic",
       on_full([](Manifest& m) {
         // A repeated facet is refused by name, here the Semantic listed twice.
         m.continuity.required = {F::Semantic, F::Presentation, F::Semantic};
       }),
       {},
       "continuity.required repeats facet Semantic"},
      {"repeated presentation of a service",
       on_service([](Manifest& m) {
         m.continuity.required = {F::Presentation, F::Presentation};
       }),
       {},
       "continuity.required repeats facet Presentation"},
      {"semantic alone",
       on_full([](Manifest& m) { m.continuity.required = {F::Semantic}; }),
       {},
       "continuity.required semantic state also requires presentation state"},
      {"semantic without schema",
       on_full([](Manifest& m) { m.continuity.semantic_schema.reset(); }),
       {},
       "continuity.required semantic state requires continuity.semantic-schema"},
      {"app without facets",
       on_full([](Manifest& m) { m.continuity.required.clear(); }),
       {},
       "kind=app requires presentation in continuity.required"},
      {"blank root",
       on_full([](Manifest& m) { m.accessibility.atspi_acceptance->root = " \t\xE3\x80\x80"; }),
       {},
       "accessibility.atspi_acceptance.root must not be empty"},
      {"blank action before empty required",
       on_full([](Manifest& m) {
         // The action is checked before the required list, so an empty action hides the empty
         // list.
         m.accessibility.atspi_acceptance->action = "";
         m.accessibility.atspi_acceptance->required.clear();
       }),
       {},
       "accessibility.atspi_acceptance.action must not be empty"},
      {"empty required",
       on_full([](Manifest& m) { m.accessibility.atspi_acceptance->required.clear(); }),
       {},
       "accessibility.atspi_acceptance.required must not be empty"},
      {"blank required entry",
       on_full([](Manifest& m) { m.accessibility.atspi_acceptance->required.push_back("\n"); }),
       {},
       "accessibility.atspi_acceptance.required must not be empty"},
      {"blank after_action entry",
       on_full([](Manifest& m) {
         // A whitespace-only entry counts as blank and fails with the same wording as an empty
         // list.
         m.accessibility.atspi_acceptance->after_action = {"ok", " "};
       }),
       {},
       "accessibility.atspi_acceptance.after_action must not be empty"},
      {"version",
       on_full([](Manifest& m) { m.package.version = "v1.0.0"; }),
       {},
       "package.version \"v1.0.0\" is not valid semver: unexpected character 'v' while parsing "
       "major version number"},
      {"empty version",
       on_full([](Manifest& m) { m.package.version = ""; }),
       {},
       "package.version \"\" is not valid semver: empty string, expected a semver version"},
      {"runtime declaring a malformed runtime",
       on_service([](Manifest& m) {
         // For kind=runtime any runtime value is refused before its form is examined, so
         // "no-slash" never reaches the slash check.
         m.package.kind = PackageKind::Runtime;
         m.package.runtime = "no-slash";
       }),
       {},
       "kind=runtime must not declare a runtime dependency"},
      {"runtime without slash",
       on_full([](Manifest& m) { m.package.runtime = "vesk-runtime"; }),
       {},
       "package.runtime \"vesk-runtime\" must be `<name>/<semver>`"},
      {"runtime version",
       on_full([](Manifest& m) { m.package.runtime = "rt/2024.x"; }),
       {},
       "package.runtime version \"2024.x\" is not valid semver: not semver and not "
       "YYYY.MM[.MICRO] calendar form"},
      {"app without entrypoint",
       on_full([](Manifest& m) { m.entrypoint.reset(); }),
       {},
       "kind=app requires `[entrypoint]` with `bin` set"},
      {"gui app with only gui-bin",
       on_full([](Manifest& m) {
         // A Gui entrypoint needs bin itself; the gui_bin the fixture keeps does not satisfy it.
         m.entrypoint->type = EntryType::Gui;
         m.entrypoint->bin = "";
       }),
       {},
       "kind=app requires `[entrypoint]` with `bin` set"},
      {"both with empty programs",
       on_full([](Manifest& m) {
         // With type Both, an empty gui_bin counts as absent, so empty bin, empty gui_bin and no
         // cli_bin leave nothing to run.
         m.entrypoint->bin = "";
         m.entrypoint->gui_bin = "";
         m.entrypoint->cli_bin.reset();
       }),
       {},
       "kind=app requires `[entrypoint]` with `bin` set"},
      {"format provider without mime, component present",
       on_service([](Manifest& m) { m.package.kind = PackageKind::FormatProvider; }),
       {"component.wasm"},
       "kind=format-provider requires non-empty `providers.mime`"},
      {"extension with a dot",
       on_full([](Manifest& m) { m.providers.ext.push_back("tar.gz"); }),
       {},
       "invalid provider file extension \"tar.gz\""},
      {"mime",
       on_full([](Manifest& m) {
         // A wildcard is refused even after a valid first entry, and the message names the bad
         // entry.
         m.providers.mime = {"text/plain", "text/*"};
       }),
       {},
       "invalid provider MIME type \"text/*\""},
      {"reserved scheme",
       on_full([](Manifest& m) { m.providers.schemes = {"javascript"}; }),
       {},
       "invalid or reserved provider URI scheme \"javascript\""},
      {"identity",
       on_full([](Manifest& m) { m.publisher.identity = "ed25519:"; }),
       {},
       "publisher.identity: expected 32 bytes, got 0"},
      {"identity prefix",
       on_full([](Manifest& m) { m.publisher.identity = ""; }),
       {},
       "publisher.identity: expected `ed25519:<hex>` form, got \"\""},
      {"signature of 126 digits",
       on_full([](Manifest& m) { m.publisher.signature = std::string(126, '0'); }),
       {},
       "publisher.signature: expected 64 bytes, got 63"},
      {"format provider without component",
       format_provider(),
       {"Component.wasm", "component.wasm/x", "xcomponent.wasm"},
       "kind=format-provider requires `component.wasm` in the payload"},
  };
}

TEST(ManifestValidate, EachCheckRefusesWithItsMessage) {
  for (const auto& c : refusals()) {
    EXPECT_EQ(failure(c.manifest, c.paths), c.message) << c.name;
  }
}

// The package id is the author's own text: its control characters are escaped.
TEST(ManifestValidate, TheIdInAMessageKeepsNoControlCharacter) {
  // Byte 0x1b is printed as the octal escape \033 while the printable "[31m" after it is kept as
  // is.
  auto m = changed(fixtures::minimal_manifest(), [](Manifest& m) {
    m.package.id = "org.\x1b[31mexample";
    m.sandbox.fs.read = {"/etc"};
  });
  EXPECT_TRUE(failure(m)->starts_with(
      "package `org.\\033[31mexample` declares `sandbox.fs.read = [\"/etc\"]`"))
      << *failure(m);
}

// When several checks fail, the one earliest in the order is reported.
TEST(ManifestValidate, FirstFailingCheckIsReported) {
  // all_bad fails every check at once. Each step of `order` fixes the check just reported and
  // expects the next, which gives the validator's order: fs, continuity, accessibility, version,
  // runtime, extensions, MIME types, identity, then the component file. The fixes accumulate on
  // the same manifest.
  auto all_bad = changed(format_provider(), [](Manifest& m) {
    m.sandbox.fs.read = {"/etc"};
    m.continuity.required = {ContinuityFacet::Semantic};
    m.accessibility.atspi_acceptance = AtspiAcceptance{"", {}, "", {}};
    m.package.version = "1.0";
    m.package.runtime = "bad";
    m.providers.mime = {"bad"};
    m.providers.ext = {""};
    m.publisher.identity = "x";
  });
  const std::vector<std::pair<Change, std::string>> order = {
      {[](Manifest&) {}, kFsRead},
      {[](Manifest& m) { m.sandbox.fs.read.clear(); },
       "continuity.required semantic state also requires presentation state"},
      {[](Manifest& m) { m.continuity.required.clear(); },
       "accessibility.atspi_acceptance.root must not be empty"},
      {[](Manifest& m) { m.accessibility.atspi_acceptance.reset(); },
       "package.version \"1.0\" is not valid semver: unexpected end of input while parsing minor "
       "version number"},
      {[](Manifest& m) { m.package.version = "1.0.0"; },
       "package.runtime \"bad\" must be `<name>/<semver>`"},
      {[](Manifest& m) { m.package.runtime.reset(); }, "invalid provider file extension \"\""},
      {[](Manifest& m) { m.providers.ext.clear(); }, "invalid provider MIME type \"bad\""},
      {[](Manifest& m) { m.providers.mime = {"a/b"}; },
       "publisher.identity: expected `ed25519:<hex>` form, got \"x\""},
      {[](Manifest& m) { m.publisher.identity = fixtures::kIdentity; },
       "kind=format-provider requires `component.wasm` in the payload"},
  };
  for (const auto& [fix, message] : order) {
    fix(all_bad);
    EXPECT_EQ(failure(all_bad), message);
  }
  // With every check fixed, adding the component file to the payload makes the manifest pass.
  EXPECT_EQ(failure(all_bad, {"component.wasm"}), std::nullopt);
}

// Each change here passes: type Both is satisfied by gui_bin alone, a Cli bin of " " counts
// because paths are not trimmed, the default continuity contract satisfies an app, a service may
// list no facets, kind=runtime needs no runtime, and an empty signature is accepted where 126 hex
// digits are not.
TEST(ManifestValidate, KindRules) {
  auto app = fixtures::full_manifest();
  EXPECT_EQ(failure(changed(app,
                            [](Manifest& m) {
                              m.entrypoint->bin = "";
                              m.entrypoint->cli_bin.reset();
                            })),
            std::nullopt);  // type Both with a gui-bin
  EXPECT_EQ(failure(changed(app,
                            [](Manifest& m) {
                              m.entrypoint->type = EntryType::Cli;
                              m.entrypoint->bin = " ";
                            })),
            std::nullopt);  // paths are not trimmed
  EXPECT_EQ(failure(changed(app, [](Manifest& m) { m.continuity = ContinuityContract{}; })),
            std::nullopt);
  auto service = fixtures::minimal_manifest();
  EXPECT_EQ(failure(changed(service, [](Manifest& m) { m.continuity.required.clear(); })),
            std::nullopt);
  EXPECT_EQ(failure(changed(service, [](Manifest& m) { m.package.kind = PackageKind::Runtime; })),
            std::nullopt);
  EXPECT_EQ(failure(changed(service, [](Manifest& m) { m.publisher.signature = ""; })),
            std::nullopt);
}

// A version that is not semver passes as a calendar form of two or three all-digit parts with
// leading zeros allowed, so "1.0" is accepted here although package.version refuses it.
TEST(ManifestValidate, RuntimeReferences) {
  for (auto text :
       {"rt/2024.10", "rt/2024.10.1", "rt/7.01", "rt/1.0", "rt/1.2.3-rc.1", "a/0000.1"}) {
    EXPECT_TRUE(check_runtime_ref(text).has_value()) << text;
  }
  // Everything after the first slash is the version.
  EXPECT_EQ(check_runtime_ref("a/b/1.0.0").error(),
            ManifestError::runtime_version_invalid(
                "b/1.0.0", "not semver and not YYYY.MM[.MICRO] calendar form"));
  // Each bad version is RuntimeVersionInvalid carrying just the text after the slash.
  for (auto version : {"2024", "2024.10.1.2", "2024.x", "2024..1", ".10", "2024.10.", "1.0.0 "}) {
    auto r = check_runtime_ref(std::string("rt/") + version);
    ASSERT_FALSE(r.has_value()) << version;
    EXPECT_EQ(r.error().kind(), ManifestError::Kind::RuntimeVersionInvalid) << version;
    EXPECT_EQ(r.error().text(), version);
  }
  // No slash, an empty name, an empty version or empty input is RuntimeRefMalformed carrying the
  // whole text.
  for (auto text : {"rt", "/2024.10", "rt/", ""}) {
    auto r = check_runtime_ref(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), ManifestError::runtime_ref_malformed(text));
  }
}

// has_bad_ext_char judges characters only, so this loop repeats the empty and 64-byte limits that
// validate_manifest applies, as the empty and 65-byte cases below show. Letters of either case,
// "+", "_" and "-" pass; a dot anywhere, a space, a slash or a non-ASCII byte fails.
TEST(ManifestValidate, ProviderExtensions) {
  for (const auto& ext : Paths{"txt", "c++", "a_b-c", "TXT", std::string(64, 'x')}) {
    EXPECT_FALSE(ext.empty() || ext.size() > 64 || has_bad_ext_char(ext)) << ext;
  }
  for (const auto& ext : Paths{".txt", "tar.gz", "a b", "\xC3\xA9", "a/b"}) {
    EXPECT_TRUE(has_bad_ext_char(ext)) << ext;
  }
  auto m = fixtures::minimal_manifest();
  for (const auto& ext : Paths{std::string(), std::string(65, 'x')}) {
    m.providers.ext = {ext};
    EXPECT_EQ(failure(m), "invalid provider file extension \"" + ext + "\"");
  }
}

// A MIME type needs exactly one slash with a non-empty side on each end, at most 127 bytes per
// side, ASCII only, no wildcard and no parameters; the punctuation in "a/b!#$&+-.^_" is allowed.
TEST(ManifestValidate, MimeTypes) {
  for (const auto& mime : Paths{"text/plain", "application/vnd.example+json", "a/b!#$&+-.^_",
                                std::string(127, 't') + "/" + std::string(127, 's')}) {
    EXPECT_TRUE(check_mime_type(mime)) << mime;
  }
  for (const auto& mime : Paths{
           "text/*", "*/*", "*/plain", "text", "/plain", "text/", "text/plain/x",
           "text/plain; charset=utf-8", std::string(128, 't') + "/s", "t/" + std::string(128, 's'),
           "text/pl\xC3\xA4in", std::string(128, 't') + "/" + std::string(127, 's'), ""}) {
    EXPECT_FALSE(check_mime_type(mime)) << mime;
  }
}

// A scheme starts with a letter, may contain "+", "-" and ".", and runs to at most 32 characters;
// underscores, colons and non-ASCII bytes fail. Reserved names match only in lowercase, so "file"
// is refused while "File" and "DATA" pass.
TEST(ManifestValidate, UriSchemes) {
  for (const auto& scheme : Paths{"a", "web+app", "x-y.z", "File", "DATA", std::string(32, 'a')}) {
    EXPECT_TRUE(check_uri_scheme(scheme)) << scheme;
  }
  for (const auto& scheme : Paths{"file", "data", "javascript", "1abc", "a_b", std::string(33, 'a'),
                                  "", "+a", "a:b", "\xC3\xA9"}) {
    EXPECT_FALSE(check_uri_scheme(scheme)) << scheme;
  }
}

}  // namespace
}  // namespace vesk
