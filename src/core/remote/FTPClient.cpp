#include "core/remote/FTPClient.h"

#include "core/remote/RemoteLimits.h"
#include "core/remote/RemotePaths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <sys/stat.h>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("FTPClient", text);
}

QString temporaryName()
{
    return QStringLiteral(".brivel-") + QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".part");
}

bool isFallbackCode(int code)
{
    return code == 8 || code == 9 || code == 19 || code == 21;
}
} // namespace

FTPClient::FTPClient(RemoteConfig config)
    : m_config(std::move(config))
{
}

QString FTPClient::anonymousPassword()
{
    return UserDefaults::shared().stringValue(QStringLiteral("ftpAnonymousPassword"), QStringLiteral("quolen@"));
}

QString FTPClient::base() const
{
    const QString scheme = m_config.endpoint.scheme == QLatin1String("ftps") ? QStringLiteral("ftps") : QStringLiteral("ftp");
    return scheme + QStringLiteral("://") + RemotePaths::urlHost(m_config.endpoint.host) + QLatin1Char(':')
        + QString::number(m_config.endpoint.port);
}

QString FTPClient::relative(const QString& path)
{
    int i = 0;
    while (i < path.size() && path.at(i) == QLatin1Char('/'))
        ++i;
    return path.mid(i);
}

QString FTPClient::url(const QString& path, bool directory) const
{
    QString rel = relative(path);
    if (directory && !rel.isEmpty() && !rel.endsWith(QLatin1Char('/')))
        rel += QLatin1Char('/');
    return base() + QLatin1Char('/') + CurlURL::encode(rel);
}

CurlRequest FTPClient::request(const QString& url, const std::optional<QString>& method) const
{
    CurlRequest r;
    r.url = url;
    r.method = method;
    const QString& user = m_config.endpoint.user;
    r.username = user.isEmpty() ? QStringLiteral("anonymous") : user;
    if (m_config.secret.isEmpty() && (user.isEmpty() || user == QLatin1String("anonymous")))
        r.password = anonymousPassword();
    else
        r.password = m_config.secret;
    r.ftpTLS = m_config.endpoint.scheme == QLatin1String("ftpes") ? 3 : 0;
    r.allowInvalidCertificate = m_config.allowInvalidCertificate;
    r.pinnedKey = m_config.pinnedKey;
    r.ftpSkipPasvIP = true;
    return r;
}

QString FTPClient::entryPath()
{
    if (m_entry)
        return *m_entry;
    CurlRequest r = request(base() + QLatin1Char('/'));
    r.noBody = true;
    const CurlResult result = m_session.run(r);
    QString entry = result.entryPath.value_or(QStringLiteral("/"));
    // The folder comes from the server's PWD reply; it goes into every raw command, so it
    // must not carry a line break or NUL.
    checkNoControlCharacters(entry);
    if (entry.isEmpty())
        entry = QStringLiteral("/");
    if (entry.size() > 1 && entry.endsWith(QLatin1Char('/')))
        entry.chop(1);
    m_entry = entry;
    return entry;
}

QString FTPClient::absolute(const QString& path)
{
    checkNoControlCharacters(path);
    const QString entry = entryPath();
    if (entry == QLatin1String("/"))
        return QLatin1Char('/') + relative(path);
    return entry + QLatin1Char('/') + relative(path);
}

void FTPClient::command(const QStringList& commands)
{
    for (const QString& c : commands)
        checkNoControlCharacters(c);
    CurlRequest r = request(base() + QLatin1Char('/'));
    r.quote = commands;
    r.noBody = true;
    m_session.run(r);
}

QString FTPClient::realpath(const QString&)
{
    entryPath();
    return QStringLiteral("/");
}

void FTPClient::listInto(const QString& url, const std::optional<QString>& method, ListingReader& reader)
{
    CurlRequest r = request(url, method);
    r.receive = [&reader](const char* data, size_t size) { reader.feed(data, size); };
    m_session.run(r);
    reader.finish();
}

QList<RemoteEntry> FTPClient::list(const QString& folder)
{
    const QString u = url(folder, true);
    try {
        ListingReader mlsd(ListingReader::Format::mlsd, folder);
        listInto(u, QStringLiteral("MLSD"), mlsd);
        if (!mlsd.hasText())
            return {};
        QList<RemoteEntry> entries = mlsd.takeSorted();
        if (!entries.isEmpty())
            return entries;
        // Text that is not MLSD (or only "." and ".."): ask with LIST.
    } catch (const CurlFailure& failure) {
        if (!isFallbackCode(failure.code()) || dynamic_cast<const UntrustedCertificate*>(&failure))
            throw;
    }
    ListingReader list(ListingReader::Format::list, folder);
    listInto(u, std::nullopt, list);
    return list.takeSorted();
}

RemoteAttributes FTPClient::info(const QString& path, bool)
{
    if (relative(path).isEmpty() || relative(path) == QLatin1String("/"))
        return RemoteAttributes { true, false, 0, std::nullopt };
    const QString name = RemotePaths::lastComponent(path);
    const QString parent = RemotePaths::parent(path);
    for (const RemoteEntry& e : list(parent)) {
        if (e.name == name)
            return RemoteAttributes { e.isDirectory, e.isSymlink, e.size, e.modified };
    }
    throw RemoteNotFound(tr("«%1» non esiste sul server.").arg(name));
}

void FTPClient::makeDirectory(const QString& path)
{
    command({ QStringLiteral("MKD ") + absolute(path) });
}

void FTPClient::rename(const QString& from, const QString& to)
{
    checkNoControlCharacters(from);
    checkNoControlCharacters(to);
    command({ QStringLiteral("RNFR ") + absolute(from), QStringLiteral("RNTO ") + absolute(to) });
}

void FTPClient::remove(const QString& path, bool isDirectory)
{
    if (!isDirectory) {
        command({ QStringLiteral("DELE ") + absolute(path) });
        return;
    }
    const QString folder = absolute(path); // checked before anything is deleted
    for (const RemoteEntry& e : list(path))
        remove(RemotePaths::join(path, e.name), e.isDirectory && !e.isSymlink);
    command({ QStringLiteral("RMD ") + folder });
}

void FTPClient::download(
    const QString& remotePath, bool isDirectory, const QString& localPath, const QString& title, const ProgressHandler& progress)
{
    if (!isDirectory) {
        downloadFile(remotePath, localPath, title, progress);
        return;
    }
    // Names inside come from listings, which drop any with control characters.
    checkNoControlCharacters(remotePath);
    RemotePaths::walkDownloadTree(
        remotePath, localPath, [this](const QString& folder) { return list(folder); },
        [&](const QString& remote, const QString& local) { downloadFile(remote, local, title, progress); });
}

void FTPClient::downloadFile(
    const QString& remotePath, const QString& localPath, const QString& title, const ProgressHandler& progress)
{
    CurlRequest r = request(base() + QLatin1Char('/') + CurlURL::encode(relative(remotePath)));
    // The file is whole when the data connection ends cleanly: a size the server announced
    // wrongly must neither cut it short nor fail it.
    r.ignoreAnnouncedSize = true;
    PartialDownload part(localPath);
    r.downloadTo = part.path();
    withProgress(progress, title, RemotePaths::lastComponent(remotePath),
        [&](const ByteProgress& relay) { return m_session.run(r, relay); });
    part.commit();
}

void FTPClient::upload(const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress)
{
    checkNoControlCharacters(remotePath);
    if (QFileInfo(localPath).isDir()) {
        RemotePaths::walkUploadTree(
            localPath, remotePath,
            [&](const QString& folder) {
                if (!exists(folder))
                    makeDirectory(folder);
            },
            [&](const QString& file, const QString& remote) { uploadFile(file, remote, title, progress); });
        return;
    }
    uploadFile(localPath, remotePath, title, progress);
}

void FTPClient::uploadFile(
    const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress)
{
    // The new content goes to a temporary name beside the target and replaces it only once
    // complete, so a failed or cancelled upload never destroys the file that was there.
    const QString temp = RemotePaths::join(RemotePaths::parent(remotePath), temporaryName());
    checkNoControlCharacters(remotePath);
    CurlRequest r = request(base() + QLatin1Char('/') + CurlURL::encode(relative(temp)));
    r.uploadFile = localPath;
    auto discardTemp = [this, &temp] {
        const bool wasCancelled = m_session.isCancelled();
        m_session.resetCancel();
        try {
            command({ QStringLiteral("DELE ") + absolute(temp) });
        } catch (...) {
        }
        if (wasCancelled)
            m_session.cancel();
    };
    try {
        withProgress(
            progress, title, QFileInfo(localPath).fileName(), [&](const ByteProgress& relay) { return m_session.run(r, relay); });
    } catch (...) {
        discardTemp();
        throw;
    }
    try {
        command({ QStringLiteral("RNFR ") + absolute(temp), QStringLiteral("RNTO ") + absolute(remotePath) });
    } catch (const CurlFailure& failure) {
        // Some servers refuse to rename onto an existing file: remove it first, then rename.
        if (failure.code() == 21 && exists(remotePath)) {
            command({ QStringLiteral("DELE ") + absolute(remotePath) });
            try {
                command({ QStringLiteral("RNFR ") + absolute(temp), QStringLiteral("RNTO ") + absolute(remotePath) });
            } catch (const CurlFailure&) {
                // The old file is gone and the new content sits under the hidden name: the
                // user must learn where it is, and it is kept.
                throw RemoteError(tr("Il vecchio «%1» è stato eliminato, ma il nuovo contenuto non ha potuto prenderne il "
                                     "nome: si trova sul server come «%2» nella stessa cartella.")
                                      .arg(RemotePaths::lastComponent(remotePath), RemotePaths::lastComponent(temp)));
            }
            return;
        }
        discardTemp();
        throw;
    } catch (...) {
        discardTemp();
        throw;
    }
}

void FTPClient::cancel() noexcept
{
    m_session.cancel();
}

void FTPClient::close() noexcept
{
    m_session.close();
}
