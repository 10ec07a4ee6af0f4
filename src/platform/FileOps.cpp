#include "FileOps.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <netdb.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

int FileOps::renameNoReplace(const QString& from, const QString& to, bool* linked)
{
    return renameNoReplace(QFile::encodeName(from), QFile::encodeName(to), linked);
}

int FileOps::renameNoReplace(const QByteArray& from, const QByteArray& to, bool* linked)
{
    if (linked)
        *linked = false;
    if (::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return err;
    const int fallback = renameByLink(from, to, linked);
    return fallback == EINVAL ? err : fallback;
}

int FileOps::renameByLink(const QByteArray& from, const QByteArray& to, bool* linked)
{
    if (linked)
        *linked = false;
    // Folders cannot be hard-linked, so they are refused rather than risked.
    struct stat st {
    };
    if (::lstat(from.constData(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EINVAL;
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    if (::unlink(from.constData()) != 0) {
        // The item now has both names: say so, never report a move that did not happen.
        const int error = errno;
        if (linked)
            *linked = true;
        return error;
    }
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
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

namespace
{
QByteArray parentFolder(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// The folder of the volume that holds `path`: the highest folder above it on the same
// file system.
QByteArray volumeTop(const QByteArray& path)
{
    struct stat st {
    };
    if (::lstat(path.constData(), &st) != 0)
        return {};
    QByteArray top = path;
    for (QByteArray p = parentFolder(path);; p = parentFolder(p)) {
        struct stat up {
        };
        if (::lstat(p.constData(), &up) != 0 || up.st_dev != st.st_dev)
            break;
        top = p;
        if (p == "/")
            break;
    }
    return top;
}

bool makePrivateFolders(const QByteArray& path)
{
    return QDir().mkpath(QFile::decodeName(path)) && ::chmod(path.constData(), 0700) == 0;
}

// The link itself goes to files/ of the Trash of its volume, after its info record.
int trashLink(const QByteArray& path)
{
    const QByteArray folder = parentFolder(path);
    struct stat at {
    };
    if (::lstat(folder.constData(), &at) != 0)
        return errno;
    QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = qgetenv("HOME") + "/.local/share";
    QByteArray trash = dataHome + "/Trash";
    struct stat home {
    };
    if (::stat(dataHome.constData(), &home) != 0 || home.st_dev != at.st_dev) {
        const QByteArray top = volumeTop(folder);
        if (top.isEmpty())
            return EIO;
        trash = (top.endsWith('/') ? top : top + '/') + ".Trash-" + QByteArray::number(::getuid());
    }
    const QByteArray files = trash + "/files";
    const QByteArray info = trash + "/info";
    if (!makePrivateFolders(files) || !makePrivateFolders(info))
        return EACCES;
    const QString name = QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
    const QByteArray record = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(QFile::decodeName(path), "/")
        + "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toUtf8() + "\n";
    for (int n = 1; n < 10000; ++n) {
        const QByteArray entry = QFile::encodeName(n == 1 ? name : name + QLatin1Char(' ') + QString::number(n));
        const QByteArray infoPath = info + '/' + entry + ".trashinfo";
        int fd = -1;
        const int created = FileOps::createExclusive(QFile::decodeName(infoPath), &fd, 0600);
        if (created == EEXIST)
            continue;
        if (created != 0)
            return created;
        const bool written = ::write(fd, record.constData(), size_t(record.size())) == ssize_t(record.size());
        ::close(fd);
        const int moved
            = written ? FileOps::renameNoReplace(QFile::decodeName(path), QFile::decodeName(files + '/' + entry)) : EIO;
        if (moved == 0)
            return 0;
        ::unlink(infoPath.constData());
        if (moved != EEXIST)
            return moved;
    }
    return EEXIST;
}

// The errno value whose system text a Qt error message carries, or 0. Qt words four
// numbers itself (in the same English as the C library); the rest are the C library's.
int errnoFromText(const QString& reported)
{
    if (reported.isEmpty())
        return 0;
    static const struct {
        int code;
        const char* text;
    } qtOwn[] = {
        { EACCES, "Permission denied" },
        { EMFILE, "Too many open files" },
        { ENOENT, "No such file or directory" },
        { ENOSPC, "No space left on device" },
    };
    for (const auto& own : qtOwn)
        if (reported.contains(QLatin1String(own.text), Qt::CaseInsensitive))
            return own.code;
    // The longest matching text wins: "No such device" is part of "No such device or address".
    int found = 0;
    qsizetype foundLength = 0;
    for (int code = 1; code < 134; ++code) {
        const QString text = QString::fromLocal8Bit(std::strerror(code));
        if (text.size() > foundLength && !text.startsWith(QLatin1String("Unknown error"))
            && reported.contains(text, Qt::CaseInsensitive)) {
            found = code;
            foundLength = text.size();
        }
    }
    return found;
}
} // namespace

int FileOps::moveToTrash(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {
    };
    if (::lstat(native.constData(), &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode))
        return trashLink(native);
    QFile file(path);
    if (file.moveToTrash())
        return 0;
    // Qt reports the system's message but not its number: find the number it came from,
    // so the user reads the Italian sentence.
    const int code = errnoFromText(file.errorString());
    return code ? code : EIO;
}

QString FileOps::errorText(int error)
{
    const QString known = knownErrorText(error);
    // The system's own text would be English inside an Italian sentence: the number says enough.
    return known.isEmpty() ? QStringLiteral("Errore di sistema (codice %1).").arg(error) : known;
}

// One line per number: these are tables.
// clang-format off
QString FileOps::knownErrorText(int error)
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
    case EAGAIN: return QStringLiteral("Risorsa momentaneamente non disponibile: riprova.");
    case EINTR: return QStringLiteral("Operazione interrotta.");
    case ENOMEM: return QStringLiteral("Memoria insufficiente.");
    case EFBIG: return QStringLiteral("Il file è troppo grande per questo volume.");
    case EMLINK: return QStringLiteral("Troppi collegamenti.");
    case ESPIPE: return QStringLiteral("Operazione non possibile su questo tipo di file.");
    case ENXIO:
    case ENODEV: return QStringLiteral("Il dispositivo non è disponibile.");
    case EBADF: return QStringLiteral("Il file non è aperto.");
    case EFAULT: return QStringLiteral("Indirizzo non valido.");
    case E2BIG: return QStringLiteral("Elenco degli argomenti troppo lungo.");
    case ENOSYS:
    case EOPNOTSUPP: return QStringLiteral("Operazione non supportata da questo volume.");
    case ENODATA: return QStringLiteral("Attributo non presente.");
    case EOVERFLOW: return QStringLiteral("Valore troppo grande.");
    case EILSEQ: return QStringLiteral("Il nome contiene caratteri non validi.");
    case ESTALE: return QStringLiteral("Il file sul volume di rete non è più valido.");
    case ETIMEDOUT: return QStringLiteral("Tempo scaduto.");
    case ECONNREFUSED: return QStringLiteral("Connessione rifiutata.");
    case ECONNRESET: return QStringLiteral("Connessione interrotta dall'altro capo.");
    case ECONNABORTED: return QStringLiteral("Connessione interrotta.");
    case ENOTCONN: return QStringLiteral("Non connesso.");
    case EHOSTUNREACH: return QStringLiteral("Server non raggiungibile.");
    case ENETUNREACH:
    case ENETDOWN: return QStringLiteral("Rete non raggiungibile.");
    case EPIPE: return QStringLiteral("Il collegamento è stato chiuso.");
    case ECANCELED: return QStringLiteral("Operazione annullata.");
    case EDEADLK: return QStringLiteral("Il file è bloccato.");
    case ENOLCK: return QStringLiteral("Nessun blocco disponibile.");
    default: return {};
    }
}

QString FileOps::errorText(const QFileDevice& file)
{
    if (const int code = errnoFromText(file.errorString()))
        return errorText(code);
    switch (file.error()) {
    case QFileDevice::NoError: return {};
    case QFileDevice::ReadError: return QStringLiteral("Errore di lettura.");
    case QFileDevice::WriteError: return QStringLiteral("Errore di scrittura.");
    case QFileDevice::OpenError: return QStringLiteral("Impossibile aprire il file.");
    case QFileDevice::PermissionsError: return errorText(EACCES);
    case QFileDevice::ResourceError: return QStringLiteral("Risorse del sistema esaurite.");
    case QFileDevice::TimeOutError: return errorText(ETIMEDOUT);
    case QFileDevice::AbortError: return errorText(ECANCELED);
    case QFileDevice::RenameError: return QStringLiteral("Impossibile rinominare il file.");
    case QFileDevice::RemoveError: return QStringLiteral("Impossibile eliminare il file.");
    case QFileDevice::CopyError: return QStringLiteral("Impossibile copiare il file.");
    case QFileDevice::ResizeError: return QStringLiteral("Impossibile cambiare la dimensione del file.");
    case QFileDevice::PositionError: return QStringLiteral("Impossibile spostarsi nel file.");
    case QFileDevice::FatalError:
    case QFileDevice::UnspecifiedError: break;
    }
    return QStringLiteral("Errore di lettura o scrittura.");
}

QString FileOps::resolverErrorText(int code, int systemError)
{
    switch (code) {
    case EAI_NONAME: return QStringLiteral("Il nome non corrisponde a nessun server.");
    case EAI_NODATA: return QStringLiteral("Il nome non ha alcun indirizzo.");
    case EAI_ADDRFAMILY: return QStringLiteral("Il nome non ha indirizzi del tipo richiesto.");
    case EAI_AGAIN: return QStringLiteral("Il server dei nomi non risponde: riprova più tardi.");
    case EAI_FAIL: return QStringLiteral("Il server dei nomi non ha saputo rispondere.");
    case EAI_FAMILY: return QStringLiteral("Tipo di indirizzo non supportato.");
    case EAI_SOCKTYPE: return QStringLiteral("Tipo di connessione non supportato.");
    case EAI_SERVICE: return QStringLiteral("Porta non disponibile per questo tipo di connessione.");
    case EAI_BADFLAGS: return QStringLiteral("Richiesta di risoluzione del nome non valida.");
    case EAI_MEMORY: return errorText(ENOMEM);
    case EAI_OVERFLOW: return QStringLiteral("Il nome è troppo lungo.");
    case EAI_CANCELED: return errorText(ECANCELED);
    case EAI_INTR: return errorText(EINTR);
    case EAI_SYSTEM: return systemError ? errorText(systemError) : QStringLiteral("Errore di risoluzione del nome.");
    default: return QStringLiteral("Errore di risoluzione del nome (codice %1).").arg(code);
    }
}
// clang-format on
