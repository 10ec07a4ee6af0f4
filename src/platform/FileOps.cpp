#include "FileOps.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

int FileOps::renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return err;
    // A file system without RENAME_NOREPLACE: link() never replaces either, then drop
    // the old name. Folders cannot be hard-linked, so they are refused rather than risked.
    struct stat st{};
    if (::lstat(a.constData(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return err;
    if (::link(a.constData(), b.constData()) != 0)
        return errno;
    ::unlink(a.constData());
    return 0;
}

int FileOps::createExclusive(const QString& path, int* fd, int mode)
{
    const int f = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (f < 0)
        return errno;
    if (fd)
        *fd = f;
    else
        ::close(f);
    return 0;
}

int FileOps::makeDirectory(const QString& path, int mode)
{
    return ::mkdir(QFile::encodeName(path).constData(), mode) == 0 ? 0 : errno;
}

bool FileOps::entryExists(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString FileOps::errorText(int error)
{
    switch (error) {
    case ENOENT: return QStringLiteral("Il file o la cartella non esiste.");
    case EACCES:
    case EPERM: return QStringLiteral("Permesso negato.");
    case EEXIST: return QStringLiteral("Esiste già un elemento con questo nome.");
    case ENOSPC: return QStringLiteral("Spazio su disco esaurito.");
    case EDQUOT: return QStringLiteral("Quota del disco superata.");
    case EROFS: return QStringLiteral("Il volume è di sola lettura.");
    case ENOTEMPTY: return QStringLiteral("La cartella non è vuota.");
    case EXDEV: return QStringLiteral("Origine e destinazione sono su volumi diversi.");
    case ENAMETOOLONG: return QStringLiteral("Il nome è troppo lungo.");
    case EISDIR: return QStringLiteral("È una cartella.");
    case ENOTDIR: return QStringLiteral("Non è una cartella.");
    case EIO: return QStringLiteral("Errore di lettura o scrittura sul disco.");
    case ELOOP: return QStringLiteral("Troppi collegamenti simbolici.");
    case EBUSY: return QStringLiteral("L'elemento è in uso.");
    case EINVAL: return QStringLiteral("Operazione non valida.");
    case ETXTBSY: return QStringLiteral("Il file è in uso.");
    case EMFILE:
    case ENFILE: return QStringLiteral("Troppi file aperti.");
    default: return QStringLiteral("Errore di sistema (%1): %2.").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}
