/*
 * Loads libcurl with dlopen when the HTTP publish needs it and binds the easy and URL functions it
 * calls into function pointers. load either returns an object with every pointer set or fails
 * naming the library. The object owns the library handle and closes it on destruction; a move
 * passes the handle on, so only one object ever closes it.
 */
#include "curl_library.hpp"

#include <dlfcn.h>

#include <utility>

#include <fmt/format.h>

namespace vesk {
namespace {

// Set by the build to the shared object name of the libcurl it compiled against.
constexpr const char* kLibrary = VESK_CURL_SONAME;

// dlsym's result is cast to the pointer's own type; a symbol that is not found leaves `out` null
// and returns false.
template <typename Function>
bool bind(void* handle, const char* name, Function& out) {
  out = reinterpret_cast<Function>(::dlsym(handle, name));
  return out != nullptr;
}

}  // namespace

Result<CurlLibrary> CurlLibrary::load() {
  CurlLibrary curl;
  // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather than at
  // a later call; RTLD_LOCAL keeps its symbols out of the global namespace, and RTLD_NODELETE
  // keeps the library mapped after dlclose.
  curl.handle_ = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!curl.handle_) {
    const char* why = ::dlerror();
    return fail(fmt::format("load {}: {}", kLibrary, why ? why : "unknown error"));
  }
  // The chain stops at the first missing symbol, and the error does not say which one it was.
  const bool bound = bind(curl.handle_, "curl_easy_init", curl.easy_init) &&
                     bind(curl.handle_, "curl_easy_setopt", curl.easy_setopt) &&
                     bind(curl.handle_, "curl_easy_perform", curl.easy_perform) &&
                     bind(curl.handle_, "curl_easy_getinfo", curl.easy_getinfo) &&
                     bind(curl.handle_, "curl_easy_cleanup", curl.easy_cleanup) &&
                     bind(curl.handle_, "curl_easy_strerror", curl.easy_strerror) &&
                     bind(curl.handle_, "curl_slist_append", curl.slist_append) &&
                     bind(curl.handle_, "curl_slist_free_all", curl.slist_free_all) &&
                     bind(curl.handle_, "curl_url", curl.url) &&
                     bind(curl.handle_, "curl_url_cleanup", curl.url_cleanup) &&
                     bind(curl.handle_, "curl_url_get", curl.url_get) &&
                     bind(curl.handle_, "curl_url_set", curl.url_set) &&
                     bind(curl.handle_, "curl_free", curl.free);
  // On this failure the partly bound object's destructor closes the handle.
  if (!bound)
    return fail(
        fmt::format("load {}: a function of its easy or URL interface is missing", kLibrary));
  return curl;
}

// Function pointers are copied, but the handle is taken, leaving `other` with nothing to close.
CurlLibrary::CurlLibrary(CurlLibrary&& other) noexcept
    : easy_init(other.easy_init),
      easy_setopt(other.easy_setopt),
      easy_perform(other.easy_perform),
      easy_getinfo(other.easy_getinfo),
      easy_cleanup(other.easy_cleanup),
      easy_strerror(other.easy_strerror),
      slist_append(other.slist_append),
      slist_free_all(other.slist_free_all),
      url(other.url),
      url_cleanup(other.url_cleanup),
      url_get(other.url_get),
      url_set(other.url_set),
      free(other.free),
      handle_(std::exchange(other.handle_, nullptr)) {}

CurlLibrary::~CurlLibrary() {
  if (handle_) ::dlclose(handle_);
}

}  // namespace vesk
