/*
 * Tests encode_manifest on manifests built in memory. Whole documents must match canonical text
 * byte for byte. section() cuts single tables out to show when optional tables and keys are
 * written. Text that is not UTF-8 must fail with an encode error that says where it was found.
 * Most cases start from the minimal fixture and change one part of it.
 */
#include "package_format/manifest/encode.hpp"

#include <gtest/gtest.h>

#include "package_format/testing/manifest_fixtures.hpp"

namespace vesk {
namespace {

// The minimal manifest's text has no [sandbox.fs], [entrypoint] or [cli] table, while its other
// tables are written even when empty.
const char* const kMinimalText = R"([package]
id = "org.example.min"
version = "1.0.0"
kind = "service"

[package.isa]

[publisher]
identity = "ed25519:00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
signature = ""

[trust]
attested_by = []

[continuity]
required = ["presentation"]

[sandbox]
namespaces = []
seccomp = ""
landlock = ""

[sandbox.net]
mode = "off"
hosts = []

[sandbox.portals]

[sandbox.services]

[providers]
mime = []
ext = []
schemes = []
)";

// Uses every optional table. The second splash segment has no range, so it is written as a bare
// path, and the version carries both pre-release and build parts.
const char* const kFullText = R"([package]
id = "org.example.full"
name = "Full Example"
category = "utility"
version = "2.1.0-rc.1+build.7"
kind = "app"
runtime = "vesk-runtime/2024.10"

[package.isa]
x86_64 = "v3"
aarch64 = "armv8.2-a"

[publisher]
identity = "ed25519:00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
signature = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"

[[trust.attested_by]]
attestor = "audit.example"
claim = "c0ffee"
signature = "beef"

[[trust.attested_by]]
attestor = "second.example"
claim = "00"
signature = ""

[continuity]
required = ["presentation", "semantic"]
semantic-schema = "media-position-v1"

[accessibility.atspi_acceptance]
root = "main-window"
required = ["button:Play", "slider:Volume"]
action = "press Play"
after_action = ["playing"]

[sandbox]
namespaces = ["user", "pid"]
seccomp = "default"
landlock = "strict"

[sandbox.net]
mode = "allowlist"
hosts = ["api.example.com", "cdn.example.com"]

[sandbox.portals]
camera = "deny"
"org.freedesktop.portal.FileChooser" = "via-host"

[sandbox.services]
audio = "required@2"
notify = "optional@1"

[entrypoint]
bin = "bin/full"
type = "both"
gui-bin = "bin/full-gui"
cli-bin = "bin/full-cli"
splash-segments = ["splash/a.png[0x1000:0x2000]", "splash/b.png"]
splash-budget = 250

[providers]
mime = ["text/plain", "application/vnd.example+json"]
ext = ["txt", "md"]
schemes = ["web+full"]

[cli]
commands = ["run", "serve"]
)";

// Control characters are written as escapes and portal keys appear in byte order. Only keys made
// of letters, digits, '-' and '_' are left unquoted.
const char* const kAwkwardText = R"([package]
id = "quote\" back\\slash"
name = "nul\u0000 tab\t nl\n cr\r bs\b ff\f esc\u001B del\u007F"
category = ""
version = "café — 📦"
kind = "service"

[package.isa]

[publisher]
identity = "ed25519:00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
signature = ""

[trust]
attested_by = []

[continuity]
required = ["presentation"]

[sandbox]
namespaces = []
seccomp = "'single' \"\"\" '''"
landlock = ""

[sandbox.net]
mode = "off"
hosts = []

[sandbox.portals]
"" = "deny"
"a.b" = "via-host"
bare-Key_09 = "deny"
"with space" = "via-host"
"ü" = "deny"

[sandbox.services]
"q\"uote" = "optional@0"
"tab\t" = "required@4294967295"

[providers]
mime = []
ext = []
schemes = []
)";

TEST(ManifestEncode, CanonicalTextOfManifestsBuiltInMemory) {
  EXPECT_EQ(encode_manifest(fixtures::minimal_manifest()).value(), kMinimalText);
  EXPECT_EQ(encode_manifest(fixtures::full_manifest()).value(), kFullText);
  EXPECT_EQ(encode_manifest(fixtures::awkward_manifest()).value(), kAwkwardText);
}

// The text of one table of the encoded manifest, from its header to the next blank line.
std::string section(const std::string& text, const std::string& header) {
  // Searching for the header plus a newline keeps `[sandbox]` from matching `[sandbox.net]`.
  auto start = text.find(header + "\n");
  // A missing table returns readable text instead of failing, so the mismatch shows in the
  // assertion.
  if (start == std::string::npos) return "(no " + header + ")";
  auto end = text.find("\n\n", start);
  // The section keeps one trailing newline: for `[cli]\ncommands = []\n\n`, it ends after `[]\n`.
  // A last table with no blank line after it runs to the end of the text.
  return text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

TEST(ManifestEncode, FsTableOnlyWithAnEntry) {
  auto m = fixtures::minimal_manifest();
  // A single write entry is enough to bring in the table, and both lists are then written, read
  // first.
  m.sandbox.fs.write = {"/tmp"};
  EXPECT_EQ(section(encode_manifest(m).value(), "[sandbox.fs]"),
            "[sandbox.fs]\nread = []\nwrite = [\"/tmp\"]\n");
  m.sandbox.fs = SandboxFs{{"/a", "/b"}, {}};
  EXPECT_EQ(section(encode_manifest(m).value(), "[sandbox.fs]"),
            "[sandbox.fs]\nread = [\"/a\", \"/b\"]\nwrite = []\n");
}

TEST(ManifestEncode, KeepsAnEmptyFacetListAndWritesOneSpellingPerVariant) {
  auto m = fixtures::minimal_manifest();
  m.continuity.required.clear();
  // Each variant is written in one spelling, even though the parser also accepts aliases such as
  // `v8-a`.
  m.package.isa = IsaRequirements{X86Level::Baseline, Aarch64Level::Armv8A};
  m.package.kind = PackageKind::FormatProvider;
  auto text = encode_manifest(m).value();
  EXPECT_EQ(section(text, "[continuity]"), "[continuity]\nrequired = []\n");
  EXPECT_EQ(section(text, "[package.isa]"),
            "[package.isa]\nx86_64 = \"baseline\"\naarch64 = \"armv8-a\"\n");
  EXPECT_NE(text.find("kind = \"format-provider\"\n"), std::string::npos);
}

TEST(ManifestEncode, EmptyEntrypointAndCliAreWrittenWithTheirKeys) {
  auto m = fixtures::minimal_manifest();
  // A default entrypoint still writes bin, type and splash-budget, but leaves out gui-bin and
  // cli-bin.
  m.entrypoint = Entrypoint{};
  // The offset 16 is written in hex as 0x10.
  m.entrypoint->splash_segments = {SplashSegment{"s", std::pair{16u, 16u}}};
  m.cli = Cli{};
  auto text = encode_manifest(m).value();
  EXPECT_EQ(section(text, "[entrypoint]"),
            "[entrypoint]\nbin = \"\"\ntype = \"gui\"\nsplash-segments = [\"s[0x10:0x10]\"]\n"
            "splash-budget = 100\n");
  EXPECT_EQ(section(text, "[cli]"), "[cli]\ncommands = []\n");
}

struct EncodeFailure {
  std::string name;
  Manifest manifest;
  std::string message;
};

// The minimal manifest with an entrypoint changed by `change`.
template <class Change>
Manifest with_entrypoint(Change change) {
  // Each call builds a fresh copy, so cases share no changes.
  auto m = fixtures::minimal_manifest();
  m.entrypoint = Entrypoint{};
  change(*m.entrypoint);
  return m;
}

TEST(ManifestEncode, RefusesTextThatIsNotUtf8) {
  // \xFF cannot occur in UTF-8, and a lone \xC3 is an unfinished sequence.
  const std::string bad = "bin/\xFF";
  auto bad_id = fixtures::minimal_manifest();
  bad_id.package.id = "\xC3";
  auto bad_key = fixtures::minimal_manifest();
  bad_key.sandbox.portals["\xFE"] = PortalPolicy::Deny;
  // A bad path is found while the tree is built, before any other text is written.
  auto bad_id_and_bin = with_entrypoint([&](Entrypoint& e) { e.bin = bad; });
  bad_id_and_bin.package.id = "\xC3";
  const std::string path_message = "path contains invalid UTF-8 characters";
  const EncodeFailure cases[] = {
      {"bin", with_entrypoint([&](Entrypoint& e) { e.bin = bad; }), path_message},
      {"gui-bin", with_entrypoint([&](Entrypoint& e) { e.gui_bin = bad; }), path_message},
      {"cli-bin", with_entrypoint([&](Entrypoint& e) { e.cli_bin = bad; }), path_message},
      {"segment", with_entrypoint([&](Entrypoint& e) {
         e.splash_segments = {{"ok", {}}, {bad, {}}};
       }),
       "splash-segment path is not UTF-8"},
      {"cli-bin before segment", with_entrypoint([&](Entrypoint& e) {
         // cli-bin is checked before the splash segments, so its path message is the one reported.
         e.cli_bin = bad;
         e.splash_segments = {{bad, {}}};
       }),
       path_message},
      {"id and bin", bad_id_and_bin, path_message},
      {"id", bad_id, "string is not valid UTF-8"},
      {"portal name", bad_key, "key is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = encode_manifest(c.manifest);
    ASSERT_FALSE(r.has_value()) << c.name;
    // Each case must fail as an encode error, with the encode prefix in front of the specific
    // message.
    EXPECT_EQ(r.error().kind, ManifestTomlError::Kind::Encode) << c.name;
    EXPECT_EQ(r.error().message(), "TOML encode failed: " + c.message) << c.name;
  }
}

}  // namespace
}  // namespace vesk
