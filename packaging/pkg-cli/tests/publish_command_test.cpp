#include "pkg_cli/publish_command.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app_registry/build_index_entry.hpp"
#include "app_registry/testing/test_servers.hpp"
#include "publish_fixture.hpp"
#include "support/core/hex.hpp"
#include "support/core/quote.hpp"
#include "support/fs/file_io.hpp"
#include "support/json/reader.hpp"
#include "testing/python.hpp"

namespace vesk {
namespace {

using fixtures::identity_of;
using fixtures::write_identity;

struct PublishRun {
  Result<void> result;
  std::string out;
  std::string err;
};

class PublishCommand : public fixtures::PublishFixture {
 protected:
  void SetUp() override {
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("all_proxy");
    ::unsetenv("ALL_PROXY");
    PublishFixture::SetUp();
  }
  PublishRun run(const Command::Publish& args) {
    StringWriter out, err;
    auto result = run_publish(args, out, err);
    return {result, out.text(), err.text()};
  }
  IndexEntry expected_entry() const {
    auto bytes = read_file(package_.path);
    return build_index_entry(as_bytes(*bytes), publisher_, std::nullopt)->entry;
  }
};

TEST_F(PublishCommand, DryRunPrintsTheEntryAndTouchesNoRegistry) {
  auto r = run([&] {
    auto a = args((dir_ / "nowhere").string());
    a.dry_run = true;
    return a;
  }());
  ASSERT_TRUE(r.result) << r.result.error().message();
  IndexEntry entry = expected_entry();
  EXPECT_EQ(r.out, write_index_entry_json(entry) + "\n");
  EXPECT_EQ(r.err, fmt::format("content-hash: blake3:{}\npackage-id:   {}\n", entry.zpak_hash,
                               format_package_id(package_.id)));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
}

// The runtime a package names is its author's text: printed in the entry's JSON, its C1 and
// bidirectional controls are written as \u escapes, which read back as the same text.
TEST_F(PublishCommand, DryRunPrintsTheRuntimeWithoutTerminalControls) {
  Manifest manifest = fixtures::service_manifest(publisher_);
  manifest.package.runtime = "vesk-runtime/1.0\xc2\x9bm\u202E\u2066";
  package_ = fixtures::crafted_file(dir_ / "evil.zpak", manifest, publisher_);
  auto a = args("r");
  a.dry_run = true;
  auto r = run(a);
  ASSERT_TRUE(r.result) << r.result.error().message();
  EXPECT_NE(r.out.find("\n  \"runtime\": \"vesk-runtime/1.0\\u009bm\\u202e\\u2066\",\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(parse_index_entry_json(r.out)->runtime, manifest.package.runtime);
}

TEST_F(PublishCommand, DryRunWithoutIdentitySignsWithAFreshKeyThatIsNotThePublisher) {
  auto a = args("r");
  a.dry_run = true;
  a.identity.reset();
  auto r = run(a);
  ASSERT_FALSE(r.result);
  const std::string& m = r.result.error().message();
  EXPECT_TRUE(m.starts_with("build entry: signing identity ed25519:")) << m;
  EXPECT_TRUE(m.ends_with(fmt::format(" does not match the manifest publisher ed25519:{}",
                                      encode_hex(publisher_.public_key()))))
      << m;
  EXPECT_EQ(r.out, "");
}

TEST_F(PublishCommand, ChecksItsArgumentsInOrder) {
  struct Case {
    std::string name;
    Command::Publish args;
    Error error;
  };
  auto missing_file = args("r");
  missing_file.file = dir_ / "missing.zpak";
  missing_file.arch = "amd64";
  auto upper_arch = args("r");
  upper_arch.arch = "X86_64";
  upper_arch.identity = dir_ / "missing.json";
  auto escaped_arch = args("r");
  escaped_arch.arch = "a\"\n";
  escaped_arch.dry_run = true;
  auto keyless = args("r");
  keyless.identity.reset();
  auto bad_identity = args("https://127.0.0.1:1");
  bad_identity.identity = dir_ / "missing.json";
  auto keyless_ftp = args("ftp://host");
  keyless_ftp.identity.reset();
  auto bad_identity_ftp = args("ftp://host");
  bad_identity_ftp.identity = dir_ / "missing.json";
  auto mistyped = args("htps://registry.example.org");
  mistyped.registry_key = dir_ / "missing.json";
  auto mistyped_http = args("http:/registry.example.org");
  mistyped_http.registry_key = dir_ / "missing.json";
  auto empty_file_url = args("file://");
  empty_file_url.registry_key = dir_ / "missing.json";
  auto empty_path = args("");
  empty_path.registry_key = dir_ / "missing.json";
  const Case cases[] = {
      {"file first", missing_file,
       Error(fmt::format("read {}", (dir_ / "missing.zpak").string()),
             {"No such file or directory (os error 2)"})},
      {"arch before identity", upper_arch,
       Error("unknown --arch \"X86_64\" (expected x86_64 or aarch64)")},
      {"arch quoted", escaped_arch,
       Error("unknown --arch \"a\\\"\\n\" (expected x86_64 or aarch64)")},
      {"identity required", keyless,
       Error("--identity is required to publish (only --dry-run may run keyless)")},
      {"identity passed on", bad_identity,
       Error(fmt::format("read identity {}", (dir_ / "missing.json").string()),
             {"No such file or directory (os error 2)"})},
      {"identity required before the scheme", keyless_ftp,
       Error("--identity is required to publish (only --dry-run may run keyless)")},
      {"identity loaded before the scheme", bad_identity_ftp,
       Error(fmt::format("read identity {}", (dir_ / "missing.json").string()),
             {"No such file or directory (os error 2)"})},
      {"scheme before the registry key", mistyped,
       Error("unsupported registry URL scheme \"htps\" (expected a directory, file://, http:// "
             "or https://)")},
      {"mistyped http before the registry key", mistyped_http,
       Error("mistyped registry URL \"http:/registry.example.org\" (expected \"http://\" and a "
             "host)")},
      {"no directory in file:// before the registry key", empty_file_url,
       Error("registry \"file://\" names no directory (expected a path after \"file://\", such "
             "as file://. for the current directory)")},
      {"no directory before the registry key", empty_path,
       Error("registry \"\" names no directory (expected a path, such as . for the current "
             "directory)")},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    ASSERT_FALSE(r.result) << c.name;
    EXPECT_EQ(r.result.error(), c.error) << c.name;
  }
}

class PublishCommandHttp : public PublishCommand {
 protected:
  std::unique_ptr<testing::PythonServer> start(std::vector<std::string> extra = {}) {
    std::vector<std::string> a{"--record", (dir_ / "requests.jsonl").string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return std::make_unique<testing::PythonServer>(testing::test_server("http_registry_server.py"),
                                                   a);
  }
};

TEST_F(PublishCommandHttp, SendsTheEntryAndNamesTheRegistryAsTyped) {
  auto server = start();
  auto a = args(fmt::format("http://user:pw@127.0.0.1:{}///", server->port()));
  a.registry_key = dir_ / "never-read.json";
  a.serve = true;
  auto r = run(a);
  ASSERT_TRUE(r.result) << r.result.error().message();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, fmt::format("emitted signed entry for org.example.svc@1.0.0 to "
                               "http://127.0.0.1:{}///\n",
                               server->port()));
  std::string recorded = testing::slurp(dir_ / "requests.jsonl");
  EXPECT_NE(recorded.find("\"path\": \"/publish\""), std::string::npos) << recorded;
}

// A password with a character a URL cannot carry unencoded ('/', '?', '#') ends the
// authority early, in no host: nothing before the last '@' is shown all the same.
TEST_F(PublishCommand, ShowsNoUserInformationHoweverMalformedTheUrl) {
  for (std::string password : {"se/cret", "p#ss", "p?ss", "secret"}) {
    auto r = run(args(fmt::format("http://alice:{}@127.0.0.1:1/", password)));
    ASSERT_FALSE(r.result) << password;
    const std::string& m = r.result.error().message();
    EXPECT_TRUE(m.starts_with("emit to registry: POST http://127.0.0.1:1/publish: ")) << m;
    EXPECT_EQ(m.find("alice"), std::string::npos) << m;
    EXPECT_EQ(m.find(password), std::string::npos) << m;
    EXPECT_EQ(r.err, "") << password;
  }
}

// The registry text is the user's, perhaps from a variable: the result line cuts it.
TEST_F(PublishCommandHttp, CutsALongRegistryTextInTheResultLine) {
  auto server = start();
  std::string head = fmt::format("http://127.0.0.1:{}/#", server->port());
  auto r = run(args(head + std::string(120'000, 'a')));
  ASSERT_TRUE(r.result) << r.result.error().message().substr(0, 300);
  EXPECT_EQ(r.err, fmt::format("emitted signed entry for org.example.svc@1.0.0 to {}{}...\n", head,
                               std::string(kShownValueBytes - head.size(), 'a')));
}

// The app id and version are the package author's own texts: their control characters
// are escaped, and a huge one is cut.
TEST_F(PublishCommandHttp, ShowsTheAppIdAndVersionWithoutControlCharacters) {
  auto server = start();
  for (const auto& c : fixtures::hostile_names()) {
    package_ = fixtures::crafted_file(
        dir_ / "evil.zpak",
        fixtures::manifest_for(publisher_, PackageKind::Service, c.id, c.version), publisher_);
    auto r = run(args(fmt::format("http://127.0.0.1:{}", server->port())));
    ASSERT_TRUE(r.result) << r.result.error().message();
    EXPECT_EQ(r.err, fmt::format("emitted signed entry for {} to http://127.0.0.1:{}\n", c.shown,
                                 server->port()));
  }
}

// The body of the one request the test registry recorded.
std::string recorded_body(const std::filesystem::path& record) {
  std::string line = testing::slurp(record);
  json::Reader reader(line);
  EXPECT_TRUE(reader.begin_object());
  while (auto key = reader.next_key()) {
    if (!*key) break;
    if (**key == "body") return *reader.read_string();
    (void)reader.skip_value();
  }
  return {};
}

TEST_F(PublishCommandHttp, SendsWhatTheDryRunPrints) {
  auto server = start();
  auto a = args(fmt::format("http://127.0.0.1:{}", server->port()));
  ASSERT_TRUE(run(a).result);
  a.dry_run = true;
  auto dry = run(a);
  ASSERT_TRUE(dry.result);
  EXPECT_EQ(recorded_body(dir_ / "requests.jsonl") + "\n", dry.out);
}

TEST_F(PublishCommandHttp, WrapsTheFailuresOfTheHttpRoad) {
  auto server = start({"--status", "404"});
  auto rejected = run(args(fmt::format("http://127.0.0.1:{}", server->port())));
  ASSERT_FALSE(rejected.result);
  EXPECT_EQ(rejected.result.error(),
            Error("emit to registry: registry rejected publish: HTTP 404 Not Found"));

  auto other = args(fmt::format("http://127.0.0.1:{}", server->port()));
  other.identity = write_identity(dir_ / "other.json", identity_of(2));
  auto foreign = run(other);
  ASSERT_FALSE(foreign.result);
  EXPECT_EQ(foreign.result.error(),
            Error(fmt::format("build entry: signing identity ed25519:{} does not match the "
                              "manifest publisher ed25519:{}",
                              encode_hex(identity_of(2).public_key()),
                              encode_hex(publisher_.public_key()))));
  EXPECT_EQ(foreign.err, "");
}

}  // namespace
}  // namespace vesk
