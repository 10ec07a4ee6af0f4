// The program is not linked to libssh2: the functions below stand in for the ones it calls
// and load the library (and with it OpenSSL's libcrypto) the first time one of them is
// called, from whichever thread opens the first SFTP connection. The library's global
// set-up runs once, right after loading, before any session exists.

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "platform/LazyLibrary.h"

namespace
{
// One list feeds the slots and the names, so their orders can't drift apart. A further libssh2
// function needs an entry here and a wrapper below: an entry alone leaves its callers without a
// definition to link to.
#define SSH2_FUNCTIONS(X)                                                                                                        \
    X(libssh2_init)                                                                                                              \
    X(libssh2_channel_window_write_ex)                                                                                           \
    X(libssh2_session_callback_set)                                                                                              \
    X(libssh2_session_disconnect_ex)                                                                                             \
    X(libssh2_session_free)                                                                                                      \
    X(libssh2_session_handshake)                                                                                                 \
    X(libssh2_session_hostkey)                                                                                                   \
    X(libssh2_session_init_ex)                                                                                                   \
    X(libssh2_session_last_errno)                                                                                                \
    X(libssh2_session_last_error)                                                                                                \
    X(libssh2_session_set_blocking)                                                                                              \
    X(libssh2_session_set_timeout)                                                                                               \
    X(libssh2_sftp_close_handle)                                                                                                 \
    X(libssh2_sftp_fstat_ex)                                                                                                     \
    X(libssh2_sftp_get_channel)                                                                                                  \
    X(libssh2_sftp_init)                                                                                                         \
    X(libssh2_sftp_last_error)                                                                                                   \
    X(libssh2_sftp_mkdir_ex)                                                                                                     \
    X(libssh2_sftp_open_ex)                                                                                                      \
    X(libssh2_sftp_read)                                                                                                         \
    X(libssh2_sftp_readdir_ex)                                                                                                   \
    X(libssh2_sftp_rename_ex)                                                                                                    \
    X(libssh2_sftp_rmdir_ex)                                                                                                     \
    X(libssh2_sftp_seek64)                                                                                                       \
    X(libssh2_sftp_shutdown)                                                                                                     \
    X(libssh2_sftp_stat_ex)                                                                                                      \
    X(libssh2_sftp_symlink_ex)                                                                                                   \
    X(libssh2_sftp_unlink_ex)                                                                                                    \
    X(libssh2_sftp_write)                                                                                                        \
    X(libssh2_userauth_authenticated)                                                                                            \
    X(libssh2_userauth_keyboard_interactive_ex)                                                                                  \
    X(libssh2_userauth_list)                                                                                                     \
    X(libssh2_userauth_password_ex)                                                                                              \
    X(libssh2_userauth_publickey)                                                                                                \
    X(libssh2_userauth_publickey_frommemory)

// libssh2_init comes first and gets slot 0; functionCount, after the last entry, equals the number
// of entries and sizes the address table.
enum : int { SSH2_FUNCTIONS(BRIVEL_LAZY_INDEX) functionCount };
const char* const names[] = { SSH2_FUNCTIONS(BRIVEL_LAZY_NAME) };
void* addresses[functionCount];

// Declared ahead because ssh2 takes its address while its body uses ssh2.
bool setUp();
// constinit demands constant initialization, so the object is ready before a dynamic initializer
// elsewhere could call a wrapper.
constinit LazyLibrary ssh2("libssh2.so.1", names, addresses, functionCount, setUp);

// Fetches libssh2_init by its slot, with the type taken from the header; decltype needs just the
// declaration, so no wrapper of that name is defined. Flags of 0 include the crypto library's
// set-up, and an answer of 0 means success.
bool setUp()
{
    return ssh2.function<decltype(&::libssh2_init)>(slot_libssh2_init)(0) == 0;
}

// What a call answers when the library can't be loaded (no session can exist then).
constexpr int kUnavailable = LIBSSH2_ERROR_INVAL;
} // namespace

// Defined in this file because ssh2 has internal linkage and can't be reached from another.
QString LazyLibraries::ssh2Problem()
{
    return ssh2.problem();
}

extern "C" {

// Falls back to 0, a window of no bytes. The signature, here as in the wrappers below, must match
// the header's, since both declare the same C function.
unsigned long libssh2_channel_window_write_ex(LIBSSH2_CHANNEL* channel, unsigned long* window_size_initial)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_channel_window_write_ex, 0UL, channel, window_size_initial);
}

// The callback travels as a plain void*, and libssh2 calls it with the signature that cbtype
// implies, so the two must agree.
void* libssh2_session_callback_set(LIBSSH2_SESSION* session, int cbtype, void* callback)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_session_callback_set, nullptr, session, cbtype, callback);
}

// The header's libssh2_session_disconnect() is a macro over this function, which is why the _ex
// name is the one to define; the same goes for the other _ex wrappers here.
int libssh2_session_disconnect_ex(LIBSSH2_SESSION* session, int reason, const char* description, const char* lang)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_session_disconnect_ex, kUnavailable, session, reason, description, lang);
}

// On a non-blocking session LIBSSH2_ERROR_EAGAIN asks for another call; kUnavailable is a
// different value, so a loop that retries on it ends.
int libssh2_session_free(LIBSSH2_SESSION* session)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_session_free, kUnavailable, session);
}

int libssh2_session_handshake(LIBSSH2_SESSION* session, libssh2_socket_t sock)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_session_handshake, kUnavailable, session, sock);
}

// Null comes with no promise about len or type, so the pointer has to be tested before they are
// read.
const char* libssh2_session_hostkey(LIBSSH2_SESSION* session, size_t* len, int* type)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_session_hostkey, nullptr, session, len, type);
}

// The allocator macros expand to a whole function declarator, so giving (*my_alloc) as the name
// makes the parameter a function pointer. Null for the three selects libssh2's own defaults.
LIBSSH2_SESSION* libssh2_session_init_ex(
    LIBSSH2_ALLOC_FUNC((*my_alloc)), LIBSSH2_FREE_FUNC((*my_free)), LIBSSH2_REALLOC_FUNC((*my_realloc)), void* abstract)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_session_init_ex, nullptr, my_alloc, my_free, my_realloc, abstract);
}

// LIBSSH2_ERROR_NONE is 0, so the non-zero fallback keeps an unavailable library from passing for
// a session without errors.
int libssh2_session_last_errno(LIBSSH2_SESSION* session)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_session_last_errno, kUnavailable, session);
}

int libssh2_session_last_error(LIBSSH2_SESSION* session, char** errmsg, int* errmsg_len, int want_buf)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_session_last_error, kUnavailable, session, errmsg, errmsg_len, want_buf);
}

// A void call has no value to fall back on, so (void)0 fills that place as an expression that does
// nothing.
void libssh2_session_set_blocking(LIBSSH2_SESSION* session, int blocking)
{
    BRIVEL_LAZY_CALL(ssh2, libssh2_session_set_blocking, (void)0, session, blocking);
}

void libssh2_session_set_timeout(LIBSSH2_SESSION* session, long timeout)
{
    BRIVEL_LAZY_CALL(ssh2, libssh2_session_set_timeout, (void)0, session, timeout);
}

int libssh2_sftp_close_handle(LIBSSH2_SFTP_HANDLE* handle)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_close_handle, kUnavailable, handle);
}

// setstat gives the direction: 0 fills attrs from the open file, 1 applies attrs to it.
int libssh2_sftp_fstat_ex(LIBSSH2_SFTP_HANDLE* handle, LIBSSH2_SFTP_ATTRIBUTES* attrs, int setstat)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_fstat_ex, kUnavailable, handle, attrs, setstat);
}

// The channel stays the SFTP session's own: it is usable while sftp lives and is not to be freed
// separately.
LIBSSH2_CHANNEL* libssh2_sftp_get_channel(LIBSSH2_SFTP* sftp)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_get_channel, nullptr, sftp);
}

LIBSSH2_SFTP* libssh2_sftp_init(LIBSSH2_SESSION* session)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_init, nullptr, session);
}

// The fallback 0 equals LIBSSH2_FX_OK, so it names no reason; the failed call's own result has to.
unsigned long libssh2_sftp_last_error(LIBSSH2_SFTP* sftp)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_last_error, 0UL, sftp);
}

int libssh2_sftp_mkdir_ex(LIBSSH2_SFTP* sftp, const char* path, unsigned int path_len, long mode)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_mkdir_ex, kUnavailable, sftp, path, path_len, mode);
}

LIBSSH2_SFTP_HANDLE* libssh2_sftp_open_ex(
    LIBSSH2_SFTP* sftp, const char* filename, unsigned int filename_len, unsigned long flags, long mode, int open_type)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_open_ex, nullptr, sftp, filename, filename_len, flags, mode, open_type);
}

// Positive results are byte counts and 0 is end of file, so the fallback must be negative:
// LIBSSH2_ERROR_INVAL is -34 and stays -34 in the cast.
ssize_t libssh2_sftp_read(LIBSSH2_SFTP_HANDLE* handle, char* buffer, size_t buffer_maxlen)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_read, ssize_t(kUnavailable), handle, buffer, buffer_maxlen);
}

// Returns the length of the entry's name, or 0 at the end of the listing; a fallback of 0 would
// make an unreachable folder look empty.
int libssh2_sftp_readdir_ex(LIBSSH2_SFTP_HANDLE* handle, char* buffer, size_t buffer_maxlen, char* longentry,
    size_t longentry_maxlen, LIBSSH2_SFTP_ATTRIBUTES* attrs)
{
    return BRIVEL_LAZY_CALL(
        ssh2, libssh2_sftp_readdir_ex, kUnavailable, handle, buffer, buffer_maxlen, longentry, longentry_maxlen, attrs);
}

int libssh2_sftp_rename_ex(LIBSSH2_SFTP* sftp, const char* source_filename, unsigned int source_filename_len,
    const char* dest_filename, unsigned int dest_filename_len, long flags)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_rename_ex, kUnavailable, sftp, source_filename, source_filename_len, dest_filename,
        dest_filename_len, flags);
}

int libssh2_sftp_rmdir_ex(LIBSSH2_SFTP* sftp, const char* path, unsigned int path_len)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_rmdir_ex, kUnavailable, sftp, path, path_len);
}

// Moves the handle's position locally, with no request to the server, so a bad offset shows up at
// the next read or write.
void libssh2_sftp_seek64(LIBSSH2_SFTP_HANDLE* handle, libssh2_uint64_t offset)
{
    BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_seek64, (void)0, handle, offset);
}

int libssh2_sftp_shutdown(LIBSSH2_SFTP* sftp)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_shutdown, kUnavailable, sftp);
}

// stat_type decides whether links are followed or described themselves, and with
// LIBSSH2_SFTP_SETSTAT it turns attrs from output into input.
int libssh2_sftp_stat_ex(
    LIBSSH2_SFTP* sftp, const char* path, unsigned int path_len, int stat_type, LIBSSH2_SFTP_ATTRIBUTES* attrs)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_stat_ex, kUnavailable, sftp, path, path_len, stat_type, attrs);
}

// target is not const because its role turns with link_type: the link's other path for
// LIBSSH2_SFTP_SYMLINK, a buffer to fill for LIBSSH2_SFTP_READLINK and LIBSSH2_SFTP_REALPATH.
int libssh2_sftp_symlink_ex(
    LIBSSH2_SFTP* sftp, const char* path, unsigned int path_len, char* target, unsigned int target_len, int link_type)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_symlink_ex, kUnavailable, sftp, path, path_len, target, target_len, link_type);
}

int libssh2_sftp_unlink_ex(LIBSSH2_SFTP* sftp, const char* filename, unsigned int filename_len)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_unlink_ex, kUnavailable, sftp, filename, filename_len);
}

// May accept fewer bytes than count: when 60 of 100 are taken, the next call has to start at
// buffer + 60 with 40.
ssize_t libssh2_sftp_write(LIBSSH2_SFTP_HANDLE* handle, const char* buffer, size_t count)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_sftp_write, ssize_t(kUnavailable), handle, buffer, count);
}

// The answer is a truth value, so the fallback is 0 and not kUnavailable, which is non-zero and
// would read as logged in.
int libssh2_userauth_authenticated(LIBSSH2_SESSION* session)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_userauth_authenticated, 0, session);
}

int libssh2_userauth_keyboard_interactive_ex(LIBSSH2_SESSION* session, const char* username, unsigned int username_len,
    LIBSSH2_USERAUTH_KBDINT_RESPONSE_FUNC((*response_callback)))
{
    return BRIVEL_LAZY_CALL(
        ssh2, libssh2_userauth_keyboard_interactive_ex, kUnavailable, session, username, username_len, response_callback);
}

// Null has two meanings in libssh2: an error, or a user let in without credentials.
// libssh2_userauth_authenticated() tells them apart, and its fallback of 0 makes null here read as
// an error.
char* libssh2_userauth_list(LIBSSH2_SESSION* session, const char* username, unsigned int username_len)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_userauth_list, nullptr, session, username, username_len);
}

int libssh2_userauth_password_ex(LIBSSH2_SESSION* session, const char* username, unsigned int username_len, const char* password,
    unsigned int password_len, LIBSSH2_PASSWD_CHANGEREQ_FUNC((*passwd_change_cb)))
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_userauth_password_ex, kUnavailable, session, username, username_len, password,
        password_len, passwd_change_cb);
}

// No private key is passed here: sign_callback gets the data to sign and returns the signature.
// abstract is handed on to it, so what it points to must last through the call.
int libssh2_userauth_publickey(LIBSSH2_SESSION* session, const char* username, const unsigned char* pubkeydata,
    size_t pubkeydata_len, LIBSSH2_USERAUTH_PUBLICKEY_SIGN_FUNC((*sign_callback)), void** abstract)
{
    return BRIVEL_LAZY_CALL(
        ssh2, libssh2_userauth_publickey, kUnavailable, session, username, pubkeydata, pubkeydata_len, sign_callback, abstract);
}

// Both keys come as memory blocks with a length, while passphrase must be zero-terminated.
// username_len is a size_t here, not the unsigned int of libssh2_userauth_password_ex().
int libssh2_userauth_publickey_frommemory(LIBSSH2_SESSION* session, const char* username, size_t username_len,
    const char* publickeyfiledata, size_t publickeyfiledata_len, const char* privatekeyfiledata, size_t privatekeyfiledata_len,
    const char* passphrase)
{
    return BRIVEL_LAZY_CALL(ssh2, libssh2_userauth_publickey_frommemory, kUnavailable, session, username, username_len,
        publickeyfiledata, publickeyfiledata_len, privatekeyfiledata, privatekeyfiledata_len, passphrase);
}
}
