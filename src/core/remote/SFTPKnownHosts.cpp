#include "SFTPKnownHosts.h"

#include "core/remote/RemoteEndpoint.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QMutex>

namespace
{
QMutex g_lock; // one check or change of the store at a time

// The one key of a server: its host as URLs give it, so a connection saved as "LocalHost"
// (or with blanks around the host) stores, finds and forgets the same entry.
QString name(const QString& host, int port)
{
    return RemoteEndpoint::canonicalHost(host) + QLatin1Char(':') + QString::number(port);
}

// The stored names that mean the server of `key`: the key itself and entries written
// under another spelling of its host before hosts were stored in one form.
QStringList namesOf(const QJsonObject& hosts, const QString& key)
{
    QStringList names;
    for (auto it = hosts.begin(); it != hosts.end(); ++it) {
        const qsizetype colon = it.key().lastIndexOf(QLatin1Char(':'));
        bool numeric = false;
        const int port = colon > 0 ? it.key().mid(colon + 1).toInt(&numeric) : 0;
        if (it.key() == key || (numeric && name(it.key().left(colon), port) == key))
            names.append(it.key());
    }
    return names;
}

// The fingerprint as OpenSSH prints it: "SHA256:" and the unpadded Base64.
QString fingerprint(const QByteArray& key)
{
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    return QStringLiteral("SHA256:")
        + QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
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
Changed::Changed(const QString& name, const QString& fingerprint)
    : RemoteError(QCoreApplication::translate("SFTPKnownHosts",
        "La chiave host di %1 è cambiata: connessione rifiutata (potrebbe essere un server diverso o un intruso). "
        "La chiave che presenta ora ha l'impronta %2. Se il cambio è voluto e l'impronta è quella del server, "
        "scegli «Dimentica la chiave host e la password salvata» (o «Dimentica la chiave host», se non c'è "
        "una password salvata) nel menu della connessione.")
                      .arg(name, fingerprint))
    , m_host(name)
    , m_fingerprint(fingerprint)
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
    const QStringList names = namesOf(hosts, key_);
    if (names.isEmpty())
        throw Unknown(host, port, type, key, fingerprint(key));
    // The entry under the key itself wins over an older spelling of the host.
    const QString stored = hosts.value(names.contains(key_) ? key_ : names.first()).toString();
    if (stored != value(type, key))
        throw Changed(key_, fingerprint(key));
}

void accept(const QString& host, int port, int type, const QByteArray& key)
{
    QMutexLocker locker(&g_lock);
    QJsonObject hosts = load();
    const QString key_ = name(host, port);
    for (const QString& old : namesOf(hosts, key_))
        hosts.remove(old);
    hosts.insert(key_, value(type, key));
    UserDefaults::shared().setValue(settingsKey(), hosts);
}

void forget(const QString& host, int port)
{
    QMutexLocker locker(&g_lock);
    QJsonObject hosts = load();
    for (const QString& old : namesOf(hosts, name(host, port)))
        hosts.remove(old);
    UserDefaults::shared().setValue(settingsKey(), hosts);
}

QString entry(const QString& host, int port)
{
    QMutexLocker locker(&g_lock);
    const QJsonObject hosts = load();
    const QString key_ = name(host, port);
    const QStringList names = namesOf(hosts, key_);
    return names.isEmpty() ? QString() : hosts.value(names.contains(key_) ? key_ : names.first()).toString();
}
} // namespace SFTPKnownHosts
