// `QuicEndpoint::bind` for the program: loads the endpoint's module from beside the
// executable and binds through it.

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "../module/endpoint_module.hpp"

namespace vesk::quic {
namespace {

// Set by the build: the module's file name, in the executable's own directory.
constexpr const char* kModule = VESK_QUIC_MODULE;

Result<std::filesystem::path> module_path() {
  char exe[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length < 0) {
    return fail(os_error(errno).context("find the program's own file (/proc/self/exe)"));
  }
  return std::filesystem::path(std::string(exe, static_cast<std::size_t>(length))).parent_path() /
         kModule;
}

}  // namespace

Result<std::shared_ptr<QuicEndpoint>> QuicEndpoint::bind(const EndpointLimits& limits) {
  auto path = module_path();
  if (!path) return std::unexpected(path.error());
  // Kept loaded: the endpoint's code must outlive every handle to it.
  void* module = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!module) {
    const char* why = ::dlerror();
    return fail(
        fmt::format("load the QUIC endpoint {}: {}", path->string(), why ? why : "unknown error"));
  }
  auto entry = reinterpret_cast<ModuleEntry>(::dlsym(module, kModuleEntry));
  if (!entry) {
    return fail(fmt::format("load the QUIC endpoint {}: no {}", path->string(), kModuleEntry));
  }
  return entry()(limits);
}

}  // namespace vesk::quic
