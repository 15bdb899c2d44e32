/*
 * Checks three parts of the manifest model: enum spellings, the debug text printed for records,
 * and the normalization of provider lists and service maps. Enum tests parse every accepted
 * spelling and alias, fix the order of the "expected" lists used in error text, and pin the single
 * form each variant encodes to. Debug tests compare whole printed records built from the shared
 * fixtures, including string escaping and byte-ordered map keys. Normalization tests feed raw
 * lists and service entries and compare what is left afterwards.
 */
#include <gtest/gtest.h>

#include "package_format/manifest/debug.hpp"
#include "package_format/manifest/manifest.hpp"
#include "package_format/manifest/normalize.hpp"
#include "package_format/testing/manifest_fixtures.hpp"

namespace vesk {
namespace {

// Matching is exact: several spellings may name one variant (four name Armv8A), but a capitalized
// word, an underscore in place of a hyphen, a trailing space or another enum's spelling all yield
// nullopt.
TEST(ManifestEnum, AcceptsEverySpellingAndAliasExactly) {
  EXPECT_EQ(parse_spelling<X86Level>("x86-64"), X86Level::Baseline);
  EXPECT_EQ(parse_spelling<X86Level>("x86-64-v3"), X86Level::V3);
  for (auto text : {"aarch64", "armv8-a", "baseline", "v8-a"}) {
    EXPECT_EQ(parse_spelling<Aarch64Level>(text), Aarch64Level::Armv8A) << text;
  }
  EXPECT_EQ(parse_spelling<Aarch64Level>("v9-a"), Aarch64Level::Armv9A);
  EXPECT_EQ(parse_spelling<PackageKind>("format-provider"), PackageKind::FormatProvider);
  EXPECT_EQ(parse_spelling<NetMode>("dns-only"), NetMode::DnsOnly);
  EXPECT_EQ(parse_spelling<PackageKind>("App"), std::nullopt);
  EXPECT_EQ(parse_spelling<NetMode>("dns_only"), std::nullopt);
  EXPECT_EQ(parse_spelling<Aarch64Level>("x86-64"), std::nullopt);
  EXPECT_EQ(parse_spelling<EntryType>("gui "), std::nullopt);
}

// Each list names every accepted spelling, grouped by variant in declaration order. Three or more
// entries start with "one of", two read "`a` or `b`", and a single entry is only quoted, as the
// expected_spellings_text call below shows.
TEST(ManifestEnum, ExpectedListsKeepTheirOrder) {
  EXPECT_EQ(expected_spellings<PackageKind>(),
            "one of `app`, `service`, `format-provider`, `plugin`, `runtime`");
  EXPECT_EQ(expected_spellings<X86Level>(),
            "one of `baseline`, `x86-64`, `v2`, `x86-64-v2`, `v3`, `x86-64-v3`, `v4`, `x86-64-v4`");
  EXPECT_EQ(expected_spellings<Aarch64Level>(),
            "one of `aarch64`, `armv8-a`, `baseline`, `v8-a`, `armv8.2-a`, `v8.2-a`, "
            "`armv8.4-a`, `v8.4-a`, `armv9-a`, `v9-a`");
  EXPECT_EQ(expected_spellings<ContinuityFacet>(), "`presentation` or `semantic`");
  EXPECT_EQ(expected_spellings<SemanticSchema>(),
            "one of `web-location-v1`, `publication-position-v1`, `media-position-v1`, "
            "`realtime-session-v1`");
  EXPECT_EQ(expected_spellings<NetMode>(), "one of `off`, `host`, `dns-only`, `allowlist`");
  EXPECT_EQ(expected_spellings<PortalPolicy>(), "`via-host` or `deny`");
  EXPECT_EQ(expected_spellings<EntryType>(), "one of `gui`, `cli`, `both`");
  const std::string_view one[] = {"only"};
  EXPECT_EQ(expected_spellings_text(one), "`only`");
}

// text_form is the one spelling written back out, so X86Level::Baseline encodes as "baseline" even
// though "x86-64" also parses to it; variant_name is the identifier the debug printer shows.
TEST(ManifestEnum, EncodesOneFormPerVariant) {
  EXPECT_EQ(text_form(X86Level::Baseline), "baseline");
  EXPECT_EQ(text_form(Aarch64Level::Armv8A), "armv8-a");
  EXPECT_EQ(text_form(Aarch64Level::Armv8_4A), "armv8.4-a");
  EXPECT_EQ(text_form(SemanticSchema::RealtimeSessionV1), "realtime-session-v1");
  EXPECT_EQ(variant_name(Aarch64Level::Armv8_2A), "Armv8_2A");
  EXPECT_EQ(variant_name(ContinuityFacet::Semantic), "Semantic");
}

// Debug text uses struct-literal syntax: optionals print as None or Some(...), strings are quoted,
// vectors sit in brackets and maps in braces. The defaults are pinned too: a default
// ContinuityContract already requires Presentation, and a default Entrypoint has type Gui and a
// 100 ms splash budget.
TEST(ManifestDebug, DefaultRecords) {
  EXPECT_EQ(debug_form(ContinuityContract{}),
            "ContinuityContract { required: [Presentation], semantic_schema: None }");
  EXPECT_EQ(debug_form(Entrypoint{}),
            "Entrypoint { bin: \"\", type: Gui, gui_bin: None, cli_bin: None, splash_segments: "
            "[], splash_budget_ms: 100 }");
  EXPECT_EQ(debug_manifest(fixtures::minimal_manifest()),
            "Manifest { package: Package { id: \"org.example.min\", name: None, category: None, "
            "version: \"1.0.0\", kind: Service, runtime: None, isa: IsaRequirements { x86_64: "
            "None, aarch64: None } }, publisher: Publisher { identity: \"" +
                fixtures::kIdentity +
                "\", signature: \"\" }, trust: Trust { attested_by: [] }, continuity: "
                "ContinuityContract { required: [Presentation], semantic_schema: None }, "
                "accessibility: Accessibility { atspi_acceptance: None }, sandbox: Sandbox { "
                "namespaces: [], seccomp: \"\", landlock: \"\", fs: SandboxFs { read: [], write: "
                "[] }, net: SandboxNet { mode: Off, hosts: [] }, portals: {}, services: {} }, "
                "entrypoint: None, providers: Providers { mime: [], ext: [], schemes: [] }, cli: "
                "None }");
}

TEST(ManifestDebug, FilledRecords) {
  // Each record of the full fixture is printed on its own so a mismatch points at one section;
  // entrypoint and cli are dereferenced, which needs the fixture to set both.
  auto m = fixtures::full_manifest();
  EXPECT_EQ(debug_form(m.package),
            "Package { id: \"org.example.full\", name: Some(\"Full Example\"), category: "
            "Some(\"utility\"), version: \"2.1.0-rc.1+build.7\", kind: App, runtime: "
            "Some(\"vesk-runtime/2024.10\"), isa: IsaRequirements { x86_64: Some(V3), aarch64: "
            "Some(Armv8_2A) } }");
  EXPECT_EQ(debug_form(m.trust),
            "Trust { attested_by: [TrustAttestation { attestor: \"audit.example\", claim_hex: "
            "\"c0ffee\", signature_hex: \"beef\" }, TrustAttestation { attestor: "
            "\"second.example\", claim_hex: \"00\", signature_hex: \"\" }] }");
  EXPECT_EQ(debug_form(m.continuity),
            "ContinuityContract { required: [Presentation, Semantic], semantic_schema: "
            "Some(MediaPositionV1) }");
  EXPECT_EQ(debug_form(m.accessibility),
            "Accessibility { atspi_acceptance: Some(AtspiAcceptance { root: \"main-window\", "
            "required: [\"button:Play\", \"slider:Volume\"], action: \"press Play\", "
            "after_action: [\"playing\"] }) }");
  // Map entries print as key: value in sorted key order, which is why "camera" comes before the
  // longer dotted portal name.
  EXPECT_EQ(debug_form(m.sandbox),
            "Sandbox { namespaces: [\"user\", \"pid\"], seccomp: \"default\", landlock: "
            "\"strict\", fs: SandboxFs { read: [], write: [] }, net: SandboxNet { mode: "
            "Allowlist, hosts: [\"api.example.com\", \"cdn.example.com\"] }, portals: "
            "{\"camera\": Deny, \"org.freedesktop.portal.FileChooser\": ViaHost}, services: "
            "{\"audio\": ServiceReq { protocol: \"audio\", requirement: Required, version: 2 }, "
            "\"notify\": ServiceReq { protocol: \"notify\", requirement: Optional, version: 1 "
            "}} }");
  EXPECT_EQ(debug_form(*m.entrypoint),
            "Entrypoint { bin: \"bin/full\", type: Both, gui_bin: Some(\"bin/full-gui\"), "
            "cli_bin: Some(\"bin/full-cli\"), splash_segments: [SplashSegment { path: "
            "\"splash/a.png\", byte_range: Some((4096, 8192)) }, SplashSegment { path: "
            "\"splash/b.png\", byte_range: None }], splash_budget_ms: 250 }");
  EXPECT_EQ(debug_form(m.providers),
            "Providers { mime: [\"text/plain\", \"application/vnd.example+json\"], ext: "
            "[\"txt\", \"md\"], schemes: [\"web+full\"] }");
  EXPECT_EQ(debug_form(*m.cli), "Cli { commands: [\"run\", \"serve\"] }");
}

TEST(ManifestDebug, QuotesTextsAndOrdersMapKeysByBytes) {
  Sandbox sandbox;
  sandbox.seccomp = "a\"b\\c\td\n\x01\xFF";
  sandbox.portals = {{"b", PortalPolicy::Deny},
                     {"B", PortalPolicy::Deny},
                     {"\xC3\xA9", PortalPolicy::ViaHost},
                     {"ba", PortalPolicy::Deny},
                     {"", PortalPolicy::Deny}};
  auto text = debug_form(sandbox);
  EXPECT_NE(text.find(R"(seccomp: "a\"b\\c\td\n\u{1}\xFF")"), std::string::npos) << text;
  EXPECT_NE(text.find("portals: {\"\": Deny, \"B\": Deny, \"b\": Deny, \"ba\": Deny, "
                      "\"\xC3\xA9\": ViaHost}"),
            std::string::npos)
      << text;
}

struct ProviderCase {
  std::vector<std::string> list;
  ProviderStrip strip;
  std::vector<std::string> normal;
};

// Each entry is trimmed of whitespace, lowercased in ASCII, stripped of every leading dot or every
// trailing colon as chosen, and then dropped if an earlier entry already normalized to the same
// text. So ".TXT" and "txt" merge into "txt", ".." and "." both become "" and only one "" is kept,
// and the leading multi-byte sequence in the last entry is trimmed like the spaces around it.
TEST(ManifestNormalize, ProviderLists) {
  const ProviderCase cases[] = {
      {{"  Text/Plain\t", "text/plain", "TEXT/PLAIN"}, ProviderStrip::None, {"text/plain"}},
      {{".TXT", "txt", "..", ".", "\xE3\x80\x80 .Md "},
       ProviderStrip::LeadingDots,
       {"txt", "", "md"}},
      {{"Web+App:", "web+app", "x::", ":"}, ProviderStrip::TrailingColons, {"web+app", "x", ""}},
      // Letters outside ASCII keep their case; dots and colons elsewhere stay.
      {{"\xC3\x89XT", "a.b."}, ProviderStrip::LeadingDots, {"\xC3\x89xt", "a.b."}},
      {{":a", " ", ""}, ProviderStrip::TrailingColons, {":a", ""}},
      {{}, ProviderStrip::None, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_provider_list(c.list, c.strip), c.normal);
  }
}

// normalize_manifest rewrites each service's protocol to its map key, overwriting "stale" while
// keeping requirement and version, and this holds for the empty key too. Providers get MIME types
// with nothing stripped, extensions with leading dots stripped and schemes with trailing colons
// stripped.
TEST(ManifestNormalize, ServicesTakeTheirKeysAndProvidersTheirForms) {
  Manifest m = fixtures::minimal_manifest();
  m.sandbox.services = {{"", ServiceReq{"stale", ServiceRequirement::Optional, 3}},
                        {"x.y", ServiceReq{}}};
  m.providers = Providers{{" A/B "}, {".Ext"}, {"S:"}};
  normalize_manifest(m);
  EXPECT_EQ(m.sandbox.services[""], (ServiceReq{"", ServiceRequirement::Optional, 3}));
  EXPECT_EQ(m.sandbox.services["x.y"].protocol, "x.y");
  EXPECT_EQ(m.providers, (Providers{{"a/b"}, {"ext"}, {"s"}}));
}

}  // namespace
}  // namespace vesk
