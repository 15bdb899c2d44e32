#pragma once

#include <curl/curl.h>

#include "support/core/error.hpp"

namespace vesk {

// libcurl, loaded by the HTTP publish when it runs rather than by every command at
// start-up: it brings a dozen libraries with it (Kerberos, LDAP, SSH, ...), and mapping
// them costs each run of the program several milliseconds. The functions are those of the
// library's easy and URL interfaces that the publish calls; the library stays loaded while
// this lives.
class CurlLibrary {
 public:
  // Loads the library the program was built against; an error names it.
  static Result<CurlLibrary> load();

  CurlLibrary(CurlLibrary&& other) noexcept;
  CurlLibrary& operator=(CurlLibrary&&) = delete;
  CurlLibrary(const CurlLibrary&) = delete;
  ~CurlLibrary();

  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  void (*free)(void*) = nullptr;

 private:
  CurlLibrary() = default;

  void* handle_ = nullptr;
};

}  // namespace vesk
