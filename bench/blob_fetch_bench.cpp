// Fetches one large blob from a serving blob endpoint over loopback and prints
// the rate and the fetching thread's CPU time.
// Usage: bench_blob_fetch [MiB of random bytes] [runs] [file to serve instead]
#include <sodium.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app_registry/blob_node.hpp"
#include "app_registry/testing/blob_fetch_client.hpp"
#include "quic_endpoint/quic_endpoint.hpp"
#include "support/fs/file_io.hpp"

namespace {

// Adds user and system CPU time for the calling thread only (RUSAGE_THREAD), so each reading
// covers the fetching client and not the endpoint's own thread.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  // tv_usec counts microseconds: 2 s and 500000 µs give 2.5.
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A third argument serves that file's bytes and ignores the MiB count; otherwise argv[1] MiB of
// random bytes, 256 when absent.
vesk::Result<vesk::Bytes> blob_bytes(int argc, char** argv) {
  if (argc > 3) {
    auto text = vesk::read_file(argv[3]);
    if (!text) return std::unexpected(text.error().to_error());
    return vesk::to_bytes(*text);
  }
  // strtoul reads non-numeric text as 0, which gives an empty blob; the shift turns MiB into
  // bytes, so 4 gives 4194304.
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  vesk::Bytes bytes(mib << 20);
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

// Makes the ticket once and fetches through its text `runs` times, returning 1 at the first failed
// or wrong-sized fetch; the node lives until return, so serving lasts the whole loop.
int run(const std::filesystem::path& dir, const vesk::Bytes& bytes, int runs) {
  auto thread = vesk::quic::EndpointThread::start();
  if (!thread) return std::fprintf(stderr, "%s\n", thread.error().message().c_str()), 1;
  auto node = vesk::open_blob_node(std::move(*thread), dir / "blobs");
  if (!node) return std::fprintf(stderr, "%s\n", node.error().message().c_str()), 1;
  auto ticket = vesk::make_fetch_ticket(*node, bytes);
  if (!ticket) return std::fprintf(stderr, "%s\n", ticket.error().message().c_str()), 1;
  std::string text = vesk::fetch_ticket_text(*ticket);
  vesk::testing::FetchOptions options;
  options.timeout = std::chrono::minutes(5);
  // The body is not kept, so the reply is judged by its size alone.
  options.keep_body = false;
  for (int i = 0; i < runs; ++i) {
    double cpu_before = cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    auto reply = vesk::testing::fetch_blob(text, options);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    double cpu = cpu_seconds() - cpu_before;
    if (!reply || reply->size != bytes.size()) {
      std::fprintf(stderr, "fetch failed: %s\n", reply ? "short" : reply.error().message().c_str());
      return 1;
    }
    // The rate is decimal megabytes: 256 MiB (268435456 bytes) in 2 s prints 134.2 MB/s.
    std::printf(
        "QUIC blob fetch (one server thread): %zu MiB in %.3f s = %.1f MB/s "
        "(TLS 1.3, BLAKE3 checked; client thread CPU %.2f s)\n",
        bytes.size() >> 20, elapsed.count(),
        static_cast<double>(bytes.size()) / 1e6 / elapsed.count(), cpu);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi reads non-numeric text as 0, so no fetch runs.
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  auto bytes = blob_bytes(argc, argv);
  if (!bytes) return std::fprintf(stderr, "%s\n", bytes.error().message().c_str()), 1;
  std::string pattern = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so it needs the string's writable buffer.
  std::filesystem::path dir = ::mkdtemp(pattern.data());
  int status = run(dir, *bytes, runs);
  // The node was released when run returned, so nothing is still serving from this directory.
  std::filesystem::remove_all(dir);
  return status;
}
