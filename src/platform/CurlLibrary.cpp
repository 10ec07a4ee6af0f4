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

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace
{
struct Library {
    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_global_cleanup) globalCleanup = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_reset) easyReset = nullptr;
    decltype(&::curl_easy_perform) easyPerform = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;

    bool complete() const
    {
        return globalInit && globalCleanup && easyInit && easyCleanup && easyReset && easyPerform && easySetopt && easyGetinfo
            && easyStrerror && slistAppend && slistFreeAll;
    }
};

std::once_flag loadOnce;
Library loaded;
// Set once `loaded` is complete and set up; read without the once flag by the clean-up.
std::atomic<bool> available { false };

template <typename F> void resolve(void* handle, F& target, const char* name)
{
    target = reinterpret_cast<F>(dlsym(handle, name));
}

// The library with its functions, or null when it cannot be loaded (then every call
// below fails the way libcurl fails when it cannot set itself up).
const Library* library()
{
    std::call_once(loadOnce, [] {
        // The same library the headers describe (the OpenSSL build, soname 4). Never closed:
        // its handles may live until the process ends.
        void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        Library lib;
        resolve(handle, lib.globalInit, "curl_global_init");
        resolve(handle, lib.globalCleanup, "curl_global_cleanup");
        resolve(handle, lib.easyInit, "curl_easy_init");
        resolve(handle, lib.easyCleanup, "curl_easy_cleanup");
        resolve(handle, lib.easyReset, "curl_easy_reset");
        resolve(handle, lib.easyPerform, "curl_easy_perform");
        resolve(handle, lib.easySetopt, "curl_easy_setopt");
        resolve(handle, lib.easyGetinfo, "curl_easy_getinfo");
        resolve(handle, lib.easyStrerror, "curl_easy_strerror");
        resolve(handle, lib.slistAppend, "curl_slist_append");
        resolve(handle, lib.slistFreeAll, "curl_slist_free_all");
        if (!lib.complete() || lib.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return;
        loaded = lib;
        available.store(true, std::memory_order_release);
    });
    return available.load(std::memory_order_acquire) ? &loaded : nullptr;
}
} // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    const Library* lib = library();
    return lib ? lib->globalInit(flags) : CURLE_FAILED_INIT;
}

// Balances curl_global_init; a library that was never loaded is not loaded to be cleaned.
void curl_global_cleanup(void)
{
    if (available.load(std::memory_order_acquire))
        loaded.globalCleanup();
}

CURL* curl_easy_init(void)
{
    const Library* lib = library();
    return lib ? lib->easyInit() : nullptr;
}

void curl_easy_cleanup(CURL* handle)
{
    // A handle exists only once the library was loaded.
    if (handle && available.load(std::memory_order_acquire))
        loaded.easyCleanup(handle);
}

void curl_easy_reset(CURL* handle)
{
    if (handle && available.load(std::memory_order_acquire))
        loaded.easyReset(handle);
}

CURLcode curl_easy_perform(CURL* handle)
{
    const Library* lib = library();
    return lib ? lib->easyPerform(handle) : CURLE_FAILED_INIT;
}

// Every option takes one argument, whose type its number tells: a long, a pointer (data,
// string, list or callback), a curl_off_t or a blob.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    const Library* lib = library();
    if (!lib)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = lib->easySetopt(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        code = lib->easySetopt(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        code = lib->easySetopt(handle, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        code = lib->easySetopt(handle, option, va_arg(args, curl_off_t));
    else
        code = lib->easySetopt(handle, option, va_arg(args, void*));
    va_end(args);
    return code;
}

// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    const Library* lib = library();
    if (!lib)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    const CURLcode code = lib->easyGetinfo(handle, info, va_arg(args, void*));
    va_end(args);
    return code;
}

const char* curl_easy_strerror(CURLcode code)
{
    const Library* lib = library();
    return lib ? lib->easyStrerror(code) : "libcurl non disponibile";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    const Library* lib = library();
    return lib ? lib->slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    if (list && available.load(std::memory_order_acquire))
        loaded.slistFreeAll(list);
}
}
