// GLib's headers use the word "signals", which Qt (already in the precompiled header)
// defines as a macro; this file declares no signals.
#undef signals
#include <libsecret/secret.h>

#include "Keychain.h"

#include <QCoreApplication>

namespace
{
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
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(
        schema(), nullptr, &error, "service", service.toUtf8().constData(), "account", account.toUtf8().constData(), nullptr);
    if (error) {
        const Result failed = failure(error);
        if (result)
            *result = failed;
        return std::nullopt;
    }
    if (result)
        *result = Result();
    if (!secret)
        return std::nullopt;
    const QString value = QString::fromUtf8(secret);
    secret_password_free(secret);
    return value;
}

Result store(const QString& service, const QString& account, const QString& label, const QString& secret)
{
    GError* error = nullptr;
    const gboolean ok
        = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.toUtf8().constData(), secret.toUtf8().constData(),
            nullptr, &error, "service", service.toUtf8().constData(), "account", account.toUtf8().constData(), nullptr);
    if (!ok || error)
        return failure(error);
    return {};
}

Result remove(const QString& service, const QString& account)
{
    GError* error = nullptr;
    secret_password_clear_sync(
        schema(), nullptr, &error, "service", service.toUtf8().constData(), "account", account.toUtf8().constData(), nullptr);
    if (error)
        return failure(error);
    return {};
}
} // namespace Keychain
