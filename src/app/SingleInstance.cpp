#include "SingleInstance.h"

#include "platform/AppInfo.h"
#include "platform/AppPaths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "brivel.instance")

namespace
{
// A message is one JSON array of URL strings and a newline; the answer is "ok\n".
constexpr qint64 kMaxMessage = 256 * 1024;
constexpr int kTimeoutMs = 3000;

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

QString SingleInstance::socketPath()
{
    return AppPaths::runtimeDir() + QLatin1Char('/') + QString::fromLatin1(AppInfo::id);
}

bool SingleInstance::claim(const QList<QUrl>& urls)
{
    // The socket's folder must be ours alone: in a folder others can write to, another
    // user could take the name first and receive our links, or send us theirs.
    if (!isPrivateFolder(AppPaths::runtimeDir())) {
        qCWarning(lcInstance) << "runtime folder not private, running without single instance:" << AppPaths::runtimeDir();
        return true;
    }
    if (handOver(urls))
        return false;
    if (listen())
        return true;
    // Nobody answers: a socket left by a process that died. Take its place.
    if (m_server.addressInUse()) {
        ::unlink(QFile::encodeName(socketPath()).constData());
        if (listen())
            return true;
    }
    // Cannot listen and cannot reach anyone: run alone rather than not at all.
    qCWarning(lcInstance) << "single-instance socket unavailable:" << m_server.errorString();
    return true;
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
    return socket.readLine().trimmed() == "ok";
}

void SingleInstance::accept()
{
    while (LocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &LocalSocket::disconnected, socket, &QObject::deleteLater);
        auto read = [this, socket] {
            if (socket->bytesAvailable() > kMaxMessage) {
                socket->close();
                return;
            }
            if (!socket->canReadLine())
                return;
            const QJsonDocument doc = QJsonDocument::fromJson(socket->readLine());
            socket->write("ok\n", kTimeoutMs);
            socket->close();
            if (!doc.isArray())
                return;
            QList<QUrl> urls;
            for (const QJsonValue& v : doc.array()) {
                const QUrl url(v.toString(), QUrl::StrictMode);
                if (url.isValid() && !url.scheme().isEmpty())
                    urls.append(url);
            }
            QStringList shown;
            for (const QUrl& url : urls)
                shown << url.toString();
            qCDebug(lcInstance).noquote() << "request from a later start:"
                                          << (urls.isEmpty() ? QStringLiteral("new window") : shown.join(QLatin1Char(' ')));
            emit requested(urls);
        };
        connect(socket, &LocalSocket::readyRead, this, read);
        if (socket->bytesAvailable() > 0)
            read();
    }
}
