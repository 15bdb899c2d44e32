#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app_registry/testing/blob_fetch_client.hpp"
#include "app_registry/testing/test_servers.hpp"
#include "pkg_fixture.hpp"
#include "registry_types/registry_index.hpp"
#include "support/core/quote.hpp"
#include "testing/preloaded.hpp"
#include "testing/python.hpp"
#include "testing/thread_count.hpp"

namespace vesk::testing {
namespace {

// Starts `program` with `args` in `cwd`, its standard error going to `err_file`.
pid_t start_program(const std::filesystem::path& cwd, const std::string& program,
                    const std::vector<std::string>& args, const std::filesystem::path& err_file) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::chdir(cwd.c_str());
    int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// What `file` holds once it holds `text`, or after a minute without it.
std::string wait_for_text(const std::filesystem::path& file, std::string_view text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string held;
  while (held.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held = std::filesystem::exists(file) ? slurp(file) : "";
  }
  return held;
}

class PublishE2e : public PkgTest {
 protected:
  void SetUp() override {
    keygen("id.json");
    make_hello_app();
    package_id_ = pack("hello.zpak", "id.json");
  }
  std::size_t entries_in(const std::string& registry) {
    auto index = parse_registry_index_json(slurp(dir / registry / "index.json"));
    EXPECT_TRUE(index) << index.error().text();
    return index ? index->packages.size() : 0;
  }

  // Starts `publish --serve` of `package` with `program` and waits until it serves.
  pid_t serve(const std::string& package, const std::string& program = pkg_program());

  std::string package_id_;
};

TEST_F(PublishE2e, DryRunPrintsTheEntryAndItsTwoLines) {
  auto r =
      pkg({"publish", "--registry", "nowhere", "--identity", "id.json", "--dry-run", "hello.zpak"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("{\n  \"app_id\": \"org.example.hello\",\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n}\n"));
  EXPECT_TRUE(r.err.starts_with("content-hash: blake3:")) << r.err;
  EXPECT_TRUE(r.err.ends_with(fmt::format("\npackage-id:   {}\n", package_id_))) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

// The names in the test's directory, its own files included.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names.insert(entry.path().lexically_relative(dir).string());
  }
  return names;
}

// A mistyped or foreign URL is refused by its scheme and never published into a directory
// of that name; the dry run, which touches no registry, takes it still.
TEST_F(PublishE2e, RefusesARegistryOfAnotherSchemeAndCreatesNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"htps://registry.example.org", "htps"},
      {"ftp://registry.example.org/apps", "ftp"},
      {"s3://bucket/registry", "s3"},
      {"FTP://registry.example.org", "FTP"},
  };
  const auto before = names_in(dir);
  for (const auto& [registry, scheme] : cases) {
    auto r = pkg({"publish", "--registry", registry, "--identity", "id.json", "hello.zpak"});
    EXPECT_EQ(r.exit_status, 1) << registry;
    EXPECT_EQ(r.err, fmt::format("Error: unsupported registry URL scheme \"{}\" (expected a "
                                 "directory, file://, http:// or https://)\n",
                                 scheme));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names_in(dir), before) << registry;
  }
  auto dry = pkg({"publish", "--registry", "ftp://registry.example.org", "--identity", "id.json",
                  "--dry-run", "hello.zpak"});
  EXPECT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_EQ(names_in(dir), before);
}

// A lower-case http: or https: text without "//" is a mistyped URL, and an http(s) URL
// without a host names no server: neither is published into a directory of its name nor
// sent anywhere. The text is quoted escaped, cut and without user information.
TEST_F(PublishE2e, RefusesAMistypedOrHostlessHttpRegistryAndCreatesNothing) {
  auto mistyped = [](std::string_view shown, std::string_view scheme) {
    return fmt::format("Error: mistyped registry URL \"{}\" (expected \"{}://\" and a host)\n",
                       shown, scheme);
  };
  auto hostless = [](std::string_view shown, std::string_view scheme) {
    return fmt::format(
        "Error: registry URL \"{}\" names no host (expected a host after \"{}://\")\n", shown,
        scheme);
  };
  const std::string long_text(120'000, 'a');
  const std::string cut(kShownValueBytes - 7, 'a');
  const std::pair<std::string, std::string> cases[] = {
      {"http:/example.org", mistyped("http:/example.org", "http")},
      {"https:/x", mistyped("https:/x", "https")},
      {"http:", mistyped("http:", "http")},
      {"https:registry", mistyped("https:registry", "https")},
      {"http:\\\\host", mistyped("http:\\\\host", "http")},
      {"http:/alice:s3cret@host", mistyped("http:/host", "http")},
      {"http:/\x1b[31m", mistyped("http:/\\033[31m", "http")},
      {"https:/" + long_text, mistyped("https:/" + cut + "...", "https")},
      {"http://", hostless("http://", "http")},
      {"https:///x", hostless("https:///x", "https")},
      {"http://:8080/apps", hostless("http://:8080/apps", "http")},
      {"https://alice:s3cret@/x", hostless("https:///x", "https")},
      {"http:///" + long_text, hostless("http:///" + cut.substr(1) + "...", "http")},
      {long_text + "://x",
       fmt::format("Error: unsupported registry URL scheme \"{}...\" (expected a directory, "
                   "file://, http:// or https://)\n",
                   std::string(kShownValueBytes, 'a'))},
  };
  const auto before = names_in(dir);
  for (const auto& [registry, error] : cases) {
    auto r = pkg({"publish", "--registry", registry, "--identity", "id.json", "hello.zpak"});
    std::string label = registry.substr(0, 40);
    EXPECT_EQ(r.exit_status, 1) << label;
    EXPECT_EQ(r.err, error) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(names_in(dir), before) << label;
  }
}

TEST_F(PublishE2e, PublishesToAnHttpRegistryThroughTheUpperCaseProxyVariable) {
  std::string requests = (dir / "requests.jsonl").string();
  std::string proxied = (dir / "proxy.txt").string();
  testing::PythonServer registry(testing::test_server("http_registry_server.py"),
                                 {"--record", requests});
  testing::PythonServer proxy(testing::test_server("forward_proxy.py"), {"--record", proxied});
  ASSERT_TRUE(registry.port() != 0 && proxy.port() != 0);
  ::setenv("HTTP_PROXY", fmt::format("http://127.0.0.1:{}", proxy.port()).c_str(), 1);
  auto r = pkg({"publish", "--registry",
                fmt::format("http://user:secret@127.0.0.1:{}/", registry.port()), "--identity",
                "id.json", "hello.zpak"});
  ::unsetenv("HTTP_PROXY");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, fmt::format("emitted signed entry for org.example.hello@1.0.0 to "
                               "http://127.0.0.1:{}/\n",
                               registry.port()));
  EXPECT_EQ(slurp(dir / "proxy.txt"),
            fmt::format("POST http://127.0.0.1:{}/publish\n", registry.port()));
}

// This process's environment without any proxy variable, and with `name` set to `value`.
std::vector<std::string> environment_with_proxy(const std::string& name, const std::string& value) {
  static constexpr std::string_view kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                         "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                                         "no_proxy",    "NO_PROXY"};
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view variable = text.substr(0, text.find('='));
    if (std::ranges::find(kProxyVariables, variable) == std::end(kProxyVariables))
      out.emplace_back(text);
  }
  out.push_back(name + "=" + value);
  return out;
}

// libcurl quotes a proxy URL it cannot use whole, password and all: no output of a publish
// shows any, whichever variable names the proxy, whichever scheme the registry has, and
// however the proxy is mistyped.
TEST_F(PublishE2e, ShowsNoPasswordOfAProxyInAnyOutput) {
  testing::PythonServer registry(testing::test_server("http_registry_server.py"),
                                 {"--record", (dir / "requests.jsonl").string()});
  ASSERT_NE(registry.port(), 0);
  const std::string forms[] = {
      "http://user:SECRET@127.0.0.1:99999",
      "socks9://user:SECRET@127.0.0.1:1",
      "http://user:SECRET@[::1",
      "user:SECRET@127.0.0.1:99999",
      "http://user:SECRET@bad host:1",
      "http://us%65r:SEC%52ET@127.0.0.1:99999",
      "http://user:SECRET/x@127.0.0.1:99999",
      "http://user:SECRET#x@127.0.0.1:99999",
      "http://us@er:SECRET@x@127.0.0.1:99999",
      "http://user:SECRET@127.0.0.1:1",
      "socks5h://user:SECRET@127.0.0.1:1",
  };
  const std::pair<std::string, std::vector<std::string>> variables[] = {
      {"http_proxy", {"http"}},         {"HTTP_PROXY", {"http"}},
      {"https_proxy", {"https"}},       {"HTTPS_PROXY", {"https"}},
      {"all_proxy", {"http", "https"}}, {"ALL_PROXY", {"http", "https"}},
  };
  for (const auto& [variable, schemes] : variables) {
    for (const auto& scheme : schemes) {
      // A plain registry that would take the entry: only the proxy can fail the publish.
      const std::string url = fmt::format("{}://127.0.0.1:{}", scheme, registry.port());
      for (const auto& form : forms) {
        auto r = pkg({"publish", "--registry", url, "--identity", "id.json", "hello.zpak"},
                     {.env = environment_with_proxy(variable, form)});
        const std::string label = fmt::format("{}={} to {}", variable, form, scheme);
        EXPECT_EQ(r.exit_status, 1) << label;
        EXPECT_TRUE(
            r.err.starts_with(fmt::format("Error: emit to registry: POST {}/publish: ", url)))
            << label << ": " << r.err;
        for (std::string_view secret : {"SECRET", "SEC%52ET"}) {
          EXPECT_EQ(r.out.find(secret), std::string::npos) << label << ": " << r.out;
          EXPECT_EQ(r.err.find(secret), std::string::npos) << label << ": " << r.err;
        }
      }
    }
  }
}

// Keeps the calling thread, and so the programs it starts, to one CPU while it lives. The
// process's pool of workers has none there, so every thread such a program has beside its
// first is one that the command itself starts.
class OnOneCpu {
 public:
  OnOneCpu() {
    ::sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~OnOneCpu() { ::sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

// An HTTP publish runs on the program's one thread: while the registry holds its answer,
// the program has no other.
TEST_F(PublishE2e, AnHttpPublishStartsNoThread) {
  OnOneCpu one_cpu;
  const std::filesystem::path held = dir / "held";
  testing::PythonServer registry(
      testing::test_server("slow_registry_server.py"),
      {"--answer", "HTTP/1.1 201 Created\r\ncontent-length: 0\r\n\r\n", "--hold", held.string()});
  ASSERT_NE(registry.port(), 0);
  std::size_t threads = 0;
  RunOptions counting;
  counting.while_running = [&](pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(held) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    threads = thread_count(pid);
    std::filesystem::remove(held);
  };
  auto r = pkg({"publish", "--registry", fmt::format("http://127.0.0.1:{}", registry.port()),
                "--identity", "id.json", "hello.zpak"},
               counting);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(threads, 1u);
}

TEST_F(PublishE2e, ALocalFailureIsReportedAsTheTaskMadeIt) {
  keygen("other.json");
  auto r = pkg({"publish", "--registry", "reg", "--identity", "other.json", "hello.zpak"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: signing identity ed25519:")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(PublishE2e, ConcurrentPublishesIntoOneRegistryKeepEveryEntry) {
  constexpr int kPublishes = 6;
  for (int i = 0; i < kPublishes; ++i) {
    make_app(manifest_text("service", std::nullopt), {{"bin/svc", std::to_string(i)}});
    std::string text = slurp(dir / "manifest.toml");
    text.replace(text.find("1.0.0"), 5, fmt::format("1.0.{}", i));
    write_file(dir / "manifest.toml", text);
    pack(fmt::format("svc{}.zpak", i), "id.json");
  }
  std::vector<std::thread> runs;
  std::vector<ProgramRun> results(kPublishes);
  for (int i = 0; i < kPublishes; ++i) {
    runs.emplace_back([&, i] {
      results[i] = pkg({"publish", "--registry", "file://reg", "--identity", "id.json",
                        fmt::format("svc{}.zpak", i)});
    });
  }
  for (auto& t : runs) t.join();
  for (const auto& r : results) EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(entries_in("reg"), static_cast<std::size_t>(kPublishes));
}

// The registry moved aside and a link to another folder put in its place while the blob is
// stored (`mv reg reg.moved; ln -s other reg`, once the store's copy is made): the lock, the
// index and the blob all land in the folder the publish opened, so the index lists a blob
// its store holds, and nothing lands in the other one.
TEST_F(PublishE2e, ARegistrySwappedMidwayTakesTheWholePublish) {
  std::filesystem::create_directory(dir / "other");
  const AnotherWriter writer{"swap", ".tmp-*", 1, (dir / "other").string(), (dir / "reg").string()};
  auto r = pkg({"publish", "--registry", "reg", "--identity", "id.json", "hello.zpak"},
               {.env = environment_with_another_writer(writer)});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_TRUE(std::filesystem::is_symlink(dir / "reg")) << "the folder was not swapped";
  auto index = parse_registry_index_json(slurp(dir / "reg.moved" / "index.json"));
  ASSERT_TRUE(index && index->packages.size() == 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "reg.moved/blobs/data" /
                                               index->packages[0].zpak_hash));
  EXPECT_TRUE(std::filesystem::exists(dir / "reg.moved/.index.json.lock"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "other"));
}

// A publish that finds another one holding the registry's lock says so, and goes on when
// the lock is free; Ctrl-C ends it meanwhile as it ends any command, nothing written.
TEST_F(PublishE2e, SaysItWaitsOnTheRegistryLock) {
  std::filesystem::create_directories(dir / "reg");
  const auto lock_file = dir / "reg" / ".index.json.lock";
  const auto err_file = dir / "publish.err";
  const std::string waiting =
      "waiting for another publish to finish (the registry lock reg/.index.json.lock is "
      "held)\n";
  for (bool interrupted : {false, true}) {
    std::string label = interrupted ? "Ctrl-C" : "lock let go";
    int held = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    pid_t pid = start_program(
        dir.path(), pkg_program(),
        {"publish", "--registry", "reg", "--identity", "id.json", "hello.zpak"}, err_file);
    EXPECT_EQ(wait_for_text(err_file, waiting), waiting) << label;
    EXPECT_FALSE(std::filesystem::exists(dir / "reg" / "index.json")) << label;
    int status = 0;
    if (interrupted) {
      ::kill(pid, SIGINT);
      ::waitpid(pid, &status, 0);
      ::close(held);
    } else {
      ::close(held);
      ::waitpid(pid, &status, 0);
    }
    std::string err = slurp(err_file);
    if (interrupted) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << err;
      EXPECT_FALSE(std::filesystem::exists(dir / "reg" / "index.json"));
      EXPECT_EQ(err, waiting);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
      EXPECT_EQ(entries_in("reg"), 1u);
      EXPECT_TRUE(err.starts_with(waiting + "published org.example.hello@1.0.0 (")) << err;
      std::filesystem::remove(dir / "reg" / "index.json");
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "reg"))
      EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
  }
}

TEST_F(PublishE2e, ServesUntilCtrlCAndThenExitsWithZero) {
  pid_t pid = serve("hello.zpak");
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(entries_in("reg"), 1u);
}

// While it serves, the program has two threads: its own, waiting for Ctrl-C, and the blob
// endpoint's.
TEST_F(PublishE2e, ServesOnTheBlobEndpointsThreadAlone) {
  OnOneCpu one_cpu;
  pid_t pid = serve("hello.zpak");
  EXPECT_EQ(thread_count(pid), 2u);
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

pid_t PublishE2e::serve(const std::string& package, const std::string& program) {
  const auto err_file = dir / "serve.err";
  pid_t pid = start_program(
      dir.path(), program,
      {"publish", "--registry", "reg", "--identity", "id.json", "--serve", package}, err_file);
  std::string err = wait_for_text(err_file, "serving blobs");
  EXPECT_TRUE(err.ends_with("\nserving blobs \u2014 Ctrl-C to stop\n")) << err;
  return pid;
}

// The files that process `pid` has mapped, from /proc.
std::set<std::filesystem::path> mapped_files(pid_t pid) {
  std::set<std::filesystem::path> files;
  std::istringstream maps(slurp(fmt::format("/proc/{}/maps", pid)));
  std::string line;
  while (std::getline(maps, line)) {
    // address, permissions, offset, device and inode come before the path
    std::size_t slash = line.find('/');
    if (slash != std::string::npos) files.insert(line.substr(slash));
  }
  return files;
}

int exit_status_of(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program is one file: copied alone into a directory of its own it serves, and maps
// no file from there but itself.
TEST_F(PublishE2e, ACopyOfTheProgramAloneServesAndMapsNothingBesideIt) {
  const std::filesystem::path alone = dir / "alone";
  std::filesystem::create_directories(alone);
  std::filesystem::copy_file(pkg_program(), alone / "vesk-pkg");
  const std::filesystem::path program = std::filesystem::canonical(alone / "vesk-pkg");
  pid_t pid = serve("hello.zpak", program.string());
  std::set<std::filesystem::path> beside;
  for (const auto& file : mapped_files(pid)) {
    if (file.parent_path() == program.parent_path()) beside.insert(file);
  }
  ::kill(pid, SIGINT);
  EXPECT_EQ(exit_status_of(pid), 0);
  EXPECT_EQ(beside, std::set<std::filesystem::path>{program});
}

TEST_F(PublishE2e, CtrlCTellsAFetchInFlightAtOnce) {
  // Under the application size limit, and still seconds long for the slow reader.
  std::string large(9 << 19, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 + i / 977);
  make_app(manifest_text("app", "bin/hello"),
           {{"bin/hello", "#!/bin/sh\necho hello\n"}, {"share/large.bin", large}});
  pack("large.zpak", "id.json");
  pid_t pid = serve("large.zpak");
  auto index = parse_registry_index_json(slurp(dir / "reg" / "index.json"));
  if (!index || index->packages.size() != 1) {
    ::kill(pid, SIGKILL);
    exit_status_of(pid);
    FAIL() << "no index entry to fetch";
  }
  FetchOptions slow;
  slow.pause = std::chrono::milliseconds(25);
  slow.keep_body = false;
  slow.watch_close = true;
  Result<FetchReply> reply = fail("not run");
  std::thread client([&] { reply = fetch_blob(index->packages[0].ticket, slow); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto interrupted = std::chrono::steady_clock::now();
  ::kill(pid, SIGINT);
  client.join();
  auto learnt = std::chrono::steady_clock::now() - interrupted;
  EXPECT_EQ(exit_status_of(pid), 0);
  ASSERT_FALSE(reply) << "the slow fetch finished before Ctrl-C";
  EXPECT_EQ(reply.error().message(), "closed by the endpoint: application error 0x102");
  EXPECT_LT(learnt, std::chrono::seconds(1));
}

}  // namespace
}  // namespace vesk::testing
