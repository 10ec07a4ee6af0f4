#include "RelayFolder.h"

#include "core/base/AppError.h"
#include "platform/AppPaths.h"
#include "platform/FileOps.h"
#include "platform/UniqueFd.h"

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::atomic<void (*)(const QByteArray&)> g_hook { nullptr };

QString tr(const char* text)
{
    return QCoreApplication::translate("RelayFolder", text);
}
} // namespace

QString RelayFolder::root()
{
    return AppPaths::cacheSubdir(QStringLiteral("relay"));
}

RelayFolder::RelayFolder()
    : m_path(root() + QLatin1Char('/') + QString::fromLatin1(FileOps::randomTag()))
{
    const QByteArray bytes = FileOps::pathBytes(m_path);
    // Written down before it is made; without a record (no data folder) only this run
    // ever removes it.
    m_record.open(ClaimJournal::Kind::temporary, { { bytes, {}, std::nullopt, {} } }, false);
    struct stat made {
    };
    if (::mkdir(bytes.constData(), 0700) != 0 || ::lstat(bytes.constData(), &made) != 0) {
        const int error = errno;
        m_record.drop();
        throw AppError(tr("Impossibile creare la cartella temporanea «%1»: %2").arg(m_path, FileOps::errorText(error)));
    }
    m_device = made.st_dev;
    m_inode = made.st_ino;
    m_made = true;
    const std::optional<ClaimJournal::Identity> identity = ClaimJournal::identityOf(bytes);
    if (m_record.isOpen() && identity && identity->inode == quint64(m_inode) && identity->device == quint64(m_device))
        m_record.setIdentity(0, identity);
}

RelayFolder::~RelayFolder()
{
    if (!m_made)
        return;
    const QByteArray bytes = FileOps::pathBytes(m_path);
    const QByteArray name = bytes.mid(bytes.lastIndexOf('/') + 1);
    const UniqueFd parent(::open(bytes.left(bytes.size() - name.size()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd folder(
        parent.get() < 0 ? -1 : ::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {
    };
    if (folder.get() >= 0 && ::fstat(folder.get(), &opened) == 0 && opened.st_dev == m_device && opened.st_ino == m_inode) {
        if (auto* hook = g_hook.load(std::memory_order_relaxed))
            hook(bytes);
        // What it holds, reached through the folder checked: only what this relay put there.
        QList<QByteArray> entries;
        FileOps::namesIn(folder.get(), &entries);
        for (const QByteArray& entry : std::as_const(entries))
            FileOps::removeTreeAt(folder.get(), entry.constData());
        // The folder itself only while its name still leads to it (and rmdir never takes a
        // folder that holds anything).
        struct stat named {
        };
        if (::fstatat(parent.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == m_device
            && named.st_ino == m_inode)
            ::unlinkat(parent.get(), name.constData(), AT_REMOVEDIR);
    }
    if (FileOps::entryExists(bytes))
        m_record.leave(); // a later sweep removes it if it is still the folder made, or names it
    else
        m_record.drop();
}

void RelayFolder::setHook(void (*hook)(const QByteArray& path))
{
    g_hook.store(hook, std::memory_order_relaxed);
}
