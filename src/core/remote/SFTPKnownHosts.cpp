#include "SFTPKnownHosts.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QMutex>

namespace
{
QMutex g_lock; // one check or change of the store at a time

QString name(const QString& host, int port)
{
    return host + QLatin1Char(':') + QString::number(port);
}

QString value(int type, const QByteArray& key)
{
    return QString::number(type) + QLatin1Char(':') + QString::fromLatin1(key.toBase64());
}

// The stored dictionary; absent is empty, anything malformed is an error.
QJsonObject load()
{
    const QJsonValue stored = UserDefaults::shared().value(SFTPKnownHosts::settingsKey());
    if (stored.isUndefined() || stored.isNull())
        return {};
    if (!stored.isObject())
        throw SFTPKnownHosts::Damaged();
    const QJsonObject object = stored.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            throw SFTPKnownHosts::Damaged();
    }
    return object;
}
} // namespace

namespace SFTPKnownHosts
{
Changed::Changed(const QString& name)
    : RemoteError(QCoreApplication::translate("SFTPKnownHosts",
        "La chiave host di %1 è cambiata: connessione rifiutata (potrebbe essere un server diverso o un intruso). Se "
        "il cambio è voluto, scegli «Dimentica la chiave host» nel menu della connessione.")
                      .arg(name))
    , m_host(name)
{
}

Unknown::Unknown(const QString& host, int port, int type, const QByteArray& key, const QString& fingerprint)
    : RemoteError(QCoreApplication::translate("SFTPKnownHosts",
        "La chiave host di %1 (%2) non è ancora stata accettata: connessione rifiutata. Apri la connessione dalla "
        "barra laterale per controllarla e accettarla.")
                      .arg(name(host, port), fingerprint))
    , m_host(host)
    , m_port(port)
    , m_type(type)
    , m_key(key)
    , m_fingerprint(fingerprint)
{
}

Damaged::Damaged()
    : RemoteError(QCoreApplication::translate("SFTPKnownHosts",
        "L'elenco delle chiavi host conosciute («sftpKnownHosts_v1» nelle impostazioni) è danneggiato: nessuna "
        "connessione SFTP viene aperta finché non lo correggi o lo elimini."))
{
}

QString settingsKey()
{
    return QStringLiteral("sftpKnownHosts_v1");
}

void verify(const QString& host, int port, int type, const QByteArray& key)
{
    QMutexLocker locker(&g_lock);
    const QJsonObject hosts = load();
    const QString key_ = name(host, port);
    const auto it = hosts.constFind(key_);
    if (it == hosts.constEnd()) {
        QString fingerprint;
        {
            // The fingerprint as OpenSSH prints it: "SHA256:" and the unpadded Base64.
            const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
            fingerprint = QStringLiteral("SHA256:")
                + QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
        }
        throw Unknown(host, port, type, key, fingerprint);
    }
    if (it->toString() != value(type, key))
        throw Changed(key_);
}

void accept(const QString& host, int port, int type, const QByteArray& key)
{
    QMutexLocker locker(&g_lock);
    QJsonObject hosts = load();
    hosts.insert(name(host, port), value(type, key));
    UserDefaults::shared().setValue(settingsKey(), hosts);
}

void forget(const QString& host, int port)
{
    QMutexLocker locker(&g_lock);
    QJsonObject hosts = load();
    hosts.remove(name(host, port));
    UserDefaults::shared().setValue(settingsKey(), hosts);
}

QString entry(const QString& host, int port)
{
    QMutexLocker locker(&g_lock);
    return load().value(name(host, port)).toString();
}
} // namespace SFTPKnownHosts
