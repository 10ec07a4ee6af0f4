#pragma once

#include <QString>

#include <atomic>
#include <mutex>

// A shared library the program is not linked to, loaded with its functions the first time
// one of them is called. Linked, a library and the ones it pulls in are loaded and
// relocated by every start, before the first window, though only remote folders, shares,
// "Apri con" or the tags may need them. The files that stand in for each library's
// functions (Ssh2Library.cpp, CryptoLibrary.cpp, GioLibrary.cpp, PlistLibrary.cpp) call
// through one of these.
class LazyLibrary
{
public:
    // `names` holds `count` function names, whose addresses are kept in `addresses` in the same
    // order. `setUp`, when given, runs once right after every function was found (a
    // library's global set-up) and returns false when the library can't be used.
    constexpr LazyLibrary(const char* soname, const char* const* names, void** addresses, int count, bool (*setUp)() = nullptr)
        : m_soname(soname)
        , m_names(names)
        , m_addresses(addresses)
        , m_count(count)
        , m_setUp(setUp)
    {
    }
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Loads the library once, from any thread; true when it and every function were found.
    bool load();
    // True once load() succeeded, without loading: a function that only releases what the
    // library made has nothing to do while it was never loaded.
    bool loaded() const { return m_loaded.load(std::memory_order_acquire); }
    // Loads the library; empty when it can be used, or else an Italian message saying what is missing.
    QString problem();

    template <typename F> F function(int index) const { return reinterpret_cast<F>(m_addresses[index]); }

    // For tests: the file loaded in place of `soname` by every library loaded after this
    // call (a missing file makes the library unavailable). Null restores the library.
    static void replaceForTesting(const char* soname, const char* fileName);

private:
    const char* m_soname;
    const char* const* m_names;
    void** m_addresses;
    int m_count;
    bool (*m_setUp)();
    std::once_flag m_once;
    std::atomic<bool> m_loaded { false };
    // Why the library can't be used; written once inside the once flag.
    char m_failure[256] = {};
};

// The names and addresses of a library's functions, made from one list of names:
//   #define FUNCTIONS(X) X(first_function) X(second_function)
//   enum : int { FUNCTIONS(BRIVEL_LAZY_INDEX) functionCount };
//   const char* const names[] = { FUNCTIONS(BRIVEL_LAZY_NAME) };
#define BRIVEL_LAZY_INDEX(name) slot_##name,
#define BRIVEL_LAZY_NAME(name) #name,

// Calls the library's own `name` with the arguments, or gives `failure` when the library
// can't be loaded.
#define BRIVEL_LAZY_CALL(library, name, failure, ...)                                                                            \
    ((library).load() ? (library).function<decltype(&::name)>(slot_##name)(__VA_ARGS__) : (failure))
// Calls the library's own `name` only when it was loaded (functions that release what the library made).
#define BRIVEL_LAZY_RELEASE(library, name, ...)                                                                                  \
    do {                                                                                                                         \
        if ((library).loaded())                                                                                                  \
            (library).function<decltype(&::name)>(slot_##name)(__VA_ARGS__);                                                     \
    } while (false)

namespace LazyLibraries
{
// Empty when libssh2 (with OpenSSL's libcrypto) can be used, or else the Italian message
// that says it can't; loads the library.
QString ssh2Problem();
// The same for OpenSSL's libcrypto, GIO (with GObject) and libplist.
QString cryptoProblem();
QString gioProblem();
QString plistProblem();
} // namespace LazyLibraries
