#include "app_registry/publish_https.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "app_registry/build_index_entry.hpp"
#include "app_registry/http_status.hpp"
#include "app_registry/registry_url.hpp"
#include "app_registry/testing/test_servers.hpp"
#include "app_registry/testing/zpak_fixture.hpp"
#include "support/core/quote.hpp"
#include "support/json/reader.hpp"
#include "testing/file_text.hpp"
#include "testing/program_run.hpp"
#include "testing/python.hpp"
#include "testing/scratch_dir.hpp"

namespace vesk {
namespace {

using testing::PythonServer;
using testing::ScratchDir;
using testing::slurp;

// One request as the test registry recorded it.
struct Recorded {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return std::nullopt;
  }
};

Recorded parse_record(std::string_view line) {
  Recorded r;
  json::Reader reader(line);
  EXPECT_TRUE(reader.begin_object());
  while (auto key = reader.next_key()) {
    if (!*key) break;
    if (**key == "headers") {
      EXPECT_TRUE(reader.begin_array());
      while (*reader.next_element()) {
        EXPECT_TRUE(reader.begin_array());
        (void)reader.next_element();
        std::string k = *reader.read_string();
        (void)reader.next_element();
        std::string v = *reader.read_string();
        (void)reader.next_element();
        r.headers.emplace_back(k, v);
      }
    } else {
      std::string value = *reader.read_string();
      if (**key == "method") r.method = value;
      if (**key == "path") r.path = value;
      if (**key == "body") r.body = value;
    }
  }
  return r;
}

std::vector<Recorded> read_records(const std::filesystem::path& path) {
  std::vector<Recorded> out;
  std::istringstream lines(slurp(path));
  for (std::string line; std::getline(lines, line);) out.push_back(parse_record(line));
  return out;
}

// Clears the proxy variables for one test and puts them back afterwards.
class ProxyEnvironment {
 public:
  ProxyEnvironment() {
    for (const char* name : kNames) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
  }
  ~ProxyEnvironment() {
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

IndexEntry signed_entry() {
  auto key = fixtures::identity_of(4);
  auto built = build_index_entry(fixtures::make_zpak(key).bytes, key, std::nullopt);
  EXPECT_TRUE(built);
  return built->entry;
}

int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class PublishHttps : public ::testing::Test {
 protected:
  std::unique_ptr<PythonServer> start_registry(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--record", record_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto server =
        std::make_unique<PythonServer>(testing::test_server("http_registry_server.py"), args);
    EXPECT_NE(server->port(), 0);
    return server;
  }
  std::string base(const PythonServer& s, std::string_view scheme = "http") const {
    return fmt::format("{}://127.0.0.1:{}", scheme, s.port());
  }

  ProxyEnvironment environment_;
  ScratchDir dir_;
  std::filesystem::path record_ = dir_ / "requests.jsonl";
  IndexEntry entry_ = signed_entry();
};

TEST_F(PublishHttps, PostsTheEntryAsJsonToThePublishPath) {
  auto server = start_registry();
  ASSERT_TRUE(publish_https(base(*server), entry_));
  auto records = read_records(record_);
  ASSERT_EQ(records.size(), 1u);
  const Recorded& r = records[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/publish");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("x-vesk-publisher"), entry_.publisher_identity);
  EXPECT_EQ(r.body, write_index_entry_json(entry_));
  EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.header("expect"), std::nullopt);
}

TEST_F(PublishHttps, AppendsThePublishPathAsText) {
  auto server = start_registry();
  const std::pair<std::string, std::string> cases[] = {
      {"///", "/publish"},
      {"/base", "/base/publish"},
      {"/base/", "/base/publish"},
      {"/?x=1", "/?x=1/publish"},
  };
  for (const auto& [suffix, path] : cases) {
    std::filesystem::remove(record_);
    ASSERT_TRUE(publish_https(base(*server) + suffix, entry_)) << suffix;
    auto records = read_records(record_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path, path) << suffix;
  }
}

TEST_F(PublishHttps, JudgesTheStatusAlone) {
  const std::tuple<int, std::string, std::string> cases[] = {
      {200, "error: everything went wrong", ""},
      {201, "", ""},
      {204, "", ""},
      {404, "no such registry", "registry rejected publish: HTTP 404 Not Found"},
      {500, "", "registry rejected publish: HTTP 500 Internal Server Error"},
      {599, "", "registry rejected publish: HTTP 599 <unknown status code>"},
  };
  for (const auto& [status, body, message] : cases) {
    auto server = start_registry({"--status", std::to_string(status), "--body", body});
    auto result = publish_https(base(*server), entry_);
    if (message.empty()) {
      EXPECT_TRUE(result) << status << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << status;
      EXPECT_EQ(result.error(), Error(message));
    }
  }
}

TEST_F(PublishHttps, StopsReadingAtTheBody) {
  auto server = start_registry({"--body-size", std::to_string(64 << 20)});
  EXPECT_TRUE(publish_https(base(*server), entry_));
}

// The entry is POSTed again, body and all, wherever a redirect sends it, so that the final
// status judges its delivery; only a 303, which says the entry was taken, is followed with
// a GET.
TEST_F(PublishHttps, FollowsARedirectWithTheSameRequest) {
  const std::pair<int, std::string> cases[] = {
      {301, "POST"}, {302, "POST"}, {303, "GET"}, {307, "POST"}, {308, "POST"},
  };
  for (const auto& [status, method] : cases) {
    auto server = start_registry({"--redirect-status", std::to_string(status)});
    std::filesystem::remove(record_);
    auto published = publish_https(base(*server) + "/redirect", entry_);
    ASSERT_TRUE(published) << status << ": " << published.error().message();
    auto records = read_records(record_);
    ASSERT_EQ(records.size(), 2u) << status;
    EXPECT_EQ(records[0].path, "/redirect/publish") << status;
    EXPECT_EQ(records[1].method, method) << status;
    EXPECT_EQ(records[1].path, "/publish") << status;
    EXPECT_EQ(records[1].body, method == "POST" ? write_index_entry_json(entry_) : "") << status;
    if (method == "POST") {
      EXPECT_EQ(records[1].header("content-type"), "application/json") << status;
      EXPECT_EQ(records[1].header("x-vesk-publisher"), entry_.publisher_identity) << status;
    }
  }
}

// The user's credentials go to the registry's own host alone, and the publish follows
// only to http and https, never further than ten redirects.
TEST_F(PublishHttps, FollowsARedirectOnlyWhereItMay) {
  auto other = start_registry();
  struct Case {
    std::string label;
    std::string redirect_base;
    std::optional<std::string> authorization;  // of the second request; none: not sent
  };
  const Case cases[] = {
      {"a path on the same host", "", "Basic YWxpY2U6czNjcmV0"},
      {"another host", fmt::format("http://localhost:{}", other->port()), std::nullopt},
  };
  for (const auto& c : cases) {
    auto server = start_registry({"--redirect-base", c.redirect_base});
    std::filesystem::remove(record_);
    auto published = publish_https(
        fmt::format("http://alice:s3cret@127.0.0.1:{}/redirect", server->port()), entry_);
    ASSERT_TRUE(published) << c.label << ": " << published.error().message();
    auto records = read_records(record_);
    ASSERT_EQ(records.size(), 2u) << c.label;
    EXPECT_EQ(records[0].header("authorization"), "Basic YWxpY2U6czNjcmV0") << c.label;
    EXPECT_EQ(records[1].header("authorization"), c.authorization) << c.label;
    EXPECT_EQ(records[1].body, write_index_entry_json(entry_)) << c.label;
  }

  auto ftp = start_registry({"--redirect-base", "ftp://alice:s3cret@127.0.0.1:1"});
  std::filesystem::remove(record_);
  std::string url = fmt::format("{}/redirect/publish", base(*ftp));
  auto refused = publish_https(base(*ftp) + "/redirect", entry_);
  EXPECT_EQ(refused ? Error("published") : refused.error(),
            Error(fmt::format("POST {0}: refused the redirect from {0} to "
                              "ftp://127.0.0.1:1/publish: only http and https are followed",
                              url)));
  EXPECT_EQ(read_records(record_).size(), 1u);

  PythonServer endless(testing::test_server("slow_registry_server.py"),
                       {"--answer",
                        "HTTP/1.1 307 Temporary Redirect\r\nLocation: /publish\r\n"
                        "content-length: 0\r\nconnection: close\r\n\r\n",
                        "--close"});
  ASSERT_NE(endless.port(), 0);
  auto looped = publish_https(base(endless), entry_);
  EXPECT_EQ(looped ? Error("published") : looped.error(),
            Error(fmt::format("POST {}/publish: redirected more than 10 times, giving up",
                              base(endless))));
}

TEST_F(PublishHttps, SendsUserInformationAsBasicAuthorization) {
  auto server = start_registry();
  ASSERT_TRUE(
      publish_https(fmt::format("http://alice:s3cret@127.0.0.1:{}", server->port()), entry_));
  auto records = read_records(record_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header("authorization"), "Basic YWxpY2U6czNjcmV0");
}

TEST_F(PublishHttps, NamesTheUrlWithoutUserInformationWhenSendingFails) {
  int port = closed_port();
  auto result = publish_https(fmt::format("http://alice:s3cret@127.0.0.1:{}/", port), entry_);
  ASSERT_FALSE(result);
  std::string prefix = fmt::format("POST http://127.0.0.1:{}/publish: ", port);
  EXPECT_TRUE(result.error().message().starts_with(prefix)) << result.error().message();
  EXPECT_GT(result.error().message().size(), prefix.size());
  EXPECT_EQ(result.error().message().find("alice"), std::string::npos);
  EXPECT_EQ(result.error().message().find("s3cret"), std::string::npos);
  EXPECT_TRUE(result.error().causes().empty());
}

// An http(s) URL without a host would go to whatever host libcurl reads into what is
// left: "http://" becomes "http:/publish", posted to a host named "publish".
TEST_F(PublishHttps, RefusesAUrlWithoutAHostBeforeAnyRequest) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://", "registry URL \"http://\" names no host (expected a host after \"http://\")"},
      {"https:///x",
       "registry URL \"https:///x\" names no host (expected a host after \"https://\")"},
      {"http://:8080/",
       "registry URL \"http://:8080/\" names no host (expected a host after \"http://\")"},
      {"https://alice:s3cret@/x",
       "registry URL \"https:///x\" names no host (expected a host after \"https://\")"},
      {"http://?q", "registry URL \"http://?q\" names no host (expected a host after \"http://\")"},
  };
  for (const auto& [registry, message] : cases) {
    auto result = publish_https(registry, entry_);
    EXPECT_EQ(result ? Error("published") : result.error(), Error(message)) << registry;
  }
}

// The registry text comes from outside: a message quotes it escaped and cut, never whole.
TEST_F(PublishHttps, QuotesTheUrlEscapedAndCut) {
  int port = closed_port();
  std::string head = fmt::format("http://alice:s3cret@127.0.0.1:{}/\x1b[31m", port);
  auto result = publish_https(head + std::string(120'000, 'a'), entry_);
  ASSERT_FALSE(result);
  const std::string& m = result.error().message();
  std::string prefix = fmt::format("POST http://127.0.0.1:{}/\\033[31maaa", port);
  EXPECT_TRUE(m.starts_with(prefix)) << m.substr(0, 300);
  EXPECT_NE(m.find("aaa...: "), std::string::npos) << m.substr(0, 300);
  EXPECT_LT(m.size(), 600u);
  EXPECT_EQ(m.find('\x1b'), std::string::npos);
  EXPECT_EQ(m.find("s3cret"), std::string::npos);
}

TEST_F(PublishHttps, ReportsAUrlThatDoesNotParse) {
  auto result = publish_https("http://[bad", entry_);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("POST http://[bad/publish: "))
      << result.error().message();
}

TEST_F(PublishHttps, RefusesAPublisherThatWouldInjectAHeader) {
  auto server = start_registry();
  entry_.publisher_identity = "ed25519:00\r\nx-injected: 1";
  auto result = publish_https(base(*server), entry_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            fmt::format("POST {}/publish: invalid HTTP header value for x-vesk-publisher",
                        base(*server)));
  EXPECT_FALSE(std::filesystem::exists(record_));
}

// A CA and a server certificate for 127.0.0.1 that it signed, made with openssl.
class TestCertificates {
 public:
  explicit TestCertificates(const std::filesystem::path& dir) : dir_(dir) {
    testing::write_file(dir / "ext.cnf",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                        "extendedKeyUsage=serverAuth\n");
    std::string d = dir.string();
    std::string script = fmt::format(
        "cd {0} && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout ca.key -out ca.pem -days 2 -subj /CN=vesk-test-ca && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
        "-out server.csr -subj /CN=127.0.0.1 && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile ext.cnf",
        d);
    ok_ = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
  }
  bool ok() const { return ok_; }
  std::filesystem::path ca() const { return dir_ / "ca.pem"; }
  std::vector<std::string> server_args() const {
    return {"--cert", (dir_ / "server.pem").string(), "--key", (dir_ / "server.key").string()};
  }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

TEST_F(PublishHttps, SpeaksTlsToARegistryWhoseCertificateVerifies) {
  TestCertificates certs(dir_.path());
  ASSERT_TRUE(certs.ok());
  auto server = start_registry(certs.server_args());
  auto published = publish_https(base(*server, "https"), entry_, {certs.ca()});
  ASSERT_TRUE(published) << published.error().message();
  auto records = read_records(record_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].body, write_index_entry_json(entry_));

  auto untrusted = publish_https(base(*server, "https"), entry_);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().message().starts_with(
      fmt::format("POST {}/publish: ", base(*server, "https"))));
  EXPECT_EQ(read_records(record_).size(), 1u);
}

// An https publish never goes on over plain HTTP: a redirect to http is refused before
// anything goes there, naming both ends and what the redirect meant. A 301, 302, 307 or
// 308 would carry the entry in the clear; a 303, or any redirect of the GETs after it,
// says the registry took the entry and points to a page, which is not fetched without TLS.
TEST_F(PublishHttps, RefusesARedirectFromHttpsToHttp) {
  TestCertificates certs(dir_.path());
  ASSERT_TRUE(certs.ok());
  auto plain_record = dir_ / "plain.jsonl";
  PythonServer plain(testing::test_server("http_registry_server.py"),
                     {"--record", plain_record.string()});
  ASSERT_NE(plain.port(), 0);
  const std::string plain_base = fmt::format("http://127.0.0.1:{}", plain.port());
  auto tls_redirecting = [&](int status, const std::string& to) {
    auto args = certs.server_args();
    args.insert(args.end(), {"--redirect-status", std::to_string(status), "--redirect-base", to});
    return start_registry(args);
  };
  const std::string carries_entry = ", which would send the entry without TLS";
  const std::string took_entry =
      ": the registry took the entry (303 See Other) and pointed to a plain-HTTP page, which "
      "is not fetched without TLS";
  struct Case {
    std::string label;
    std::vector<int> statuses;  // of the https hops in turn, the last one to plain HTTP
    std::string why;
  };
  const Case cases[] = {
      {"301", {301}, carries_entry},
      {"302", {302}, carries_entry},
      {"307", {307}, carries_entry},
      {"308", {308}, carries_entry},
      {"303", {303}, took_entry},
      {"303, then a 302 of its GET", {303, 302}, took_entry},
      {"307, then 303", {307, 303}, took_entry},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<PythonServer>> hops;
    std::string to = plain_base;
    std::string path = "/publish";
    for (auto status = c.statuses.rbegin(); status != c.statuses.rend(); ++status) {
      hops.push_back(tls_redirecting(*status, to));
      to = base(*hops.back(), "https");
      path = "/redirect" + path;
    }
    const std::string last = base(*hops.front(), "https") + "/redirect/publish";
    const std::string first = base(*hops.back(), "https") + path;
    auto published = publish_https(
        fmt::format("https://alice:s3cret@127.0.0.1:{}{}", hops.back()->port(),
                    path.substr(0, path.size() - std::string_view("/publish").size())),
        entry_, {certs.ca()});
    EXPECT_EQ(published ? Error("published") : published.error(),
              Error(fmt::format("POST {}: refused the redirect from {} to {}/publish{}", first,
                                last, plain_base, c.why)))
        << c.label;
    EXPECT_FALSE(std::filesystem::exists(plain_record)) << c.label;
  }
}

// Each hop of a redirected publish takes the proxy of its own scheme, as curl reads the
// variables: the plain-HTTP proxy never carries an https hop.
TEST_F(PublishHttps, TakesEachHopsProxyByItsScheme) {
  TestCertificates certs(dir_.path());
  ASSERT_TRUE(certs.ok());
  auto tls = start_registry(certs.server_args());
  auto plain = start_registry({"--redirect-base", base(*tls, "https")});
  auto p_record = dir_ / "p.txt";
  auto q_record = dir_ / "q.txt";
  PythonServer p(testing::test_server("forward_proxy.py"), {"--record", p_record.string()});
  PythonServer q(testing::test_server("forward_proxy.py"), {"--record", q_record.string()});
  ASSERT_TRUE(p.port() != 0 && q.port() != 0);
  const std::string via_p = fmt::format("http://127.0.0.1:{}", p.port());
  const std::string via_q = fmt::format("http://127.0.0.1:{}", q.port());
  const std::string post = fmt::format("POST {}/redirect/publish\n", base(*plain));
  const std::string connect = fmt::format("CONNECT 127.0.0.1:{}\n", tls->port());
  struct Case {
    std::vector<std::pair<std::string, std::string>> variables;
    std::string through_p;
    std::string through_q;
  };
  const Case cases[] = {
      {{{"HTTP_PROXY", via_p}, {"HTTPS_PROXY", via_q}}, post, connect},
      {{{"http_proxy", via_p}, {"https_proxy", via_q}}, post, connect},
      {{{"HTTP_PROXY", via_p}}, post, ""},
      {{{"HTTPS_PROXY", via_q}}, "", connect},
      {{{"ALL_PROXY", via_p}}, post + connect, ""},
      {{{"HTTP_PROXY", via_p}, {"ALL_PROXY", via_q}}, post, connect},
      {{{"HTTP_PROXY", via_p}, {"HTTPS_PROXY", via_q}, {"NO_PROXY", "127.0.0.1"}}, "", ""},
  };
  for (const auto& c : cases) {
    ProxyEnvironment scoped;
    std::string label;
    for (const auto& [name, value] : c.variables) {
      ::setenv(name.c_str(), value.c_str(), 1);
      label += name + " ";
    }
    for (const auto& file : {p_record, q_record, record_}) std::filesystem::remove(file);
    auto published = publish_https(base(*plain) + "/redirect", entry_, {certs.ca()});
    ASSERT_TRUE(published) << label << ": " << published.error().message();
    EXPECT_EQ(read_records(record_).size(), 2u) << label;
    EXPECT_EQ(std::filesystem::exists(p_record) ? slurp(p_record) : "", c.through_p) << label;
    EXPECT_EQ(std::filesystem::exists(q_record) ? slurp(q_record) : "", c.through_q) << label;
  }
}

// Publishes on a thread of its own. A publish still waiting after `deadline` has its
// registry stopped under it, so a missing time limit fails the test instead of hanging it.
Result<void> publish_within(std::unique_ptr<PythonServer>& server, const std::string& registry,
                            const IndexEntry& entry, const HttpClientSettings& settings,
                            std::chrono::seconds deadline) {
  auto publish =
      std::async(std::launch::async, [&] { return publish_https(registry, entry, settings); });
  if (publish.wait_for(deadline) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting after " << deadline.count() << " s";
    server.reset();
  }
  return publish.get();
}

// The curl program, an independent reader of the proxy variables and of a redirect's
// credentials: it POSTs a small body to `url` and follows redirects with `follow`.
testing::ProgramRun curl_post(const std::string& url, bool follow) {
  std::vector<std::string> args{"-sS", "-o", "/dev/null", "--data", "{}", url};
  if (follow) args.insert(args.begin(), "-L");
  return testing::run_program(VESK_CURL_PROGRAM, args);
}

// A Location resolves against the hop it came from as RFC 3986 says (a fragment alone
// keeps the base path and query), and the user name and password of the registry URL go
// again to its own scheme, host and port however the Location writes them, and to no
// other: user information written in a Location is never sent. curl -L agrees where it
// is asked.
TEST_F(PublishHttps, ResolvesEachLocationAndSendsTheCredentialsToTheirOriginAlone) {
  auto other = start_registry();
  const std::string alice = "Basic YWxpY2U6czNjcmV0";
  struct Case {
    std::string location;  // "{port}": the redirecting server's own
    std::string path;      // of the second request
    std::optional<std::string> authorization;
    bool as_curl;  // curl -L sends the same path and authorization
  };
  const Case cases[] = {
      {"http://127.0.0.1:{port}/new/publish", "/new/publish", alice, true},
      {"HTTP://127.0.0.1:{port}/new/publish", "/new/publish", alice, true},
      {"//127.0.0.1:{port}/new/publish", "/new/publish", alice, true},
      {"/new/publish", "/new/publish", alice, true},
      {"new", "/old/new", alice, true},
      {"?q=1", "/old/publish?q=1", alice, true},
      {"#frag", "/old/publish", alice, false},
      {"#", "/old/publish", alice, false},
      {"http://bob:other@127.0.0.1:{port}/new/publish", "/new/publish", alice, false},
      {"http://localhost:{port}/new/publish", "/new/publish", std::nullopt, true},
      {fmt::format("http://127.0.0.1:{}/new/publish", other->port()), "/new/publish", std::nullopt,
       true},
      {"http://bob:other@localhost:{port}/new/publish", "/new/publish", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto second_request = [&](auto publish) -> std::optional<Recorded> {
      auto server = start_registry({"--location", c.location});
      std::filesystem::remove(record_);
      publish(fmt::format("http://alice:s3cret@127.0.0.1:{}/old", server->port()));
      auto records = read_records(record_);
      EXPECT_EQ(records.size(), 2u) << c.location;
      if (records.size() != 2) return std::nullopt;
      EXPECT_EQ(records[0].path, "/old/publish") << c.location;
      EXPECT_EQ(records[0].header("authorization"), alice) << c.location;
      return records[1];
    };
    auto ours = second_request([&](const std::string& registry) {
      auto published = publish_https(registry, entry_);
      EXPECT_TRUE(published) << c.location << ": " << published.error().message();
    });
    ASSERT_TRUE(ours) << c.location;
    EXPECT_EQ(ours->path, c.path) << c.location;
    EXPECT_EQ(ours->header("authorization"), c.authorization) << c.location;
    EXPECT_EQ(ours->body, write_index_entry_json(entry_)) << c.location;
    if (!c.as_curl) continue;
    auto curls = second_request([&](const std::string& registry) {
      auto run = curl_post(registry + "/publish", true);
      EXPECT_EQ(run.exit_status, 0) << c.location << ": " << run.err;
    });
    ASSERT_TRUE(curls) << c.location;
    EXPECT_EQ(curls->path, ours->path) << "curl: " << c.location;
    EXPECT_EQ(curls->header("authorization"), ours->header("authorization"))
        << "curl: " << c.location;
  }
}

// libcurl hands the trailer lines of a chunked body to the header callback: those of a
// redirect's body are no part of the next hop's answer, which begins with a head of its
// own and is judged alone by the same strict rule.
TEST_F(PublishHttps, JudgesEachHopsAnswerAlone) {
  auto redirect_with_trailer = [](std::string_view trailer) {
    return fmt::format(
        "HTTP/1.1 307 Temporary Redirect\r\nLocation: /next\r\n"
        "Transfer-Encoding: chunked\r\n\r\n0\r\n{}\r\n\r\n",
        trailer);
  };
  auto answer = [](std::string_view status_line) {
    return fmt::format("{}\r\ncontent-length: 0\r\n\r\n", status_line);
  };
  struct Case {
    std::string trailer;
    std::string next_status_line;
    std::string message;  // after "POST {first}, redirected to {next}: "; empty: success
  };
  const Case cases[] = {
      {"X-T: done", "HTTP/1.1 201 Created", ""},
      {"HTTP/1.1 500 Internal Server Error: x", "HTTP/1.1 201 Created", ""},
      {"HTTP/1.1 200 OK: x", "HTTP/x.y 500 Internal Server Error",
       "the response status line is malformed: HTTP/x.y 500 Internal Server Error"},
      {"HTTP/1.1 201 Created: x", "HTTP/1.1 500 Internal Server Error",
       "registry rejected publish: HTTP 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    auto server = std::make_unique<PythonServer>(
        testing::test_server("slow_registry_server.py"),
        std::vector<std::string>{"--answer", redirect_with_trailer(c.trailer), "--answer",
                                 answer(c.next_status_line)});
    ASSERT_NE(server->port(), 0);
    const std::string url = base(*server);
    auto result = publish_within(server, url, entry_, {}, std::chrono::seconds(10));
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.trailer << ": " << result.error().message();
    } else if (c.message.starts_with("registry rejected")) {
      EXPECT_EQ(result ? Error("published") : result.error(), Error(c.message)) << c.trailer;
    } else {
      EXPECT_EQ(result ? Error("published") : result.error(),
                Error(fmt::format("POST {0}/publish, redirected to {0}/next: {1}", url, c.message)))
          << c.trailer;
    }
  }
}

// A hop after the first that fails names itself, less any user information, after the
// publish URL it began with.
TEST_F(PublishHttps, NamesTheHopThatFailedAfterTheFirst) {
  TestCertificates certs(dir_.path());
  ASSERT_TRUE(certs.ok());
  auto untrusted = start_registry(certs.server_args());
  const int closed = closed_port();
  struct Case {
    std::string label;
    std::string redirect_base;
    std::string hop;  // as the message names it
  };
  const Case cases[] = {
      {"a certificate that does not verify", base(*untrusted, "https"),
       base(*untrusted, "https") + "/publish"},
      {"a port where nothing listens", fmt::format("http://bob:SECRET@127.0.0.1:{}", closed),
       fmt::format("http://127.0.0.1:{}/publish", closed)},
  };
  for (const auto& c : cases) {
    auto server = start_registry({"--redirect-base", c.redirect_base});
    const std::string first = base(*server) + "/redirect/publish";
    auto result = publish_https(base(*server) + "/redirect", entry_);
    ASSERT_FALSE(result) << c.label;
    const std::string& message = result.error().message();
    const std::string prefix = fmt::format("POST {}, redirected to {}: ", first, c.hop);
    EXPECT_TRUE(message.starts_with(prefix)) << c.label << ": " << message;
    EXPECT_GT(message.size(), prefix.size()) << c.label;
    EXPECT_EQ(message.find("SECRET"), std::string::npos) << c.label << ": " << message;
  }
}

// A proxy variable set empty counts as unset, as curl reads them, no_proxy and NO_PROXY
// alike: the other spelling, or all_proxy, has its say. curl, given the same variables,
// must make the same choice (it reads no upper-case HTTP_PROXY, so those cases are the
// publish's alone).
TEST_F(PublishHttps, TakesAnEmptyProxyVariableForUnset) {
  auto registry = start_registry();
  auto proxy_record = dir_ / "proxy.txt";
  PythonServer proxy(testing::test_server("forward_proxy.py"), {"--record", proxy_record.string()});
  ASSERT_NE(proxy.port(), 0);
  const std::string via = fmt::format("http://127.0.0.1:{}", proxy.port());
  struct Case {
    std::vector<std::pair<std::string, std::string>> variables;
    bool proxied;
    bool as_curl;
  };
  const Case cases[] = {
      {{{"http_proxy", via}, {"no_proxy", ""}, {"NO_PROXY", "127.0.0.1"}}, false, true},
      {{{"http_proxy", via}, {"no_proxy", "127.0.0.1"}, {"NO_PROXY", ""}}, false, true},
      {{{"http_proxy", via}, {"no_proxy", ""}, {"NO_PROXY", ""}}, true, true},
      {{{"http_proxy", via}, {"no_proxy", "localhost"}, {"NO_PROXY", "127.0.0.1"}}, true, true},
      {{{"http_proxy", ""}, {"all_proxy", via}}, true, true},
      {{{"http_proxy", ""}, {"HTTP_PROXY", via}}, true, false},
      {{{"HTTP_PROXY", via}, {"no_proxy", ""}, {"NO_PROXY", "127.0.0.1"}}, false, false},
  };
  for (const auto& c : cases) {
    ProxyEnvironment scoped;
    std::string label;
    for (const auto& [name, value] : c.variables) {
      ::setenv(name.c_str(), value.c_str(), 1);
      label += fmt::format("{}={} ", name, value);
    }
    std::filesystem::remove(proxy_record);
    auto published = publish_https(base(*registry), entry_);
    ASSERT_TRUE(published) << label << ": " << published.error().message();
    EXPECT_EQ(std::filesystem::exists(proxy_record), c.proxied) << label;
    if (!c.as_curl) continue;
    std::filesystem::remove(proxy_record);
    auto run = curl_post(base(*registry) + "/publish", false);
    EXPECT_EQ(run.exit_status, 0) << label << ": " << run.err;
    EXPECT_EQ(std::filesystem::exists(proxy_record), c.proxied) << "curl: " << label;
  }
}

TEST_F(PublishHttps, GivesUpOnARegistryThatGoesSilent) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    std::string scheme;
    HttpClientSettings settings;
    std::string reason;  // after "POST {url}: "; empty: whatever the client says
  };
  const Case cases[] = {
      // The request goes out, and then nothing comes back.
      {"http", {std::nullopt, seconds(30), seconds(1)}, "no data moved for 1 seconds, giving up"},
      // The TLS handshake never completes, so the connection is never made.
      {"https", {std::nullopt, milliseconds(500), seconds(30)}, ""},
  };
  for (const auto& c : cases) {
    auto server = std::make_unique<PythonServer>(testing::test_server("slow_registry_server.py"),
                                                 std::vector<std::string>{});
    ASSERT_NE(server->port(), 0);
    std::string url = base(*server, c.scheme);
    auto result = publish_within(server, url, entry_, c.settings, seconds(20));
    ASSERT_FALSE(result) << c.scheme;
    std::string prefix = fmt::format("POST {}/publish: ", url);
    EXPECT_TRUE(result.error().message().starts_with(prefix + c.reason))
        << result.error().message();
    EXPECT_GT(result.error().message().size(), prefix.size());
  }
}

// A registry that sends the head of its answer and then nothing more: the head decides at
// once, whatever the body it promised. The limit on silence stays at its default, so a
// publish that waited for the body would still be waiting when the test gives up on it.
TEST_F(PublishHttps, DecidesOnTheHeadWithoutWaitingForTheBody) {
  struct Case {
    std::string label;
    std::vector<std::string> slow_answer;  // for slow_registry_server.py; empty: a redirect
    std::string redirected_status;         // to a quiet http_registry_server.py answer
    std::string message;                   // empty: success
  };
  const Case cases[] = {
      {"201 quiet", {"--answer", "HTTP/1.1 201 Created\r\nContent-Length: 10\r\n\r\n"}, "", ""},
      {"404 quiet",
       {"--answer", "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\n"},
       "",
       "registry rejected publish: HTTP 404 Not Found"},
      {"200 chunked, no chunk",
       {"--answer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
       "",
       ""},
      {"100 Continue, then 201 quiet",
       {"--answer",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 10\r\n\r\n"},
       "",
       ""},
      {"redirect, then 201 quiet", {}, "201", ""},
      {"redirect, then 404 quiet", {}, "404", "registry rejected publish: HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<PythonServer> server;
    std::string url;
    if (c.slow_answer.empty()) {
      server = start_registry({"--status", c.redirected_status, "--quiet"});
      url = base(*server) + "/redirect";
    } else {
      server = std::make_unique<PythonServer>(testing::test_server("slow_registry_server.py"),
                                              c.slow_answer);
      ASSERT_NE(server->port(), 0);
      url = base(*server);
    }
    auto result = publish_within(server, url, entry_, {}, std::chrono::seconds(10));
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.label << ": " << result.error().message();
    } else {
      EXPECT_EQ(result ? Error("published") : result.error(), Error(c.message)) << c.label;
    }
  }
}

// A status line is read only in its exact form: "HTTP/", a digit, '.' and a digit (or the
// bare 2 and 3 of the later versions), a space and three digits, which must be the code
// libcurl parsed. libcurl takes a line it cannot parse for "HTTP/1.0 200" whatever its
// code: such an answer decides nothing, and the publish fails naming its line.
TEST_F(PublishHttps, ReadsTheStatusLineStrictly) {
  struct Case {
    std::string answer;
    std::optional<std::string> malformed_line;  // none: the status decides
    std::optional<std::string> rejection;       // none: a success
  };
  auto head = [](std::string_view status_line, std::string_view more = "") {
    return fmt::format("{}\r\n{}content-length: 0\r\n\r\n", status_line, more);
  };
  const Case cases[] = {
      {head("HTTP/1.1 201 Created"), std::nullopt, std::nullopt},
      {head("HTTP/1.1 200"), std::nullopt, std::nullopt},
      {head("HTTP/2 201"), std::nullopt, std::nullopt},
      {head("HTTP/1.0 204 No Content"), std::nullopt, std::nullopt},
      {"HTTP/1.1 100 Continue\r\n\r\n" + head("HTTP/1.1 204 No Content"), std::nullopt,
       std::nullopt},
      {head("HTTP/1.1 500"), std::nullopt,
       "registry rejected publish: HTTP 500 Internal Server Error"},
      {head("HTTP/x.y 500 Internal Server Error"), "HTTP/x.y 500 Internal Server Error",
       std::nullopt},
      {head("HTTP/a 401 Unauthorized"), "HTTP/a 401 Unauthorized", std::nullopt},
      {head("HTTP/.1 503 Busy"), "HTTP/.1 503 Busy", std::nullopt},
      {head("HTTP/-1.1 404 Not Found"), "HTTP/-1.1 404 Not Found", std::nullopt},
      {head("HTTP/x.y 302 Found", "Location: /publish\r\n"), "HTTP/x.y 302 Found", std::nullopt},
      {head("HTTP/1.1 200OK"), "HTTP/1.1 200OK", std::nullopt},
      {head("http/1.1 201 Created"), "http/1.1 201 Created", std::nullopt},
      {head("http/1.1 500 Internal Server Error"), "http/1.1 500 Internal Server Error",
       std::nullopt},
      {head("Http/1.1 404 Not\x1b[31m Found"), "Http/1.1 404 Not\\033[31m Found", std::nullopt},
      {"HTTP/1.1 100 Continue\r\n\r\n" + head("http/1.1 201 Created"), "http/1.1 201 Created",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto server = std::make_unique<PythonServer>(testing::test_server("slow_registry_server.py"),
                                                 std::vector<std::string>{"--answer", c.answer});
    ASSERT_NE(server->port(), 0);
    auto result = publish_within(server, base(*server), entry_, {}, std::chrono::seconds(10));
    if (c.malformed_line) {
      EXPECT_EQ(result ? Error("published") : result.error(),
                Error(fmt::format("POST {}/publish: the response status line is malformed: {}",
                                  base(*server), *c.malformed_line)))
          << c.answer;
    } else if (c.rejection) {
      EXPECT_EQ(result ? Error("published") : result.error(), Error(*c.rejection)) << c.answer;
    } else {
      EXPECT_TRUE(result) << c.answer << ": " << result.error().message();
    }
  }
}

// A redirect's head without a Location to follow is the answer, and its status is judged:
// libcurl takes a Location of blanks alone, of any kind, for none.
TEST_F(PublishHttps, JudgesARedirectWithABlankLocationByItsStatus) {
  for (std::string blank : {"", " ", "\v", "\f", "\t\v \f"}) {
    auto answer = "HTTP/1.1 302 Found\r\nLocation:" + blank + "\r\ncontent-length: 0\r\n\r\n";
    auto server = std::make_unique<PythonServer>(testing::test_server("slow_registry_server.py"),
                                                 std::vector<std::string>{"--answer", answer});
    ASSERT_NE(server->port(), 0);
    auto result = publish_within(server, base(*server), entry_, {}, std::chrono::seconds(10));
    EXPECT_EQ(result ? Error("published") : result.error(),
              Error("registry rejected publish: HTTP 302 Found"))
        << quote_text(blank);
  }
}

// libcurl refuses a header line longer than it takes with its out-of-memory code; the
// message names the head, not a shortage.
TEST_F(PublishHttps, NamesAResponseHeadTooLargeForTheClient) {
  const std::string kilobyte(1024, 'a');
  const std::vector<std::string> huge = {"--drip",  kilobyte, "--every", "0",
                                         "--times", "110",    "--last",  "\r\n\r\n"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"a header line", with({"--answer", "HTTP/1.1 200 OK\r\nx-big: "}, huge)},
      {"the status line", with({"--answer", "HTTP/1.1 200 "}, huge)},
  };
  for (const auto& [label, args] : cases) {
    auto server =
        std::make_unique<PythonServer>(testing::test_server("slow_registry_server.py"), args);
    ASSERT_NE(server->port(), 0);
    std::string url = base(*server);
    auto result = publish_within(server, url, entry_, {}, std::chrono::seconds(20));
    EXPECT_EQ(result ? Error("published") : result.error(),
              Error(fmt::format("POST {}/publish: the response head was too large (a header "
                                "line over the HTTP client's limit of 100 KB)",
                                url)))
        << label;
  }
}

// The connection closes before the head has ended: nothing was answered, so the
// exchange failed, whatever status line came first.
TEST_F(PublishHttps, TakesAHeadCutShortForAFailedExchange) {
  const std::string cases[] = {
      "HTTP/1.1 200 OK\r\n",
      "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nx-registry: 1\r\n",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n",
  };
  for (const auto& answer : cases) {
    auto server =
        std::make_unique<PythonServer>(testing::test_server("slow_registry_server.py"),
                                       std::vector<std::string>{"--answer", answer, "--close"});
    ASSERT_NE(server->port(), 0);
    std::string url = base(*server);
    auto result = publish_within(server, url, entry_, {}, std::chrono::seconds(10));
    EXPECT_EQ(result ? Error("published") : result.error(),
              Error(fmt::format("POST {}/publish: connection closed before the end of the "
                                "response head",
                                url)))
        << answer;
  }
}

// Bytes that keep coming do not buy time: the head must end within the limit once the
// request is out, and after a redirect within the limit of the redirect's own head.
TEST_F(PublishHttps, GivesTheResponseHeadTheLimitToArriveWhole) {
  struct Case {
    std::string label;
    std::vector<std::string> args;
    bool published;
  };
  const std::vector<std::string> drip_lines = {
      "--answer", "HTTP/1.1 200 OK\r\n", "--drip", "x-wait: 1\r\n", "--every", "0.25"};
  auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const Case cases[] = {
      {"four lines, then the end of the head",
       with(drip_lines, {"--times", "4", "--last", "content-length: 0\r\n\r\n"}), true},
      {"a line every quarter second, never the end", drip_lines, false},
      {"a redirect whose body trickles",
       {"--answer",
        "HTTP/1.1 307 Temporary Redirect\r\nLocation: /publish\r\nContent-Length: 100000\r\n\r\n",
        "--drip", "x", "--every", "0.25"},
       false},
      // Bytes move all the time, though no line of the head is whole: the head limit
      // ends it, not the limit on silence.
      {"a status line trickled a byte at a time",
       {"--answer", "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n", "--trickle", "--every", "0.25"},
       false},
  };
  HttpClientSettings settings{std::nullopt, std::chrono::seconds(30), std::chrono::seconds(2)};
  for (const auto& c : cases) {
    auto server =
        std::make_unique<PythonServer>(testing::test_server("slow_registry_server.py"), c.args);
    ASSERT_NE(server->port(), 0);
    std::string url = base(*server);
    auto result = publish_within(server, url, entry_, settings, std::chrono::seconds(20));
    if (c.published) {
      EXPECT_TRUE(result) << c.label << ": " << result.error().message();
    } else {
      EXPECT_EQ(result ? Error("published") : result.error(),
                Error(fmt::format("POST {}/publish: the response head did not "
                                  "arrive whole within 2 seconds, giving up",
                                  url)))
          << c.label;
    }
  }
}

struct ProxyCase {
  std::string scheme;
  std::vector<std::pair<std::string, std::string>> variables;
  bool proxied;
};

TEST_F(PublishHttps, HonoursTheProxyVariablesInEitherCase) {
  TestCertificates certs(dir_.path());
  ASSERT_TRUE(certs.ok());
  auto plain = start_registry();
  auto tls = start_registry(certs.server_args());
  auto proxy_record = dir_ / "proxy.txt";
  PythonServer proxy(testing::test_server("forward_proxy.py"), {"--record", proxy_record.string()});
  ASSERT_NE(proxy.port(), 0);
  std::string via = fmt::format("http://127.0.0.1:{}", proxy.port());
  const ProxyCase cases[] = {
      {"http", {{"HTTP_PROXY", via}}, true},
      {"http", {{"http_proxy", via}}, true},
      {"http", {{"ALL_PROXY", via}}, true},
      {"http", {{"all_proxy", via}}, true},
      {"http", {{"HTTP_PROXY", via}, {"NO_PROXY", "127.0.0.1"}}, false},
      {"http", {{"http_proxy", via}, {"no_proxy", "127.0.0.1"}}, false},
      {"http", {{"HTTPS_PROXY", via}}, false},
      {"https", {{"HTTPS_PROXY", via}}, true},
      {"https", {{"https_proxy", via}}, true},
      {"https", {{"HTTP_PROXY", via}}, false},
      {"https", {{"HTTPS_PROXY", via}, {"NO_PROXY", "127.0.0.1"}}, false},
  };
  for (const auto& c : cases) {
    ProxyEnvironment scoped;
    for (const auto& [name, value] : c.variables) ::setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::remove(proxy_record);
    std::filesystem::remove(record_);
    const PythonServer& target = c.scheme == "http" ? *plain : *tls;
    std::string label = fmt::format("{} {}", c.scheme, c.variables[0].first);
    auto published = publish_https(base(target, c.scheme), entry_, {certs.ca()});
    ASSERT_TRUE(published) << label << ": " << published.error().message();
    // The proxy's own answer to CONNECT is not the registry's.
    EXPECT_EQ(read_records(record_).size(), 1u) << label;
    bool proxied = std::filesystem::exists(proxy_record);
    EXPECT_EQ(proxied, c.proxied) << label;
    if (proxied) {
      std::string expected = c.scheme == "http"
                                 ? fmt::format("POST {}/publish\n", base(target))
                                 : fmt::format("CONNECT 127.0.0.1:{}\n", target.port());
      EXPECT_EQ(slurp(proxy_record), expected) << label;
    }
  }
}

TEST(RegistryUrl, LeavesUserInformationOut) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://u:p@host/x", "https://host/x"},
      {"https://u@host", "https://host"},
      {"http://host/a@b", "http://host/a@b"},
      {"http://u:p@host?q=a@b", "http://host?q=a@b"},
      {"http://a@b@host:8/", "http://host:8/"},
      {"no scheme u:p@host", "no scheme u:p@host"},
      {"https://host", "https://host"},
      {"https://@host", "https://host"},
      {"http:/u:p@host/x", "http:/host/x"},
      {"https:u:p@host", "https:host"},
      {"u p:x@host", "u p:x@host"},
      {"http://host:8080/@team/x", "http://host:8080/@team/x"},
      {"http://[::1]:80/a@b", "http://[::1]:80/a@b"},
      // A '/', '?' or '#' in a password ends the authority a URL reads early, in no host
      // and port: the user information runs to the last '@'.
      {"http://alice:se/cret@127.0.0.1:1/", "http://127.0.0.1:1/"},
      {"http://alice:p#ss@127.0.0.1:1/", "http://127.0.0.1:1/"},
      {"http://alice:p?ss@127.0.0.1:1/", "http://127.0.0.1:1/"},
      {"http://alice:/x@host/a@b", "http://b"},
      {"https://:p/w@host", "https://host"},
      {"http:/alice:se/cret@host", "http:/host"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(without_user_info(url), shown) << url;
  const std::string shown = "http://host/\\033[31m";
  EXPECT_EQ(shown_url("http://u:p@host/\x1b[31m" + std::string(300, 'a')),
            shown + std::string(kShownValueBytes - shown.size(), 'a') + "...");
}

TEST(RegistryUrl, FindsTheHostBetweenTheSchemeAndThePath) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8080/x", "127.0.0.1"},
      {"https://u:p@r.example?q", "r.example"},
      {"http://[::1]:80/", "[::1]"},
      {"http://[bad", "[bad"},
      {"http://", ""},
      {"https:///x", ""},
      {"http://:8080", ""},
      {"http://u:p@/x", ""},
      {"http://#frag", ""},
      {"http:/host", ""},
      {"http://alice:se/cret@127.0.0.1:1/", "127.0.0.1"},
      {"http://host:8080/@team", "host"},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(url_host_of(url), host) << url;
}

TEST(RegistryUrl, RemovesEveryTrailingSlashBeforeThePublishPath) {
  EXPECT_EQ(publish_url("https://r.example///"), "https://r.example/publish");
  EXPECT_EQ(publish_url("https://r.example"), "https://r.example/publish");
  EXPECT_EQ(publish_url("https://r.example/#frag"), "https://r.example/#frag/publish");
}

TEST(RegistryUrl, FindsTheSchemeOnlyWhereOneBeginsTheText) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"htps://registry.example.org", "htps"},
      {"HTTPS://host", "HTTPS"},
      {"git+ssh://host", "git+ssh"},
      {"a1.b-c://x", "a1.b-c"},
      {"s3://", "s3"},
      {"file:/x", std::nullopt},
      {"ftp:/x", std::nullopt},
      {"./ftp://x", std::nullopt},
      {"1ftp://x", std::nullopt},
      {"://x", std::nullopt},
      {"my ftp://x", std::nullopt},
      {"f_tp://x", std::nullopt},
      {"registry", std::nullopt},
  };
  for (const auto& [text, scheme] : cases) {
    auto found = url_scheme_of(text);
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, scheme) << text;
  }
}

TEST(HttpStatus, GivesTheStandardReasonPhrase) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(418), "418 I'm a teapot");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace vesk
