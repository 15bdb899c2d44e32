/*
 * Pins the JSON text format of IndexEntry and RegistryIndex: the exact pretty output of the
 * writers, the inputs the parsers accept, and the exact error text, with line and column, for each
 * refused input. Entry texts are built by object_text, valid_members, with and plus, which put one
 * member per line so each expected error line can be counted from a member's index. Accepted
 * inputs are compared field by field with a hand-built value. Refusals are compared with the whole
 * error string, so a change in wording or position fails a test.
 */
#include <gtest/gtest.h>

#include "registry_types/index_entry.hpp"
#include "registry_types/registry_index.hpp"

namespace vesk {
namespace {

// Every field gets a distinct value. The ticket holds a double quote so the writer's escaping is
// checked, and runtime is set so its key appears in the output.
IndexEntry sample_entry() {
  IndexEntry e;
  e.app_id = "org.example.notes";
  e.version = "1.2.0";
  e.package_id = "zpak:" + std::string(64, 'a');
  e.zpak_hash = std::string(64, 'b');
  e.size_bytes = 4096;
  e.arch = Arch::AArch64;
  e.isa = "aarch64-v8.4";
  e.runtime = "vesk-runtime/1";
  e.publisher_identity = "ed25519:" + std::string(64, 'c');
  e.publisher_signature = std::string(128, 'd');
  e.ticket = "blob\"ticket";
  return e;
}

// Expected writer output for sample_entry: two-space indent, a colon and space after each key, no
// trailing newline, and runtime placed between isa and publisher_identity.
const std::string kSampleEntryJson =
    "{\n"
    "  \"app_id\": \"org.example.notes\",\n"
    "  \"version\": \"1.2.0\",\n"
    "  \"package_id\": \"zpak:" +
    std::string(64, 'a') +
    "\",\n"
    "  \"zpak_hash\": \"" +
    std::string(64, 'b') +
    "\",\n"
    "  \"size_bytes\": 4096,\n"
    "  \"arch\": \"aarch64\",\n"
    "  \"isa\": \"aarch64-v8.4\",\n"
    "  \"runtime\": \"vesk-runtime/1\",\n"
    "  \"publisher_identity\": \"ed25519:" +
    std::string(64, 'c') +
    "\",\n"
    "  \"publisher_signature\": \"" +
    std::string(128, 'd') +
    "\",\n"
    "  \"ticket\": \"blob\\\"ticket\"\n"
    "}";

// This is an exact string comparison, so any change of key order, spacing or escaping fails here.
TEST(IndexEntryJson, WritesKeysInOrderPretty) {
  EXPECT_EQ(write_index_entry_json(sample_entry()), kSampleEntryJson);
}

// A default entry has no runtime, and the writer leaves the key out entirely rather than writing
// null. Numbers default to 0, strings to empty, and arch is set to x86_64 here.
TEST(IndexEntryJson, AbsentRuntimeHasNoKey) {
  IndexEntry e;
  e.arch = Arch::X86_64;
  EXPECT_EQ(write_index_entry_json(e),
            "{\n"
            "  \"app_id\": \"\",\n"
            "  \"version\": \"\",\n"
            "  \"package_id\": \"\",\n"
            "  \"zpak_hash\": \"\",\n"
            "  \"size_bytes\": 0,\n"
            "  \"arch\": \"x86_64\",\n"
            "  \"isa\": \"\",\n"
            "  \"publisher_identity\": \"\",\n"
            "  \"publisher_signature\": \"\",\n"
            "  \"ticket\": \"\"\n"
            "}");
}

TEST(IndexEntryJson, RoundTrips) {
  // An empty runtime is a present value and must come back as an empty string, not as absent, so
  // the writer has to emit the key for it.
  for (auto runtime : {std::optional<std::string>("x/1"), std::optional<std::string>("")}) {
    auto e = sample_entry();
    e.runtime = runtime;
    EXPECT_EQ(parse_index_entry_json(write_index_entry_json(e)).value(), e);
  }
  // The absent case must round-trip too, which needs the parser to treat a missing runtime key as
  // unset.
  auto e = sample_entry();
  e.runtime.reset();
  EXPECT_EQ(parse_index_entry_json(write_index_entry_json(e)).value(), e);
}

// An entry object with one member per line: member k is on line k + 2.
std::string object_text(const std::vector<std::string>& members) {
  std::string text = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    // The separator goes before every member but the first, so there is never a trailing comma;
    // with no members the result is an opening brace, two newlines and a closing brace.
    if (i > 0) text += ",\n";
    text += members[i];
  }
  return text + "\n}";
}

// The members of a valid entry, `runtime` left out; replace or drop some per case.
std::vector<std::string> valid_members() {
  // The order matches the writer's key order. The cases below replace members by position: index 0
  // is app_id, 4 is size_bytes, 5 is arch and 9 is ticket.
  return {
      R"("app_id": "a")",     R"("version": "1")",           R"("package_id": "zpak:00")",
      R"("zpak_hash": "00")", R"("size_bytes": 5)",          R"("arch": "x86_64")",
      R"("isa": "x86_64")",   R"("publisher_identity": "")", R"("publisher_signature": "")",
      R"("ticket": "")",
  };
}

// The replaced member stays at the same index, so it sits on line index + 2 of object_text's
// output.
std::vector<std::string> with(std::size_t index, std::string member) {
  auto m = valid_members();
  m[index] = std::move(member);
  return m;
}

std::vector<std::string> plus(std::vector<std::string> extra) {
  auto m = valid_members();
  m.insert(m.end(), extra.begin(), extra.end());
  return m;
}

// Each expected entry differs from plain in one field. plain keeps the default arch, which matches
// the "x86_64" in the texts.
TEST(IndexEntryJson, AcceptedForms) {
  IndexEntry plain;
  plain.app_id = "a";
  plain.version = "1";
  plain.package_id = "zpak:00";
  plain.zpak_hash = "00";
  plain.size_bytes = 5;
  plain.isa = "x86_64";
  IndexEntry with_runtime = plain;
  with_runtime.runtime = "r/1";
  IndexEntry on_arm = plain;
  on_arm.arch = Arch::AArch64;
  IndexEntry huge = plain;
  // UINT64_MAX is the largest size accepted; the next value up is refused in Refusals.
  huge.size_bytes = UINT64_MAX;

  // Unknown keys are ignored whatever their value, and key matching is case-sensitive, so "Ticket"
  // counts as unknown. arch also accepts a one-key object whose value is null. The array form
  // lists all eleven fields by position in writer order, with runtime eighth, and whitespace
  // around it is allowed.
  const std::pair<std::string, IndexEntry> cases[] = {
      {object_text(valid_members()), plain},
      {object_text(plus({R"("runtime": null)"})), plain},
      {object_text(plus({R"("runtime": "r/1")"})), with_runtime},
      {object_text(plus({R"("extra": {"deep": [1, {"x": null}]})", R"("Ticket": 5)"})), plain},
      {object_text(with(5, R"("arch": "aarch64")")), on_arm},
      {object_text(with(5, R"("arch": {"aarch64": null})")), on_arm},
      {object_text(with(4, R"("size_bytes": 18446744073709551615)")), huge},
      {R"(["a","1","zpak:00","00",5,"x86_64","x86_64",null,"","",""])", plain},
      {R"( ["a","1","zpak:00","00",5,"x86_64","x86_64","r/1","","",""] )", with_runtime},
  };
  // ASSERT stops at the first parse failure and prints the parser's message, so *read is reached
  // only on success.
  for (const auto& [text, entry] : cases) {
    auto read = parse_index_entry_json(text);
    ASSERT_TRUE(read) << text << "\n" << read.error().text();
    EXPECT_EQ(*read, entry) << text;
  }
}

TEST(IndexEntryJson, Refusals) {
  auto no_version_no_ticket = valid_members();
  no_version_no_ticket.erase(no_version_no_ticket.begin() + 9);
  no_version_no_ticket.erase(no_version_no_ticket.begin() + 1);
  auto app_id_twice = valid_members();
  app_id_twice.insert(app_id_twice.begin() + 1, R"("app_id": "b")");

  const std::pair<std::string, std::string> cases[] = {
      {object_text(app_id_twice), "duplicate field `app_id` at line 3 column 9"},
      {object_text(plus({R"("runtime": null)", R"("runtime": "r")"})),
       "duplicate field `runtime` at line 13 column 10"},
      {object_text(no_version_no_ticket), "missing field `version` at line 10 column 1"},
      {"{}", "missing field `app_id` at line 1 column 2"},
      {object_text(with(5, R"("arch": "arm64")")),
       "unknown variant `arm64`, expected `x86_64` or `aarch64` at line 7 column 15"},
      {object_text(with(5, R"("arch": "X86_64")")),
       "unknown variant `X86_64`, expected `x86_64` or `aarch64` at line 7 column 16"},
      {object_text(with(5, R"("arch": {"arm": null})")),
       "unknown variant `arm`, expected `x86_64` or `aarch64` at line 7 column 15"},
      // The text is another publisher's: no control character of it reaches a terminal.
      {object_text(with(5, R"("arch": "\u001b[31m")")),
       "unknown variant `\\033[31m`, expected `x86_64` or `aarch64` at line 7 column 20"},
      {object_text(with(5, R"("arch": {"x86_64": 1})")),
       "invalid type: integer `1`, expected unit variant at line 7 column 20"},
      {object_text(with(5, R"("arch": {})")), "expected value at line 7 column 10"},
      {object_text(with(5, R"("arch": {"x86_64": null, "aarch64": null})")),
       "expected value at line 7 column 35"},
      {object_text(with(5, R"("arch": 0)")),
       "invalid type: integer `0`, expected enum Arch at line 7 column 9"},
      {object_text(with(0, R"("app_id": 5)")),
       "invalid type: integer `5`, expected a string at line 2 column 11"},
      {object_text(with(9, R"("ticket": null)")),
       "invalid type: null, expected a string at line 11 column 14"},
      {object_text(plus({R"("runtime": ["r"])"})),
       "invalid type: sequence, expected a string at line 12 column 16"},
      {object_text(with(4, R"("size_bytes": "5")")),
       "invalid type: string \"5\", expected u64 at line 6 column 17"},
      {object_text(with(4, R"("size_bytes": -1)")),
       "invalid value: integer `-1`, expected u64 at line 6 column 16"},
      {object_text(with(4, R"("size_bytes": 1.5)")),
       "invalid type: floating point `1.5`, expected u64 at line 6 column 17"},
      {object_text(with(4, R"("size_bytes": 18446744073709551616)")),
       "invalid type: floating point `18446744073709551616`, expected u64 at line 6 column 34"},
      {R"("x")", "invalid type: string \"x\", expected struct IndexEntry at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected struct IndexEntry at line 1 column 4"},
      {R"(["a","1","zpak:00","00",5,"x86_64","x86_64",null,"",""])",
       "invalid length 10, expected struct IndexEntry with 11 elements at line 1 column 55"},
      {"[]", "invalid length 0, expected struct IndexEntry with 11 elements at line 1 column 2"},
      {R"(["a","1","zpak:00","00",5,"x86_64","x86_64",null,"","","",""])",
       "trailing characters at line 1 column 58"},
      {object_text(valid_members()) + "x", "trailing characters at line 12 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  // ASSERT_FALSE guards read.error(), which is only valid on a failed result.
  for (const auto& [text, message] : cases) {
    auto read = parse_index_entry_json(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().text(), message) << text;
  }
}

// Only format, registry_id and generated_unix are set. signer_identity, signature and an empty
// packages array are still written, unlike an entry's absent runtime.
TEST(RegistryIndexJson, WritesAllKeysPretty) {
  RegistryIndex index;
  index.format = 1;
  index.registry_id = "local";
  index.generated_unix = 1700000000;
  EXPECT_EQ(write_registry_index_json(index),
            "{\n"
            "  \"format\": 1,\n"
            "  \"registry_id\": \"local\",\n"
            "  \"generated_unix\": 1700000000,\n"
            "  \"signer_identity\": \"\",\n"
            "  \"signature\": \"\",\n"
            "  \"packages\": []\n"
            "}");

  // The two entries differ in app_id and runtime. Nested entries are indented four more spaces and
  // separated by a comma and newline, and only the second gets a runtime key.
  IndexEntry small;
  small.app_id = "a";
  index.packages = {small, small};
  index.packages[1].app_id = "b";
  index.packages[1].runtime = "r/1";
  const std::string entry_a =
      "    {\n"
      "      \"app_id\": \"a\",\n"
      "      \"version\": \"\",\n"
      "      \"package_id\": \"\",\n"
      "      \"zpak_hash\": \"\",\n"
      "      \"size_bytes\": 0,\n"
      "      \"arch\": \"x86_64\",\n"
      "      \"isa\": \"\",\n"
      "      \"publisher_identity\": \"\",\n"
      "      \"publisher_signature\": \"\",\n"
      "      \"ticket\": \"\"\n"
      "    }";
  const std::string entry_b =
      "    {\n"
      "      \"app_id\": \"b\",\n"
      "      \"version\": \"\",\n"
      "      \"package_id\": \"\",\n"
      "      \"zpak_hash\": \"\",\n"
      "      \"size_bytes\": 0,\n"
      "      \"arch\": \"x86_64\",\n"
      "      \"isa\": \"\",\n"
      "      \"runtime\": \"r/1\",\n"
      "      \"publisher_identity\": \"\",\n"
      "      \"publisher_signature\": \"\",\n"
      "      \"ticket\": \"\"\n"
      "    }";
  EXPECT_EQ(write_registry_index_json(index),
            "{\n"
            "  \"format\": 1,\n"
            "  \"registry_id\": \"local\",\n"
            "  \"generated_unix\": 1700000000,\n"
            "  \"signer_identity\": \"\",\n"
            "  \"signature\": \"\",\n"
            "  \"packages\": [\n" +
                entry_a + ",\n" + entry_b +
                "\n"
                "  ]\n"
                "}");
  // Parsing the nested output back must give both entries, including the present runtime.
  EXPECT_EQ(parse_registry_index_json(write_registry_index_json(index)).value(), index);
}

// Only format, registry_id and generated_unix are required; the other fields default. Object keys
// may come in any order, unknown keys are ignored, and the array form needs at least the first
// three positions. format is a u32, so 4294967295 is its largest value.
TEST(RegistryIndexJson, AcceptedForms) {
  RegistryIndex bare;
  bare.format = 1;
  bare.registry_id = "r";
  bare.generated_unix = 9;
  RegistryIndex seven = bare;
  seven.format = 7;
  RegistryIndex full = bare;
  full.format = 4294967295;
  full.signer_identity = "s";
  full.signature = "g";
  full.packages.emplace_back();
  full.packages[0].app_id = "a";
  // This is a nested entry in its array form, with runtime null; packages accepts the same entry
  // forms as a top-level parse.
  const std::string entry = R"(["a","","","",0,"x86_64","",null,"","",""])";

  const std::pair<std::string, RegistryIndex> cases[] = {
      {R"({"format": 1, "registry_id": "r", "generated_unix": 9})", bare},
      {R"({"generated_unix": 9, "x": [], "registry_id": "r", "format": 7})", seven},
      {R"([1, "r", 9])", bare},
      {R"([1, "r", 9, "", ""])", bare},
      {R"({"format": 4294967295, "registry_id": "r", "generated_unix": 9, "signer_identity": "s",)"
       R"( "signature": "g", "packages": [)" +
           entry + "]}",
       full},
      {R"([4294967295, "r", 9, "s", "g", [)" + entry + "]]", full},
  };
  for (const auto& [text, index] : cases) {
    auto read = parse_registry_index_json(text);
    ASSERT_TRUE(read) << text << "\n" << read.error().text();
    EXPECT_EQ(*read, index) << text;
  }
}

TEST(RegistryIndexJson, Refusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"generated_unix": 1})", "missing field `format` at line 1 column 21"},
      {R"({"format": 1, "registry_id": "r"})",
       "missing field `generated_unix` at line 1 column 33"},
      {R"({"format": 1, "format": 1})", "duplicate field `format` at line 1 column 23"},
      {R"({"format": 1, "registry_id": "r", "generated_unix": 9, "packages": [], "packages": []})",
       "duplicate field `packages` at line 1 column 82"},
      {R"({"format": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"format": "1"})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {R"({"packages": {}})", "invalid type: map, expected a sequence at line 1 column 15"},
      {R"({"packages": [1]})",
       "invalid type: integer `1`, expected struct IndexEntry at line 1 column 15"},
      {"{\"packages\": [\n{\"app_id\": \"a\"}]}", "missing field `version` at line 2 column 15"},
      {R"([1, "r"])",
       "invalid length 2, expected struct RegistryIndex with 6 elements at line 1 column 8"},
      {R"([1, "r", 9, "", "", [], 0])", "trailing characters at line 1 column 24"},
      {"null", "invalid type: null, expected struct RegistryIndex at line 1 column 4"},
      {R"({"format": 1, "registry_id": "r", "generated_unix": 9} {})",
       "trailing characters at line 1 column 56"},
  };
  for (const auto& [text, message] : cases) {
    auto read = parse_registry_index_json(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().text(), message) << text;
  }
}

}  // namespace
}  // namespace vesk
