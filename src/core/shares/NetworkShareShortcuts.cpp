// The desktop shortcuts of saved connections: brivel://mount links and the .inetloc
// property lists that carry them.
#include "core/shares/NetworkShareStore.h"

#include "core/base/AppError.h"
#include "core/base/FileNaming.h"
#include "core/remote/ShareLink.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <plist/plist.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("NetworkShareStore", text);
}

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

QByteArray encodeQueryPart(const QString& text)
{
    // Everything but the unreserved characters is escaped, so "&", "=", "+" and "#" in
    // a folder name read back unchanged.
    return QUrl::toPercentEncoding(text);
}

QByteArray xmlPlist(const QUrl& url)
{
    Plist dict(plist_new_dict());
    plist_dict_set_item(
        static_cast<plist_t>(dict.get()), "URL", plist_new_string(url.toString(QUrl::FullyEncoded).toUtf8().constData()));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(dict.get()), &xml, &length);
    if (!xml)
        throw AppError(tr("Impossibile preparare il collegamento."));
    QByteArray out(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return out;
}
} // namespace

std::optional<QUrl> NetworkShareStore::shortcutURL(const NetworkShare& share, const QString& subpath)
{
    QByteArray query = "id=" + encodeQueryPart(share.id.toString(QUuid::WithoutBraces).toUpper());
    if (!subpath.isEmpty())
        query += "&sub=" + encodeQueryPart(subpath);
    QUrl url;
    url.setScheme(QStringLiteral("brivel"));
    url.setHost(QStringLiteral("mount"));
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUuid> NetworkShareStore::shareID(const QUrl& url)
{
    return ShareLink::id(url);
}

QString NetworkShareStore::subpath(const QUrl& url)
{
    return ShareLink::subpath(url);
}

namespace
{
// The bytes of a shortcut file: a regular file only (never a FIFO or a device, which are
// refused on the opened descriptor before anything is read), at most 1 MiB.
std::optional<QByteArray> shortcutBytes(const QString& file, QString* error)
{
    QByteArray data;
    const int failure = FileOps::readRegularFile(file, 1 << 20, &data);
    if (failure == 0)
        return data;
    if (failure == EFBIG)
        *error = tr("il file è troppo grande per essere un collegamento.");
    else if (failure == FileOps::notRegularFile || failure == EISDIR)
        *error = tr("non è un file normale.");
    else
        *error = FileOps::errorText(failure);
    return std::nullopt;
}

// The "URL" entry of a shortcut's property list (XML or binary); none when the data is
// not a dictionary holding a URL text.
std::optional<QUrl> linkIn(const QByteArray& data)
{
    plist_t root = nullptr;
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    Plist owner(root);
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return std::nullopt;
    plist_t item = plist_dict_get_item(root, "URL");
    if (!item || plist_get_node_type(item) != PLIST_STRING)
        return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(item, &value);
    const QString text = QString::fromUtf8(value);
    free(value);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}
} // namespace

bool NetworkShareStore::isOurShortcut(const QString& file, const QUrl& target)
{
    QString error;
    const std::optional<QByteArray> data = shortcutBytes(file, &error);
    const std::optional<QUrl> url = data ? linkIn(*data) : std::nullopt;
    return url && url->toString(QUrl::FullyEncoded) == target.toString(QUrl::FullyEncoded);
}

std::optional<QUrl> NetworkShareStore::readShortcut(const QString& file, QString* error)
{
    const QString name = FileOps::displayPath(QFileInfo(file).fileName());
    QString reason;
    const std::optional<QByteArray> data = shortcutBytes(file, &reason);
    if (!data) {
        if (error)
            *error = tr("Impossibile leggere il collegamento «%1»: %2").arg(name, reason);
        return std::nullopt;
    }
    const std::optional<QUrl> url = linkIn(*data);
    if (!url && error)
        *error = tr("Il file «%1» non è un collegamento leggibile.").arg(name);
    return url;
}

QString NetworkShareStore::desktopFolder()
{
    // Where the XDG user folders put it (XDG_DESKTOP_DIR, else ~/Desktop, as Qt reads them).
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (dir.isEmpty())
        return QDir::homePath();
    // A new account may have none yet: made as desktops make it, with the parents it needs.
    if (!FileOps::entryExists(dir) && !QDir().mkpath(dir)) {
        const int error = errno;
        throw AppError(tr("Impossibile creare la cartella della Scrivania «%1»: %2")
                           .arg(FileOps::displayPath(dir), FileOps::errorText(error ? error : EIO)));
    }
    return dir;
}

namespace
{
// The temporary file a shortcut is written to, made here: removed again only while it is
// still the file made (its device and inode, read from the descriptor it was made with).
class ShortcutTemporary
{
public:
    // Writes `data` to a new hidden file in `dir`; throws AppError.
    ShortcutTemporary(const QString& dir, const QByteArray& data)
        : m_path(QDir(dir).filePath(QStringLiteral(".brivel-shortcut-%1.tmp").arg(QUuid::createUuid().toString(QUuid::Id128))))
    {
        int fd = -1;
        if (const int error = FileOps::createExclusive(m_path, &fd, 0644))
            throw AppError(FileOps::errorText(error));
        struct stat st {
        };
        m_made = ::fstat(fd, &st) == 0;
        m_device = st.st_dev;
        m_inode = st.st_ino;
        QFile out;
        const bool written = out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) && out.write(data) == data.size()
            && out.flush() && ::fsync(fd) == 0;
        const int error = errno;
        out.close();
        if (!written) {
            remove();
            throw AppError(FileOps::errorText(error ? error : EIO));
        }
    }
    ~ShortcutTemporary() { remove(); }
    ShortcutTemporary(const ShortcutTemporary&) = delete;
    ShortcutTemporary& operator=(const ShortcutTemporary&) = delete;

    const QString& path() const { return m_path; }
    // It took its final name: nothing is left to remove.
    void placed() { m_made = false; }

private:
    void remove()
    {
        if (!m_made)
            return;
        m_made = false;
        const QByteArray path = FileOps::pathBytes(m_path);
        struct stat st {
        };
        if (::lstat(path.constData(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode)
            ::unlink(path.constData());
    }

    QString m_path;
    bool m_made = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
} // namespace

QString NetworkShareStore::createDesktopShortcut(
    const NetworkShare& share, const QString& subpath, const std::optional<QString>& folder)
{
    // A link whose folder holds a control character would be refused when opened: none is
    // written.
    if (!ShareLink::isShowable(subpath))
        throw AppError(tr("Impossibile creare il collegamento: il nome della cartella «%1» contiene caratteri di controllo "
                          "(come un a capo), che un collegamento non può portare.")
                           .arg(ShareLink::shownSubpath(subpath)));
    const auto url = shortcutURL(share, subpath);
    if (!url)
        throw NetworkShareError::invalid();
    // Not value_or(): the Desktop is made only when the shortcut goes there.
    const QString dir = folder ? *folder : desktopFolder();
    QString base = subpath.isEmpty()
        ? share.displayName()
        : tr("%1 – %2").arg(share.displayName(), subpath.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty));
    base.replace(QLatin1Char('/'), QLatin1Char('-'));
    base.replace(QLatin1Char(':'), QLatin1Char('-'));
    const QByteArray data = xmlPlist(*url);

    // The content goes to a temporary name first; it takes the final name only complete,
    // and never over anything. Made once the first free name is found.
    std::optional<ShortcutTemporary> temp;
    for (int counter = 1; counter <= FileNaming::maxNumberedNames; ++counter) {
        const QString name
            = counter == 1 ? base + QStringLiteral(".inetloc") : QStringLiteral("%1 %2.inetloc").arg(base).arg(counter);
        const QString candidate = QDir(dir).filePath(name);
        if (FileOps::entryExists(candidate)) {
            // Our own shortcut to the same place already says what a new one would: it
            // stays as it is, with its tags, links and permissions. Anything else stays too.
            if (QFileInfo(candidate).isFile() && !QFileInfo(candidate).isSymLink() && isOurShortcut(candidate, *url))
                return candidate;
            continue;
        }
        if (!temp)
            temp.emplace(dir, data);
        bool linked = false;
        const int error = FileOps::renameNoReplace(temp->path(), candidate, &linked);
        if (error == 0) {
            temp->placed();
            return candidate;
        }
        if (linked)
            return candidate; // the temporary name, still the same file, goes with `temp`
        if (error != EEXIST)
            throw AppError(FileOps::errorText(error));
    }
    throw AppError(FileNaming::noFreeName(base + QStringLiteral(".inetloc")));
}
