/*
 * Opens libcurl at run time with dlopen, looks up each entry point with dlsym into a local table
 * of function pointers, runs the library's global initialisation, and only then copies that table
 * into the file-wide one. Load runs LoadFrom once per process and keeps its status. Every wrapper
 * below only forwards through the file-wide table, so each one relies on a load having succeeded
 * before it is called.
 */
#include "base/curl.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <string>

namespace tolvane::base::curl {

namespace {

// The entry points, resolved from the loaded library.
struct Api {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  const char* (*url_strerror)(CURLUcode);
  void (*free)(void*);
};

// The table every wrapper calls through; it is written only at the end of a LoadFrom that got
// through every step.
Api api;

template <typename F>
Status Resolve(void* lib, const char* library, const char* name, F& out) {
  void* symbol = ::dlsym(lib, name);
  // A missing entry point fails as "load libcurl: <library> has no <name>".
  if (symbol == nullptr) return Fail(Errorf("load libcurl: {} has no {}", library, name));
  out = reinterpret_cast<F>(symbol);
  return {};
}

Status ResolveAll(void* lib, const char* library, Api& a) {
  // All fifteen Resolve calls run while the initializer list is built, before any status is looked
  // at; the loop then returns the first failure in list order.
  for (Status st : {Resolve(lib, library, "curl_global_init", a.global_init),
                    Resolve(lib, library, "curl_easy_init", a.easy_init),
                    Resolve(lib, library, "curl_easy_cleanup", a.easy_cleanup),
                    Resolve(lib, library, "curl_easy_perform", a.easy_perform),
                    Resolve(lib, library, "curl_easy_strerror", a.easy_strerror),
                    Resolve(lib, library, "curl_easy_setopt", a.easy_setopt),
                    Resolve(lib, library, "curl_easy_getinfo", a.easy_getinfo),
                    Resolve(lib, library, "curl_slist_append", a.slist_append),
                    Resolve(lib, library, "curl_slist_free_all", a.slist_free_all),
                    Resolve(lib, library, "curl_url", a.url),
                    Resolve(lib, library, "curl_url_cleanup", a.url_cleanup),
                    Resolve(lib, library, "curl_url_set", a.url_set),
                    Resolve(lib, library, "curl_url_get", a.url_get),
                    Resolve(lib, library, "curl_url_strerror", a.url_strerror),
                    Resolve(lib, library, "curl_free", a.free)}) {
    if (!st) return st;
  }
  return {};
}

}  // namespace

Status LoadFrom(const char* library) {
  // RTLD_NOW makes the loader bind all of the library's symbols at open, so a broken library fails
  // here and not at a later call; RTLD_LOCAL keeps its symbols from serving libraries loaded
  // afterwards.
  void* lib = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    return Fail(Errorf("load libcurl: {}", why != nullptr ? why : library));
  }
  // Filled locally, so a lookup that fails part way never leaves the file-wide table half written.
  Api loaded;
  if (auto st = ResolveAll(lib, library, loaded); !st) {
    ::dlclose(lib);
    return st;
  }
  // When initialisation fails the file-wide table keeps its old contents, and the message comes
  // from the library's own strerror.
  if (CURLcode rc = loaded.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return Fail(Errorf("load libcurl: {}", loaded.easy_strerror(rc)));
  }
  api = loaded;
  return {};
}

Status Load() {
  static std::once_flag once;
  // A failed load is kept as well, so later calls return the same error without trying again.
  static Status outcome;
  // call_once makes concurrent first callers wait for the single LoadFrom to finish.
  std::call_once(once, [] { outcome = LoadFrom(kLibrary); });
  return outcome;
}

CURL* EasyInit() { return api.easy_init(); }
void EasyCleanup(CURL* h) { api.easy_cleanup(h); }
CURLcode EasyPerform(CURL* h) { return api.easy_perform(h); }
const char* EasyStrerror(CURLcode rc) { return api.easy_strerror(rc); }

// easy_setopt is variadic and reads its argument back as one fixed type per option, so each setter
// passes exactly one C type; a long, a curl_off_t and a pointer need not have the same size.
CURLcode SetLong(CURL* h, CURLoption option, long value) {
  return api.easy_setopt(h, option, value);
}
CURLcode SetOffset(CURL* h, CURLoption option, curl_off_t value) {
  return api.easy_setopt(h, option, value);
}
CURLcode SetString(CURL* h, CURLoption option, const char* value) {
  return api.easy_setopt(h, option, value);
}
CURLcode SetPointer(CURL* h, CURLoption option, void* value) {
  return api.easy_setopt(h, option, value);
}
CURLcode SetCallback(CURL* h, CURLoption option, DataCallback callback) {
  return api.easy_setopt(h, option, callback);
}

// The getters likewise hand a typed out-pointer through the variadic easy_getinfo, which writes
// the value there.
CURLcode GetString(CURL* h, CURLINFO info, char** value) {
  return api.easy_getinfo(h, info, value);
}
CURLcode GetLong(CURL* h, CURLINFO info, long* value) { return api.easy_getinfo(h, info, value); }
CURLcode GetOffset(CURL* h, CURLINFO info, curl_off_t* value) {
  return api.easy_getinfo(h, info, value);
}

curl_slist* SlistAppend(curl_slist* list, const char* line) { return api.slist_append(list, line); }
void SlistFreeAll(curl_slist* list) { api.slist_free_all(list); }

CURLU* UrlNew() { return api.url(); }
void UrlCleanup(CURLU* u) { api.url_cleanup(u); }
CURLUcode UrlSet(CURLU* u, CURLUPart part, const char* content, unsigned int flags) {
  return api.url_set(u, part, content, flags);
}
CURLUcode UrlGet(CURLU* u, CURLUPart part, char** content, unsigned int flags) {
  return api.url_get(u, part, content, flags);
}
const char* UrlStrerror(CURLUcode code) { return api.url_strerror(code); }
// Releases memory that libcurl allocated, such as the text UrlGet returns.
void Free(void* p) { api.free(p); }

}  // namespace tolvane::base::curl
