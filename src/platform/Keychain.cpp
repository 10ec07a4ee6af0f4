// GLib's headers use the word "signals", which Qt (already in the precompiled header)
// defines as a macro; this file declares no signals.
#undef signals
#include <libsecret/secret.h>

#include "Keychain.h"
#include "platform/LazyLibrary.h"

#include <QCoreApplication>

namespace
{
// libsecret is loaded the first time a password is asked for or saved, not by every start
// of the program (linked, it is loaded and relocated before the first window). Its
// functions that take the attributes as a table are used: they need no variable argument
// list, so they are called through plain function pointers.
#define SECRET_FUNCTIONS(X)                                                                                                      \
    X(secret_password_lookupv_sync)                                                                                              \
    X(secret_password_storev_sync)                                                                                               \
    X(secret_password_clearv_sync)                                                                                               \
    X(secret_password_free)

enum : int { SECRET_FUNCTIONS(BRIVEL_LAZY_INDEX) functionCount };
const char* const names[] = { SECRET_FUNCTIONS(BRIVEL_LAZY_NAME) };
void* addresses[functionCount];

constinit LazyLibrary secretLibrary("libsecret-1.so.0", names, addresses, functionCount);

struct Secret {
    decltype(&secret_password_lookupv_sync) lookup;
    decltype(&secret_password_storev_sync) store;
    decltype(&secret_password_clearv_sync) clear;
    decltype(&secret_password_free) free;
};

// The library's functions, or null when it cannot be loaded.
const Secret* secret()
{
    if (!secretLibrary.load())
        return nullptr;
    static const Secret functions {
        secretLibrary.function<decltype(&secret_password_lookupv_sync)>(slot_secret_password_lookupv_sync),
        secretLibrary.function<decltype(&secret_password_storev_sync)>(slot_secret_password_storev_sync),
        secretLibrary.function<decltype(&secret_password_clearv_sync)>(slot_secret_password_clearv_sync),
        secretLibrary.function<decltype(&secret_password_free)>(slot_secret_password_free),
    };
    return &functions;
}

// The item's two attributes, as libsecret's table functions take them.
class Attributes
{
public:
    Attributes(const QString& service, const QString& account)
        : m_service(service.toUtf8())
        , m_account(account.toUtf8())
        , m_table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(m_table, const_cast<char*>("service"), m_service.data());
        g_hash_table_insert(m_table, const_cast<char*>("account"), m_account.data());
    }
    ~Attributes() { g_hash_table_unref(m_table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table() const { return m_table; }

private:
    QByteArray m_service;
    QByteArray m_account;
    GHashTable* m_table;
};

const SecretSchema* schema()
{
    // Items are matched by their two attributes alone, so a future schema name still
    // finds the items of this one.
    static const SecretSchema s = { "org.brivel.Brivel.Secret", SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    return &s;
}

Keychain::Result failure(GError* error)
{
    Keychain::Result result;
    result.ok = false;
    const QString detail = error ? QString::fromUtf8(error->message) : QString();
    if (error)
        g_error_free(error);
    result.error = QCoreApplication::translate("Keychain",
        "Il portachiavi del sistema (Secret Service) non è raggiungibile: le password non possono essere lette né "
        "salvate. Avvia il portachiavi della sessione (per esempio GNOME Portachiavi o KWallet) e riprova.");
    if (!detail.isEmpty())
        result.error += QStringLiteral(" (") + detail + QLatin1Char(')');
    return result;
}
} // namespace

namespace Keychain
{
std::optional<QString> find(const QString& service, const QString& account, Result* result)
{
    const Secret* library = secret();
    GError* error = nullptr;
    gchar* password = nullptr;
    if (library)
        password = library->lookup(schema(), Attributes(service, account).table(), nullptr, &error);
    if (!library || error) {
        const Result failed = failure(error);
        if (result)
            *result = failed;
        return std::nullopt;
    }
    if (result)
        *result = Result();
    if (!password)
        return std::nullopt;
    const QString value = QString::fromUtf8(password);
    library->free(password);
    return value;
}

Result store(const QString& service, const QString& account, const QString& label, const QString& password)
{
    const Secret* library = secret();
    if (!library)
        return failure(nullptr);
    GError* error = nullptr;
    const gboolean ok = library->store(schema(), Attributes(service, account).table(), SECRET_COLLECTION_DEFAULT,
        label.toUtf8().constData(), password.toUtf8().constData(), nullptr, &error);
    if (!ok || error)
        return failure(error);
    return {};
}

Result remove(const QString& service, const QString& account)
{
    const Secret* library = secret();
    if (!library)
        return failure(nullptr);
    GError* error = nullptr;
    library->clear(schema(), Attributes(service, account).table(), nullptr, &error);
    if (error)
        return failure(error);
    return {};
}
} // namespace Keychain
