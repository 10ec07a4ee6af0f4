#include "core/remote/FTPClient.h"

#include "core/remote/RemoteLimits.h"
#include "core/remote/RemoteNameRegistry.h"
#include "core/remote/RemotePaths.h"
#include "core/remote/TreeReport.h"
#include "platform/FileOps.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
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

// libcurl's CURLE_QUOTE_ERROR: the server answered a raw command with a refusal.
constexpr int kQuoteRefused = 21;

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

void FTPClient::command(const QStringList& commands, std::optional<std::chrono::milliseconds> deadline)
{
    for (const QString& c : commands)
        checkNoControlCharacters(c);
    CurlRequest r = request(base() + QLatin1Char('/'));
    r.quote = commands;
    r.noBody = true;
    // Every raw command changes the server: named by its verbs ("RNFR RNTO").
    QStringList verbs;
    for (const QString& c : commands)
        verbs.append(c.section(QLatin1Char(' '), 0, 0));
    r.change = verbs.join(QLatin1Char(' '));
    r.deadline = deadline;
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
    try {
        command({ QStringLiteral("MKD ") + absolute(path) });
    } catch (const CurlAnswerLost& lost) {
        confirmFolder(path, lost);
    }
}

void FTPClient::rename(const QString& from, const QString& to)
{
    checkNoControlCharacters(from);
    checkNoControlCharacters(to);
    // Many servers rename onto an existing file, replacing it: the check stands right
    // before the rename, and a name another program takes in the round trip between them
    // is the gap FTP leaves (it has no rename that refuses an existing name).
    if (takenByAnother(from, to))
        throw RemoteError(nameTakenText());
    try {
        command({ QStringLiteral("RNFR ") + absolute(from), QStringLiteral("RNTO ") + absolute(to) });
    } catch (const CurlAnswerLost& lost) {
        confirmRename(from, to, lost);
    }
}

void FTPClient::remove(const QString& path, bool isDirectory)
{
    if (!isDirectory) {
        try {
            command({ QStringLiteral("DELE ") + absolute(path) });
        } catch (const CurlAnswerLost& lost) {
            confirmRemove(path, lost);
        }
        return;
    }
    const QString folder = absolute(path); // checked before anything is deleted
    for (const RemoteEntry& e : list(path))
        remove(RemotePaths::join(path, e.name), e.isDirectory && !e.isSymlink);
    try {
        command({ QStringLiteral("RMD ") + folder });
    } catch (const CurlAnswerLost& lost) {
        confirmRemove(path, lost);
    }
}

QString FTPClient::download(const QString& remotePath, bool isDirectory, const QString& localPath, const QString& title,
    const ProgressHandler& progress, qint64 knownSize)
{
    // Names inside come from listings, which drop any with control characters.
    checkNoControlCharacters(remotePath);
    return RemotePaths::download(
        remotePath, isDirectory, localPath, knownSize, [this](const QString& folder) { return list(folder); },
        [&](const QString& remote, const QString& local, qint64 listed) {
            return downloadFile(remote, local, title, progress, listed);
        });
}

QString FTPClient::downloadFile(
    const QString& remotePath, const QString& localPath, const QString& title, const ProgressHandler& progress, qint64 listed)
{
    CurlRequest r = request(base() + QLatin1Char('/') + CurlURL::encode(relative(remotePath)));
    // Read until the data connection ends, so a file that grew meanwhile comes whole; a
    // connection that ends early looks the same, so what arrived is held against every
    // size the server announced: when it opened the transfer, in its listing, or else in
    // its answer to SIZE (asked only when no listing gave one).
    r.ignoreAnnouncedSize = true;
    if (listed <= 0)
        r.askSize = absolute(remotePath);
    PartialDownload part(localPath);
    r.downloadTo = part.fd();
    const CurlResult result = withProgress(progress, title, RemotePaths::lastComponent(remotePath),
        [&](const ByteProgress& relay) { return m_session.run(r, relay); });
    part.requireSize(std::max(result.announcedSize.value_or(0), listed));
    return part.commit();
}

QString FTPClient::upload(
    const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress, WriteMode mode)
{
    checkNoControlCharacters(remotePath);
    if (FileOps::checkRegularFile(localPath) != EISDIR)
        return uploadFile(localPath, remotePath, title, progress, mode);
    const QString top = mode == WriteMode::newName ? newFolder(remotePath) : remotePath;
    QStringList notices; // files that went through, written in place
    TreeReport report;
    TreeReport::tellingNotices(notices, [&] {
        report.run([&] {
            RemotePaths::walkUploadTree(
                localPath, top,
                [&](const QString& folder) {
                    if (!exists(folder))
                        makeDirectory(folder);
                },
                [&](const QString& file, const QString& remote) {
                    try {
                        uploadFile(file, remote, title, progress, mode);
                    } catch (const RemoteLeftover& notice) {
                        notices.append(notice.message());
                    }
                },
                report);
        });
    });
    return top;
}

QString FTPClient::newFolder(const QString& path)
{
    // A check right before the folder is made: FTP has no "make only when new" of its own.
    for (int attempt = 0;; ++attempt) {
        const QString target = freePath(path);
        try {
            makeDirectory(target);
            return target;
        } catch (const CurlFailure&) {
            if (attempt >= 16 || !exists(target))
                throw;
        }
    }
}

QString FTPClient::uploadFile(
    const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress, WriteMode mode)
{
    checkNoControlCharacters(remotePath);
    // Replacing through a symbolic link writes its target and leaves the link standing.
    const QString target = mode == WriteMode::replace ? writeTarget(remotePath) : remotePath;
    // The new content goes to a temporary name beside the target and takes the target's
    // name only once complete, so a failed or cancelled upload never destroys anything.
    const QString temp = RemotePaths::join(RemotePaths::parent(target), temporaryName());
    const QString fileName = FileOps::displayPath(QFileInfo(localPath).fileName());
    struct stat st {
    };
    const qint64 size = ::stat(FileOps::pathBytes(localPath).constData(), &st) == 0 ? qint64(st.st_size) : -1;
    // Writes the local file to `path`. A STOR whose final answer was lost went through
    // when the server shows the whole file there.
    auto store = [&](const QString& path) {
        CurlRequest r = request(base() + QLatin1Char('/') + CurlURL::encode(relative(path)));
        r.uploadFile = localPath;
        r.change = QStringLiteral("STOR");
        try {
            withProgress(progress, title, fileName, [&](const ByteProgress& relay) { return m_session.run(r, relay); });
        } catch (const CurlAnswerLost&) {
            if (holdsFile(path, size) != true)
                throw;
        }
    };
    // True when the temporary file is gone. After a cancel, the server gets no longer than
    // the user waits for the job to end.
    auto discardTemp = [this, &temp]() -> bool {
        const bool wasCancelled = m_session.isCancelled();
        const std::chrono::milliseconds left = m_session.cleanupLeft();
        m_session.resetCancel();
        bool removed = false;
        try {
            command({ QStringLiteral("DELE ") + absolute(temp) }, wasCancelled ? std::optional(left) : std::nullopt);
            removed = true;
        } catch (const CurlAnswerLost&) {
            try {
                removed = !wasCancelled && !exists(temp);
            } catch (...) {
            }
        } catch (...) {
        }
        if (wasCancelled)
            m_session.cancel();
        return removed;
    };
    try {
        store(temp);
    } catch (const CancelledError&) {
        if (!discardTemp())
            throw RemoteCancelError(strandedText({ temp }, false));
        throw;
    } catch (const AppError& error) {
        // A temporary file that stays (the connection is gone) is named by its path.
        if (!discardTemp())
            throw RemoteError(error.message() + QLatin1Char(' ') + strandedText({ temp }, false));
        throw;
    } catch (...) {
        discardTemp();
        throw;
    }
    reached(ReplaceStep::written);
    // What was written, as the complete temporary file shows it while it is still ours
    // alone: the rename into place keeps its size and date.
    std::optional<Version> written;
    if (notingWritten()) {
        try {
            const RemoteAttributes attributes = info(temp, false);
            if (!attributes.isDirectory && !attributes.isSymlink)
                written = Version { attributes, QString() };
        } catch (const RemoteError&) {
        }
    }
    const QString name = RemotePaths::lastComponent(target);
    const QString tempName = RemotePaths::lastComponent(temp);
    // After a failed rename: the temporary file goes, or, where it stays (the connection is
    // gone), the failure names it.
    auto keepOrDrop = [&](const AppError& failure, bool replacing) {
        if (dynamic_cast<const CancelledError*>(&failure))
            return;
        if (discardTemp()) {
            // An answer lost on the way, the server looked at: nothing took the name.
            if (dynamic_cast<const CurlAnswerLost*>(&failure))
                throw RemoteError(failure.message() + QLatin1Char(' ') + notPlacedText(name, replacing));
            return;
        }
        bool kept = true;
        try {
            kept = exists(temp);
        } catch (...) {
        }
        // Gone meanwhile: the rename went through before its answer was lost.
        if (kept)
            throw RemoteError(failure.message() + QLatin1Char(' ') + keptNewText(name, tempName, replacing));
    };
    // Gives the temporary file the name `target`; an answer lost on the way is looked at,
    // and what stands there then is told.
    auto renameOnto = [&](const QString& target, bool replacing) {
        try {
            command({ QStringLiteral("RNFR ") + absolute(temp), QStringLiteral("RNTO ") + absolute(target) });
        } catch (const CurlAnswerLost& lost) {
            if (!confirmPlaced(temp, target, size, replacing, lost))
                throw;
        }
    };
    if (mode == WriteMode::newName) {
        // FTP renames onto an existing name: a check right before the rename keeps a name
        // taken meanwhile (a gap of one round trip remains, where the server has no
        // rename that refuses an existing name; jobs of ours hold their names, so only
        // another program can meet it).
        try {
            std::optional<RemoteNameRegistry::Reservation> held;
            for (int attempt = 0;; ++attempt) {
                const QString placed = RemoteNameRegistry::shared().placeable(m_config.endpoint, remotePath, *this, held);
                try {
                    renameOnto(placed, false);
                    if (written)
                        wrote(*written);
                    return placed;
                } catch (const CurlAnswerLost&) {
                    throw;
                } catch (const CurlFailure&) {
                    if (attempt >= 16 || !exists(placed))
                        throw;
                }
            }
        } catch (const AppError& error) {
            keepOrDrop(error, false);
            throw;
        } catch (...) {
            discardTemp();
            throw;
        }
    }
    try {
        renameOnto(target, true);
        if (written)
            wrote(*written);
        return remotePath;
    } catch (const CurlAnswerLost& lost) {
        keepOrDrop(lost, true);
        throw;
    } catch (const CurlFailure& failure) {
        // The server refused (the rename commands got their answer): on a server that
        // refuses renames (upload-only accounts) or renames onto an existing name, the
        // file is written under its name directly, as the last resort; the old file is
        // never deleted first, which would leave the name empty if the rename failed again.
        bool writable = false; // the name holds a file, or nothing
        if (failure.code() == kQuoteRefused) {
            try {
                writable = !info(target, false).isDirectory;
            } catch (const RemoteNotFound&) {
                writable = true;
            } catch (...) {
            }
        }
        if (!writable) {
            keepOrDrop(failure, true);
            throw;
        }
    } catch (...) {
        discardTemp();
        throw;
    }
    try {
        store(target);
    } catch (const CancelledError&) {
        // Stopped part-way, the file under the name may be cut short: that is said, not
        // passed over as a cancellation.
        throw RemoteError(inPlaceFailedText(name, tr("operazione annullata"), tempName));
    } catch (const AppError& error) {
        throw RemoteError(inPlaceFailedText(name, error.message(), tempName));
    }
    // The name holds the new content: the temporary copy is not needed any more.
    QString message = writtenInPlaceText(name);
    if (!discardTemp())
        message += QLatin1Char(' ') + tr("La copia temporanea «%1» è rimasta accanto a esso.").arg(tempName);
    throw RemoteLeftover(message);
}

QString FTPClient::writeTarget(const QString& path)
{
    // A link shows as one only in the long LIST format ("l… name -> target"); MLSD gives a
    // link the type of its target on most servers.
    const QString folder = RemotePaths::parent(path);
    const QByteArray marker = ' ' + FileOps::pathBytes(RemotePaths::lastComponent(path)) + " -> ";
    QByteArray reply;
    CurlRequest r = request(url(folder, true));
    r.receive = [&reply](const char* data, size_t size) { reply.append(data, qsizetype(size)); };
    m_session.run(r);
    for (QByteArray line : reply.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype at = line.indexOf(marker);
        if (!line.startsWith('l') || at < 0)
            continue;
        const QString linked = FileOps::pathText(line.sliced(at + marker.size()));
        if (linked.isEmpty())
            break;
        const QString target = QDir::cleanPath(linked.startsWith(QLatin1Char('/')) ? linked : RemotePaths::join(folder, linked));
        // A target this login cannot reach (a path outside the folder the server shows)
        // is not guessed at: nothing is sent rather than the link replaced.
        if (!exists(target))
            throw RemoteError(tr("«%1» è un collegamento simbolico sul server che porta a «%2», che da qui non si "
                                 "raggiunge: le modifiche non sono state inviate.")
                                  .arg(RemotePaths::lastComponent(path), linked));
        return target;
    }
    return path;
}

void FTPClient::cancel() noexcept
{
    m_session.cancel();
}

void FTPClient::close() noexcept
{
    m_session.close();
}
