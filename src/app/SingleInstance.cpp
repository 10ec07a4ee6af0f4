#include "SingleInstance.h"

#include "platform/AppInfo.h"
#include "platform/AppPaths.h"
#include "platform/ProcessLock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

Q_LOGGING_CATEGORY(lcInstance, "brivel.instance")

namespace
{
// A message is one JSON array of URL strings and a newline; the answer is "ok\n", and the
// start that sent it confirms with "go\n" before the request is served. A start that gave
// up waiting (the running instance was hung) never confirms: it has told its user the
// request was not taken, so the hung instance that wakes does not serve it after all.
constexpr qint64 kMaxMessage = 256 * 1024;
constexpr int kTimeoutMs = 3000;
// How long a start waits for another start to finish its claim. A start holds the claim
// until its event loop runs, which under load can take seconds; one that never gets there
// (stopped, hung) is passed after this.
constexpr int kClaimWaitMs = 10000;

bool isPrivateFolder(const QString& path)
{
    struct stat st {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}
} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{
}

SingleInstance::~SingleInstance()
{
    releaseClaim();
    if (m_ownerFd >= 0)
        ::close(m_ownerFd);
}

QString SingleInstance::busyText()
{
    return QCoreApplication::translate("SingleInstance",
        "Brivel è già in esecuzione, ma non risponde. Attendi che torni a rispondere, oppure chiudilo, poi avvialo di "
        "nuovo.");
}

SingleInstance::Ownership SingleInstance::takeOwnership()
{
    if (m_ownerFd >= 0)
        return Ownership::taken;
    const QByteArray path = QFile::encodeName(socketPath() + QStringLiteral(".owner"));
    // Held until this process ends, never by the programs it starts.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Ownership::unknown;
    if (!ProcessLock::tryLock(fd, ProcessLock::Mode::exclusive)) {
        const int error = errno;
        ::close(fd);
        return error == EAGAIN ? Ownership::held : Ownership::unknown;
    }
    m_ownerFd = fd;
    return Ownership::taken;
}

bool SingleInstance::lockClaim()
{
    const QByteArray path = QFile::encodeName(socketPath() + QStringLiteral(".lock"));
    m_lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0)
        return false;
    const QDeadlineTimer deadline(kClaimWaitMs);
    while (!ProcessLock::tryLock(m_lockFd, ProcessLock::Mode::exclusive)) {
        if (errno != EAGAIN || deadline.hasExpired()) {
            qCWarning(lcInstance) << "another start holds the claim; going on without waiting";
            releaseClaim();
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

void SingleInstance::releaseClaim()
{
    // The file stays: removing it would let two starts lock two different files.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}

QString SingleInstance::socketPath()
{
    return AppPaths::runtimeDir() + QLatin1Char('/') + QString::fromLatin1(AppInfo::id);
}

SingleInstance::Claim SingleInstance::claim(const QList<QUrl>& urls)
{
    // The socket's folder must be ours alone: in a folder others can write to, another
    // user could take the name first and receive our links, or send us theirs.
    if (!isPrivateFolder(AppPaths::runtimeDir())) {
        qCWarning(lcInstance) << "runtime folder not private, running without single instance:" << AppPaths::runtimeDir();
        return Claim::run;
    }
    // Starts at the same moment take turns: otherwise one could remove the socket another
    // has just made, and both would run. The winner keeps the claim until its event loop
    // runs and can answer, so the others hand over to it instead of finding it silent.
    lockClaim();
    if (handOver(urls)) {
        releaseClaim();
        return Claim::handedOver;
    }
    // Nobody answers. An instance that still lives (stopped, hung, or too busy to answer in
    // time) keeps its place: running beside it would clear the caches it still uses.
    const Ownership ownership = takeOwnership();
    if (ownership == Ownership::held) {
        qCWarning(lcInstance) << "the running instance does not answer; not taking its place";
        releaseClaim();
        return Claim::busy;
    }
    if (ownership == Ownership::unknown)
        qCWarning(lcInstance) << "can't tell whether another instance lives; taking the socket";
    if (!listen() && m_server.addressInUse()) {
        // A socket left by a process that has ended: take its place.
        ::unlink(QFile::encodeName(socketPath()).constData());
        listen();
    }
    if (!m_server.isListening()) {
        // Cannot listen and cannot reach anyone: run alone rather than not at all.
        qCWarning(lcInstance) << "single-instance socket unavailable:" << m_server.errorString();
    }
    QTimer::singleShot(0, this, &SingleInstance::releaseClaim);
    return Claim::run;
}

bool SingleInstance::listen()
{
    if (!m_server.listen(QFile::encodeName(socketPath())))
        return false;
    connect(&m_server, &LocalServer::newConnection, this, &SingleInstance::accept, Qt::UniqueConnection);
    return true;
}

bool SingleInstance::handOver(const QList<QUrl>& urls)
{
    LocalSocket socket;
    if (!socket.connectToServer(QFile::encodeName(socketPath()), kTimeoutMs))
        return false;
    QJsonArray list;
    for (const QUrl& url : urls)
        list.append(url.toString(QUrl::FullyEncoded));
    if (!socket.write(QJsonDocument(list).toJson(QJsonDocument::Compact) + '\n', kTimeoutMs))
        return false;
    if (!socket.waitForLine(kMaxMessage, kTimeoutMs))
        return false;
    if (socket.readLine().trimmed() != "ok")
        return false;
    return socket.write("go\n", kTimeoutMs);
}

void SingleInstance::accept()
{
    while (LocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &LocalSocket::disconnected, socket, &QObject::deleteLater);
        // The request read so far, served once its start confirms.
        auto request = std::make_shared<std::optional<QList<QUrl>>>();
        connect(socket, &LocalSocket::disconnected, this, [request] {
            if (*request)
                qCDebug(lcInstance) << "request dropped: the start that sent it went on without us";
        });
        auto read = [this, socket, request] {
            if (socket->bytesAvailable() > kMaxMessage) {
                socket->close();
                return;
            }
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine();
                if (*request) {
                    const QList<QUrl> urls = **request;
                    request->reset();
                    socket->close();
                    if (line.trimmed() == "go")
                        serve(urls);
                    return;
                }
                const QJsonDocument doc = QJsonDocument::fromJson(line);
                if (!doc.isArray()) {
                    socket->close();
                    return;
                }
                QList<QUrl> urls;
                for (const QJsonValue& v : doc.array()) {
                    const QUrl url(v.toString(), QUrl::StrictMode);
                    if (url.isValid() && !url.scheme().isEmpty())
                        urls.append(url);
                }
                *request = urls;
                if (!socket->write("ok\n", kTimeoutMs)) {
                    socket->close();
                    return;
                }
            }
        };
        connect(socket, &LocalSocket::readyRead, this, read);
        if (socket->bytesAvailable() > 0)
            read();
    }
}

void SingleInstance::serve(const QList<QUrl>& urls)
{
    QStringList shown;
    for (const QUrl& url : urls)
        shown << url.toString(QUrl::RemovePassword);
    qCDebug(lcInstance).noquote() << "request from a later start:"
                                  << (urls.isEmpty() ? QStringLiteral("new window") : shown.join(QLatin1Char(' ')));
    emit requested(urls);
}
