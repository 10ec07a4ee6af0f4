// The program is not linked to libcurl: the functions below stand in for the few of its
// functions the program calls, and load the library the first time one of them is called.
// Linked, libcurl and the libraries it pulls in (its TLS library, LDAP, Kerberos, RTMP,
// HTTP/2, IDN…) were loaded and relocated by every start of the program, several
// milliseconds before the first window, though only remote folders, transfers from
// servers and the update check use them.
//
// The library is set up once (curl_global_init) as soon as it is loaded, before any handle
// exists; its global set-up is thread-safe, so the first calls may come from any thread.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "platform/LazyLibrary.h"

#include <cstdarg>

namespace
{
#define CURL_FUNCTIONS(X)                                                                                                        \
    X(curl_global_init)                                                                                                          \
    X(curl_global_cleanup)                                                                                                       \
    X(curl_easy_init)                                                                                                            \
    X(curl_easy_cleanup)                                                                                                         \
    X(curl_easy_reset)                                                                                                           \
    X(curl_easy_perform)                                                                                                         \
    X(curl_easy_setopt)                                                                                                          \
    X(curl_easy_getinfo)                                                                                                         \
    X(curl_easy_strerror)                                                                                                        \
    X(curl_slist_append)                                                                                                         \
    X(curl_slist_free_all)

enum : int { CURL_FUNCTIONS(BRIVEL_LAZY_INDEX) functionCount };
const char* const names[] = { CURL_FUNCTIONS(BRIVEL_LAZY_NAME) };
void* addresses[functionCount];

bool setUp();
// The same library the headers describe (the OpenSSL build, soname 4).
constinit LazyLibrary curl("libcurl.so.4", names, addresses, functionCount, setUp);

bool setUp()
{
    return curl.function<decltype(&::curl_global_init)>(slot_curl_global_init)(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}
} // namespace

// Where a library can't be loaded, every call below fails the way libcurl fails when it
// cannot set itself up; a function that releases what the library made does nothing.
extern "C" {

CURLcode curl_global_init(long flags)
{
    return BRIVEL_LAZY_CALL(curl, curl_global_init, CURLE_FAILED_INIT, flags);
}

// Balances curl_global_init; a library that was never loaded is not loaded to be cleaned.
void curl_global_cleanup(void)
{
    BRIVEL_LAZY_RELEASE(curl, curl_global_cleanup);
}

CURL* curl_easy_init(void)
{
    return BRIVEL_LAZY_CALL(curl, curl_easy_init, nullptr);
}

void curl_easy_cleanup(CURL* handle)
{
    if (handle)
        BRIVEL_LAZY_RELEASE(curl, curl_easy_cleanup, handle);
}

void curl_easy_reset(CURL* handle)
{
    if (handle)
        BRIVEL_LAZY_RELEASE(curl, curl_easy_reset, handle);
}

CURLcode curl_easy_perform(CURL* handle)
{
    return BRIVEL_LAZY_CALL(curl, curl_easy_perform, CURLE_FAILED_INIT, handle);
}

// Every option takes one argument, whose type its number tells: a long, a pointer (data,
// string, list or callback), a curl_off_t or a blob.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    if (!curl.load())
        return CURLE_FAILED_INIT;
    const auto set = curl.function<decltype(&::curl_easy_setopt)>(slot_curl_easy_setopt);
    va_list args;
    va_start(args, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = set(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        code = set(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        code = set(handle, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        code = set(handle, option, va_arg(args, curl_off_t));
    else
        code = set(handle, option, va_arg(args, void*));
    va_end(args);
    return code;
}

// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    if (!curl.load())
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    const CURLcode code
        = curl.function<decltype(&::curl_easy_getinfo)>(slot_curl_easy_getinfo)(handle, info, va_arg(args, void*));
    va_end(args);
    return code;
}

const char* curl_easy_strerror(CURLcode code)
{
    return BRIVEL_LAZY_CALL(curl, curl_easy_strerror, "libcurl non disponibile", code);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    return BRIVEL_LAZY_CALL(curl, curl_slist_append, nullptr, list, text);
}

void curl_slist_free_all(curl_slist* list)
{
    if (list)
        BRIVEL_LAZY_RELEASE(curl, curl_slist_free_all, list);
}
}
