#pragma once

// libcurl, loaded by name when the first request is made: a command that sends nothing (help,
// version, a refused option) never pays for relocating it and the dozens of libraries it pulls
// in. Only the types come from its header; every call goes through the typed wrappers below,
// which are valid once Load has succeeded.

#include <curl/curl.h>

#include "base/error.h"

namespace tolvane::base::curl {

// The library's file name, as the dynamic loader looks it up.
inline constexpr const char* kLibrary = "libcurl.so.4";

// Loads the library and initialises it, once per process; later calls return the first outcome.
// A missing library fails with "load libcurl: <the loader's reason>".
Status Load();
// The same for a library named otherwise (tests); not cached.
Status LoadFrom(const char* library);

CURL* EasyInit();
void EasyCleanup(CURL* h);
CURLcode EasyPerform(CURL* h);
const char* EasyStrerror(CURLcode rc);

// One wrapper per argument type, so each option gets exactly the type libcurl reads for it.
CURLcode SetLong(CURL* h, CURLoption option, long value);
CURLcode SetOffset(CURL* h, CURLoption option, curl_off_t value);
CURLcode SetString(CURL* h, CURLoption option, const char* value);
CURLcode SetPointer(CURL* h, CURLoption option, void* value);
using DataCallback = std::size_t (*)(char*, std::size_t, std::size_t, void*);
CURLcode SetCallback(CURL* h, CURLoption option, DataCallback callback);

CURLcode GetString(CURL* h, CURLINFO info, char** value);
CURLcode GetLong(CURL* h, CURLINFO info, long* value);
CURLcode GetOffset(CURL* h, CURLINFO info, curl_off_t* value);

curl_slist* SlistAppend(curl_slist* list, const char* line);
void SlistFreeAll(curl_slist* list);

CURLU* UrlNew();
void UrlCleanup(CURLU* u);
CURLUcode UrlSet(CURLU* u, CURLUPart part, const char* content, unsigned int flags);
CURLUcode UrlGet(CURLU* u, CURLUPart part, char** content, unsigned int flags);
const char* UrlStrerror(CURLUcode code);
void Free(void* p);

}  // namespace tolvane::base::curl
