/*
 * Tests parse_manifest on TOML text. It covers tables refused for wrong types, lengths, unknown
 * variants and missing fields, and the order in which failures are reported. It also covers the
 * printed error with its line, column, caret span and key path, and how absent, empty or
 * positional values decode. Documents are built from kPackage, kPublisher and kSandbox, the three
 * tables a manifest needs. message_of extracts the one-line reason, and read asserts success.
 * Reading checks shape only: the identity `k` reads without error.
 */
#include "package_format/manifest/parse.hpp"

#include <gtest/gtest.h>

#include "package_format/manifest/debug.hpp"

namespace vesk {
namespace {

// The smallest package table that reads; joined with kPublisher and kSandbox it forms kValid.
const std::string kPackage = "[package]\nid = \"a\"\nversion = \"1.0.0\"\nkind = \"app\"\n";
const std::string kPublisher = "[publisher]\nidentity = \"k\"\n";
const std::string kSandbox =
    "[sandbox]\nnamespaces = []\nseccomp = \"\"\nlandlock = \"\"\nnet = { mode = \"off\" }\n";
const std::string kValid = kPackage + kPublisher + kSandbox;

// The message line of the reading error of `text`.
std::string message_of(const std::string& text) {
  auto r = parse_manifest(text);
  // A successful read returns a marker, so an unexpected success shows as a readable mismatch.
  if (r) return "(read)";
  return r.error().toml.message;
}

Manifest read(const std::string& text) {
  auto r = parse_manifest(text);
  // On failure, the full printed error goes into the assertion message, and a default manifest is
  // returned so the test can go on.
  EXPECT_TRUE(r.has_value()) << (r ? "" : manifest_toml_error_text(r.error()));
  return r.value_or(Manifest{});
}

struct ReadFailure {
  std::string text;
  std::string message;
};

// A struct may be given as a table or as an array, and an empty array is refused with the struct's
// field count.
TEST(ManifestParse, PackageTableRefusals) {
  const std::string rest = kPublisher + kSandbox;
  // A date behaves like an empty table, so `package = 1979-05-27` reports the missing `id`. kind
  // accepts a string or a one-key table whose value is an empty table or array; any other shape
  // gets the errors shown.
  const ReadFailure cases[] = {
      {"package = \"x\"\n" + rest, "invalid type: string \"x\", expected struct Package"},
      {"package = []\n" + rest, "invalid length 0, expected struct Package with 7 elements"},
      {"package = [\"a\"]\n" + rest, "invalid length 3, expected struct Package with 7 elements"},
      {"package = 1979-05-27\n" + rest, "missing field `id`"},
      {"[package]\n" + rest, "missing field `id`"},
      {"[package]\nid = \"a\"\nkind = \"app\"\n" + rest, "missing field `version`"},
      {"[package]\nkind = \"App\"\n" + rest,
       "unknown variant `App`, expected one of `app`, `service`, `format-provider`, `plugin`, "
       "`runtime`"},
      {"[package]\nid = 1\n" + rest, "invalid type: integer `1`, expected a string"},
      {"[package]\nname = true\n" + rest, "invalid type: boolean `true`, expected a string"},
      {"[package]\nkind = { plugin = 1 }\n" + rest, "expected table, found integer"},
      {"[package]\nkind = { plugin = { a = 1 } }\n" + rest, "expected empty table"},
      {"[package]\nkind = { plugin = [1] }\n" + rest, "expected empty array"},
      {"[package]\nkind = {}\n" + rest, "wanted exactly 1 element, found 0 elements"},
      {"[package]\nkind = { app = {}, plugin = {} }\n" + rest,
       "wanted exactly 1 element, more than 1 element"},
      {"[package]\nkind = 1\n" + rest, "wanted string or table"},
      {"[package]\nkind = [\"app\"]\n" + rest, "wanted string or table"},
      {"[package]\nisa = \"v3\"\n" + rest,
       "invalid type: string \"v3\", expected struct IsaRequirements"},
      {"[package]\nisa = { aarch64 = \"x86-64\" }\n" + rest,
       "unknown variant `x86-64`, expected one of `aarch64`, `armv8-a`, `baseline`, `v8-a`, "
       "`armv8.2-a`, `v8.2-a`, `armv8.4-a`, `v8.4-a`, `armv9-a`, `v9-a`"},
      {"[package]\nisa = { x86_64 = \"V3\" }\n" + rest,
       "unknown variant `V3`, expected one of `baseline`, `x86-64`, `v2`, `x86-64-v2`, `v3`, "
       "`x86-64-v3`, `v4`, `x86-64-v4`"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

TEST(ManifestParse, PublisherAndTrustRefusals) {
  // A publisher needs `identity` but may leave out `signature`. attested_by must be an array of
  // tables, so a single `[trust.attested_by]` header is refused as a map.
  const ReadFailure cases[] = {
      {kPackage + "[publisher]\nsignature = \"\"\n" + kSandbox, "missing field `identity`"},
      {"publisher = []\n" + kPackage + kSandbox,
       "invalid length 0, expected struct Publisher with 2 elements"},
      {"publisher = 1.5\n" + kPackage + kSandbox,
       "invalid type: floating point `1.5`, expected struct Publisher"},
      {"trust = \"x\"\n" + kValid, "invalid type: string \"x\", expected struct Trust"},
      {kValid + "[trust.attested_by]\nattestor = \"a\"\n",
       "invalid type: map, expected a sequence"},
      {kValid + "[[trust.attested_by]]\nattestor = \"a\"\nsignature = \"s\"\n",
       "missing field `claim`"},
      {kValid + "[[trust.attested_by]]\nclaim_hex = \"c\"\n", "missing field `attestor`"},
      {"trust = { attested_by = [[\"a\"]] }\n" + kValid,
       "invalid length 1, expected struct TrustAttestation with 3 elements"},
      {"trust = { attested_by = [\"a\"] }\n" + kValid,
       "invalid type: string \"a\", expected struct TrustAttestation"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

TEST(ManifestParse, ContinuityAndAccessibilityRefusals) {
  // Facet and schema names must match exactly in lowercase. A non-string facet gets the same
  // `wanted string or table` error as kind. Acceptance reports `required` missing first, even
  // though `action` is absent too.
  const ReadFailure cases[] = {
      {kValid + "[continuity]\nrequired = [\"Presentation\"]\n",
       "unknown variant `Presentation`, expected `presentation` or `semantic`"},
      {kValid + "[continuity]\nsemantic-schema = \"web-location-v2\"\n",
       "unknown variant `web-location-v2`, expected one of `web-location-v1`, "
       "`publication-position-v1`, `media-position-v1`, `realtime-session-v1`"},
      {kValid + "[continuity]\nrequired = \"presentation\"\n",
       "invalid type: string \"presentation\", expected a sequence"},
      {kValid + "[continuity]\nrequired = [1]\n", "wanted string or table"},
      {"continuity = 1\n" + kValid,
       "invalid type: integer `1`, expected struct ContinuityContract"},
      {"accessibility = \"a\"\n" + kValid,
       "invalid type: string \"a\", expected struct Accessibility"},
      {kValid + "[accessibility.atspi_acceptance]\nroot = \"r\"\nafter_action = []\n",
       "missing field `required`"},
      {"accessibility = { atspi_acceptance = [\"r\", [], \"a\"] }\n" + kValid,
       "invalid length 3, expected struct AtspiAcceptance with 4 elements"},
      {"accessibility = { atspi_acceptance = 1979-05-27 }\n" + kValid, "missing field `root`"},
      {"accessibility = { atspi_acceptance = { root = \"r\", required = [1] } }\n" + kValid,
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

TEST(ManifestParse, SandboxRefusals) {
  const std::string head = kPackage + kPublisher;
  // A sandbox needs namespaces, seccomp and landlock, and key names are case sensitive, so
  // `Namespaces` leaves namespaces missing. Services are `severity@version` strings: the version
  // after '@' must be an integer and is checked before the severity word.
  const ReadFailure cases[] = {
      {head + "[sandbox]\nnamespaces = []\nlandlock = \"\"\n", "missing field `seccomp`"},
      {head + "[sandbox]\nseccomp = \"\"\nnet = 5\n",
       "invalid type: integer `5`, expected struct SandboxNet"},
      {head + "[sandbox]\nNamespaces = []\nseccomp = \"\"\nlandlock = \"\"\nnet = [\"off\"]\n",
       "missing field `namespaces`"},
      {head + "[sandbox]\nnamespaces = []\nseccomp = \"\"\nlandlock = \"\"\nnet = \"off\"\n",
       "invalid type: string \"off\", expected struct SandboxNet"},
      {head + "[sandbox]\nnamespaces = []\nseccomp = \"\"\nlandlock = \"\"\nnet = []\n",
       "invalid length 0, expected struct SandboxNet with 2 elements"},
      {head + "[sandbox]\nnamespaces = []\nseccomp = \"\"\nlandlock = \"\"\nnet = {}\n",
       "missing field `mode`"},
      {head + "[sandbox]\nnamespaces = []\nseccomp = \"\"\nlandlock = \"\"\n"
              "net = { mode = \"dns_only\" }\n",
       "unknown variant `dns_only`, expected one of `off`, `host`, `dns-only`, `allowlist`"},
      {"sandbox = [[], \"\", \"\"]\n" + head,
       "invalid length 4, expected struct Sandbox with 7 elements"},
      {"sandbox = [[], \"\", \"\", []]\n" + head,
       "invalid length 4, expected struct Sandbox with 7 elements"},
      {"sandbox = [[], \"\"]\n" + head,
       "invalid length 2, expected struct Sandbox with 7 elements"},
      {"sandbox = true\n" + head, "invalid type: boolean `true`, expected struct Sandbox"},
      {kValid + "[sandbox.fs]\nread = \"/\"\n", "invalid type: string \"/\", expected a sequence"},
      {kValid + "[sandbox.portals]\ncamera = \"Deny\"\n",
       "unknown variant `Deny`, expected `via-host` or `deny`"},
      {kValid + "[sandbox.services]\na = \"maybe@x\"\n",
       "bad version in \"maybe@x\", expected integer after `@`"},
      {kValid + "[sandbox.services]\na = \"maybe@3\"\n",
       "unknown severity \"maybe\" (expected `required` or `optional`)"},
      {kValid + "[sandbox.services]\na = 1\n", "invalid type: integer `1`, expected a string"},
      {kValid + "[sandbox.services]\na.b = \"required\"\n", "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

TEST(ManifestParse, EntrypointProvidersAndCliRefusals) {
  // splash-budget must be an integer that fits in u32. A bad splash segment reports the
  // SplashSegmentError wording even when an earlier segment is fine. `schemes` and its aliases
  // `uri_schemes` and `uri-schemes` are one field, so giving two of them is a duplicate.
  const ReadFailure cases[] = {
      {kValid + "[entrypoint]\ntype = \"GUI\"\n",
       "unknown variant `GUI`, expected one of `gui`, `cli`, `both`"},
      {kValid + "[entrypoint]\ntype = 1\n", "wanted string or table"},
      {kValid + "[entrypoint]\ntype = [\"gui\"]\n", "wanted string or table"},
      {kValid + "[entrypoint]\nsplash-budget = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32"},
      {kValid + "[entrypoint]\nsplash-budget = -1\n", "invalid value: integer `-1`, expected u32"},
      {kValid + "[entrypoint]\nsplash-budget = 100.0\n",
       "invalid type: floating point `100.0`, expected u32"},
      {kValid + "[entrypoint]\nsplash-budget = \"100\"\n",
       "invalid type: string \"100\", expected u32"},
      {kValid + "[entrypoint]\nbin = 1979-05-27\n", "invalid type: map, expected path string"},
      {kValid + "[entrypoint]\nsplash-segments = [\"a.png\", \"a.png[6:5]\"]\n", "end < start"},
      {kValid + "[entrypoint]\nsplash-segments = [\"a.png[1:2:3]\"]\n", "not a number: \"2:3\""},
      {kValid + "[entrypoint]\nsplash-segments = [\"a]b[0:4]\"]\n",
       "malformed splash segment \"a]b[0:4]\" (expected `path[start:end]` or `path`)"},
      {kValid + "[entrypoint]\nsplash-segments = \"a\"\n",
       "invalid type: string \"a\", expected a sequence"},
      {kValid + "[entrypoint]\nsplash-segments = [1]\n",
       "invalid type: integer `1`, expected a string"},
      {"entrypoint = \"bin\"\n" + kValid,
       "invalid type: string \"bin\", expected struct Entrypoint"},
      {kValid + "[providers]\nschemes = []\nuri_schemes = []\n", "duplicate field `schemes`"},
      {kValid + "[providers]\nuri-schemes = []\nschemes = []\n", "duplicate field `schemes`"},
      {"providers = 1\n" + kValid, "invalid type: integer `1`, expected struct Providers"},
      {kValid + "[providers]\nmime = [\"a\", 2]\n", "invalid type: integer `2`, expected a string"},
      {"cli = false\n" + kValid, "invalid type: boolean `false`, expected struct Cli"},
      {kValid + "[cli]\ncommands = { run = 1 }\n", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
}

TEST(ManifestParse, DocumentOrderOfFailures) {
  // Missing top-level tables are reported in the order package, publisher, sandbox. An empty
  // document and a lone byte order mark both count as empty.
  const ReadFailure cases[] = {
      {"", "missing field `package`"},
      {"\xEF\xBB\xBF", "missing field `package`"},
      {kPackage + kSandbox, "missing field `publisher`"},
      {kPackage + kPublisher, "missing field `sandbox`"},
      // A bad value is found before a missing table; the first bad key in the document wins.
      {kPublisher + "[sandbox]\nseccomp = 1\n", "invalid type: integer `1`, expected a string"},
      {kValid + "[entrypoint]\ntype = 1\n[cli]\ncommands = 1\n", "wanted string or table"},
      {"[cli]\ncommands = 1\n" + kValid, "invalid type: integer `1`, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.text), c.message) << c.text;
  // A syntax error, even at the very end, comes before anything the tables lack.
  auto syntax = parse_manifest("[package]\nid = ");
  ASSERT_FALSE(syntax.has_value());
  // Only the prefix is compared, so the exact column is not pinned.
  EXPECT_TRUE(manifest_toml_error_text(syntax.error())
                  .starts_with("TOML decode failed: TOML parse error at line 2, column "))
      << manifest_toml_error_text(syntax.error());
  // A repeated key is refused during reading, naming the table it occurs in.
  EXPECT_EQ(message_of("a = 1\na = 2\n"), "duplicate key `a` in document root");
}

TEST(ManifestParse, PrintedTextPointsAtThePlace) {
  auto empty = parse_manifest("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(manifest_toml_error_text(empty.error()),
            "TOML decode failed: TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | \n"
            "  | ^\n"
            "missing field `package`\n");
  EXPECT_EQ(empty.error().toml.keys, std::vector<std::string>{});

  std::string late = kPublisher + kSandbox + "\n\n\n[package]\nid = \"a\"\nkind = \"app\"\n";
  auto missing = parse_manifest(late);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(manifest_toml_error_text(missing.error()),
            "TOML decode failed: TOML parse error at line 11, column 1\n"
            "   |\n"
            "11 | [package]\n"
            "   | ^^^^^^^^^\n"
            "missing field `version`\n");
  EXPECT_EQ(missing.error().toml.keys, std::vector<std::string>{"package"});

  auto bad = parse_manifest(kValid + "[entrypoint]\nsplash-segments = [\"ok\", \"a[2:1]\"]\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(manifest_toml_error_text(bad.error()),
            "TOML decode failed: TOML parse error at line 13, column 19\n"
            "   |\n"
            "13 | splash-segments = [\"ok\", \"a[2:1]\"]\n"
            "   |                   ^^^^^^^^^^^^^^^^\n"
            "end < start\n");
  EXPECT_EQ(bad.error().toml.keys, (std::vector<std::string>{"entrypoint", "splash-segments"}));

  // A bad service value is marked at the value itself, column 9, with the full three-key path.
  auto service = parse_manifest(kValid + "[sandbox.services]\naudio = \"loud\"\n");
  ASSERT_FALSE(service.has_value());
  EXPECT_EQ(manifest_toml_error_text(service.error()),
            "TOML decode failed: TOML parse error at line 13, column 9\n"
            "   |\n"
            "13 | audio = \"loud\"\n"
            "   |         ^^^^^^\n"
            "unknown severity \"loud\" (expected `required` or `optional`)\n");
  EXPECT_EQ(service.error().toml.keys, (std::vector<std::string>{"sandbox", "services", "audio"}));
}

TEST(ManifestParse, TableMadeByDottedKeysIsPlacedAtItsKey) {
  // With no header, the span of a table made by dotted keys is its first `package` key.
  auto r = parse_manifest("package.id = \"a\"\npackage.kind = \"app\"\n" + kPublisher + kSandbox);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(manifest_toml_error_text(r.error()),
            "TOML decode failed: TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | package.id = \"a\"\n"
            "  | ^^^^^^^\n"
            "missing field `version`\n");
}

TEST(ManifestParse, TableOrderAndExtraKeysDoNotMatter) {
  // Unknown keys and tables at any depth are skipped, and table order does not change the result.
  EXPECT_EQ(read("extra = 1\n" + kSandbox + "[other]\nx = { y = [1.5] }\n" + kPublisher + kPackage),
            read(kValid));
}

TEST(ManifestParse, DefaultsOfAbsentAndEmptyTables) {
  // Absent optional tables decode to defaults, with entrypoint and cli left as empty optionals.
  auto plain = read(kValid);
  EXPECT_EQ(plain.trust, Trust{});
  EXPECT_EQ(plain.continuity, ContinuityContract{});
  EXPECT_EQ(plain.accessibility, Accessibility{});
  EXPECT_EQ(plain.entrypoint, std::nullopt);
  EXPECT_EQ(plain.providers, Providers{});
  EXPECT_EQ(plain.cli, std::nullopt);
  EXPECT_EQ(plain.package.isa, IsaRequirements{});

  // An empty table differs only for entrypoint and cli, which become present default values
  // instead of nullopt.
  auto empties = read(
      "trust = {}\ncontinuity = {}\naccessibility = {}\nproviders = {}\nentrypoint = {}\n"
      "cli = {}\n" +
      kValid);
  EXPECT_EQ(empties.trust, plain.trust);
  EXPECT_EQ(empties.continuity, plain.continuity);
  EXPECT_EQ(empties.accessibility, plain.accessibility);
  EXPECT_EQ(empties.providers, plain.providers);
  EXPECT_EQ(empties.entrypoint, Entrypoint{});
  EXPECT_EQ(empties.cli, Cli{});

  // A date where a table is expected reads as an empty table.
  auto dates = read("trust = 1979-05-27\ncontinuity = 1979-05-27\ncli = 1979-05-27\n" + kValid);
  EXPECT_EQ(dates.continuity, ContinuityContract{});
  EXPECT_EQ(dates.cli, Cli{});

  // An explicit `required = []` reads as an empty list.
  auto explicit_empty = read(kValid + "[continuity]\nrequired = []\n");
  EXPECT_TRUE(explicit_empty.continuity.required.empty());

  // Snake-case spellings of hyphenated keys are unknown keys.
  auto unknown = read(kValid + "[entrypoint]\ngui_bin = \"g\"\nsplash_budget_ms = 5\n");
  EXPECT_EQ(unknown.entrypoint, Entrypoint{});
}

TEST(ManifestParse, ValuesInEveryForm) {
  // A struct given as an array fills its fields in declaration order and leaves missing trailing
  // fields at their defaults. The entrypoint's seventh element lies beyond its six fields and is
  // dropped.
  auto m = read(
      "top-level-extra = { anything = [1, 2] }\n"
      "package = [\"id\", \"\", \"cat\", \"2.0.0\", { plugin = [] }, \"rt/1.0\", [\"x86-64-v3\"]]\n"
      "publisher = [\"k\"]\n"
      "trust = [[[\"a\", \"c\"], { attestor = \"b\", claim = \"d\", signature = \"s\" }]]\n"
      "continuity = [[], \"media-position-v1\"]\n"
      "sandbox = [[\"ns\"], \"sc\", \"ll\", [[\"/r\"]], [\"allowlist\"], { b = \"deny\", A = "
      "\"via-host\" }, { \"z.z\" = \"optional\", y = \"required@+007\" }]\n"
      "entrypoint = [\"bin\", \"both\", \"g\", \"\", [\"s.png[0x10:0X20]\"], 0, \"ignored\"]\n"
      "providers = [[\" Text/Plain \", \"text/plain\"], [\".TXT\", \"txt\", \"..\", \".\"], "
      "[\"Web+App:\", \"web+app\"]]\n"
      "cli = [[\"run\", \"serve\"]]\n");
  EXPECT_EQ(m.package, (Package{"id", "", "cat", "2.0.0", PackageKind::Plugin, "rt/1.0",
                                IsaRequirements{X86Level::V3, std::nullopt}}));
  EXPECT_EQ(m.publisher, (Publisher{"k", ""}));
  EXPECT_EQ(m.trust.attested_by, (std::vector<TrustAttestation>{{"a", "c", ""}, {"b", "d", "s"}}));
  EXPECT_EQ(m.continuity, (ContinuityContract{{}, SemanticSchema::MediaPositionV1}));
  // Portal and service maps come out sorted by key. A service with no `@` gets version 1, and
  // `+007` reads as 7.
  EXPECT_EQ(debug_form(m.sandbox),
            "Sandbox { namespaces: [\"ns\"], seccomp: \"sc\", landlock: \"ll\", fs: SandboxFs { "
            "read: [\"/r\"], write: [] }, net: SandboxNet { mode: Allowlist, hosts: [] }, "
            "portals: {\"A\": ViaHost, \"b\": Deny}, services: {\"y\": ServiceReq { protocol: "
            "\"y\", requirement: Required, version: 7 }, \"z.z\": ServiceReq { protocol: "
            "\"z.z\", requirement: Optional, version: 1 }} }");
  // Splash offsets accept both 0x and 0X, and a cli-bin of "" stays an empty string rather than
  // becoming nullopt.
  EXPECT_EQ(
      m.entrypoint,
      (Entrypoint{
          "bin", EntryType::Both, "g", "", {SplashSegment{"s.png", std::pair{16u, 32u}}}, 0}));
  // Providers are normalized and then de-duplicated. ` Text/Plain ` is trimmed and lowercased to
  // `text/plain`, `.TXT` loses its dot and case, `..` and `.` both become the empty extension, and
  // `Web+App:` drops its colon.
  EXPECT_EQ(m.providers, (Providers{{"text/plain"}, {"txt", ""}, {"web+app"}}));
  EXPECT_EQ(m.cli, (Cli{{"run", "serve"}}));
}

TEST(ManifestParse, ByteOrderMarkAndAliases) {
  // Once the byte order mark is skipped, `uri-schemes` reads the same as `schemes`.
  auto with_mark = read("\xEF\xBB\xBF" + kValid + "[providers]\nuri-schemes = [\"x\"]\n");
  EXPECT_EQ(with_mark, read(kValid + "[providers]\nschemes = [\"x\"]\n"));
  // Only one mark is skipped; a second one is document text.
  EXPECT_FALSE(parse_manifest("\xEF\xBB\xBF\xEF\xBB\xBF" + kValid).has_value());
  // `v8-a` is an alias of armv8-a. `x86-64` is not the `x86_64` key, so it is ignored and x86_64
  // stays unset.
  auto kinds = read(kPackage + kPublisher + kSandbox +
                    "[package.isa]\naarch64 = \"v8-a\"\n"
                    "x86-64 = \"v3\"\n");
  EXPECT_EQ(kinds.package.isa, (IsaRequirements{std::nullopt, Aarch64Level::Armv8A}));
}

TEST(ManifestParse, DiagnosticFormOfADecodeFailure) {
  auto r = parse_manifest("");
  ASSERT_FALSE(r.has_value());
  // The debug form also shows the raw text and the byte span of the error.
  EXPECT_EQ(debug_manifest_toml_error(r.error()),
            "Toml(TomlError { message: \"missing field `package`\", raw: Some(\"\"), keys: [], "
            "span: Some(0..0) })");
}

}  // namespace
}  // namespace vesk
