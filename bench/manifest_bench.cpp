// Reading, encoding and validating a manifest of typical size, and reading one whose
// provider lists are long (their normalisation must stay linear-logarithmic).
#include <benchmark/benchmark.h>

#include <string>

#include "package_format/manifest/encode.hpp"
#include "package_format/manifest/parse.hpp"
#include "package_format/manifest/validate.hpp"

namespace {

// [providers] is the last table, so text appended after it, as long_provider_lists does, adds more
// keys to that table.
const std::string kManifest = R"([package]
id = "org.example.viewer"
name = "Viewer"
version = "2.1.0"
kind = "app"
runtime = "vesk-runtime/2024.10"
isa = { x86_64 = "v3", aarch64 = "armv8.2-a" }

[publisher]
identity = "ed25519:00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"

[continuity]
required = ["presentation"]

[sandbox]
namespaces = ["user", "pid", "net"]
seccomp = "default"
landlock = "strict"
net = { mode = "allowlist", hosts = ["api.example.com"] }
portals = { camera = "deny", "org.freedesktop.portal.FileChooser" = "via-host" }
services = { audio = "required@2", notify = "optional" }

[entrypoint]
bin = "bin/viewer"
splash-segments = ["splash.png[0:4096]"]

[providers]
mime = ["image/png", "image/jpeg"]
ext = ["png", "jpg", "jpeg"]
)";

// Names repeat because the modulus is entries / 2 + 1: with 4 entries it is 3, giving Scheme0,
// Scheme1, Scheme2, Scheme0, so normalisation meets duplicates; the list ends with a trailing
// comma.
std::string long_provider_lists(std::size_t entries) {
  std::string text = kManifest + "schemes = [";
  for (std::size_t i = 0; i < entries; ++i) {
    text += "\"Scheme" + std::to_string(i % (entries / 2 + 1)) + ":\", ";
  }
  return text + "]\n";
}

void BM_ParseManifest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vesk::parse_manifest(kManifest));
}
BENCHMARK(BM_ParseManifest);

void BM_EncodeManifest(benchmark::State& state) {
  // value() throws if the text does not parse, so setup stops before any timing rather than
  // encoding an error.
  auto manifest = vesk::parse_manifest(kManifest).value();
  for (auto _ : state) benchmark::DoNotOptimize(vesk::encode_manifest(manifest));
}
BENCHMARK(BM_EncodeManifest);

void BM_ValidateManifest(benchmark::State& state) {
  auto manifest = vesk::parse_manifest(kManifest).value();
  // One thousand copies of the same icon path stand in for a package's file list.
  const std::vector<std::string> paths(1000, "share/icons/hicolor/48x48/apps/viewer.png");
  for (auto _ : state) benchmark::DoNotOptimize(vesk::validate_manifest(manifest, paths));
}
BENCHMARK(BM_ValidateManifest);

void BM_ParseLongProviderLists(benchmark::State& state) {
  auto text = long_provider_lists(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vesk::parse_manifest(text));
  // Records the entry count so Complexity() can fit the growth across the sizes.
  state.SetComplexityN(state.range(0));
}
// Range steps by the library's default factor of 8: 256, 2048, 16384 and 65536 entries.
BENCHMARK(BM_ParseLongProviderLists)->Range(1 << 8, 1 << 16)->Complexity();

}  // namespace

BENCHMARK_MAIN();
