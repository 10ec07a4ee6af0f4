/*
 * Reads one level of a directory with POSIX calls and turns the entries into sorted URLs.
 * children() wraps the non-hidden ones in nodes, each listing its own folder only when asked.
 * Nothing is kept between calls, so results follow the disk.
 */
#include "FolderNode.h"

#include "LocalFileSystemProvider.h"

#include "core/base/NaturalOrder.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

std::optional<QList<FolderNode>> FolderNode::children() const
{
    const QList<QUrl> urls = subfolders(url, false);
    if (urls.isEmpty())
        return std::nullopt;
    QList<FolderNode> nodes;
    nodes.reserve(urls.size());
    for (const QUrl& u : urls)
        nodes.append(FolderNode { u });
    return nodes;
}

QList<QUrl> FolderNode::subfolders(const QUrl& folder, bool showHidden)
{
    if (!folder.isLocalFile() || folder.toLocalFile().isEmpty())
        return {};
    // The names' own bytes: folders whose names are not UTF-8 are listed too.
    const QByteArray path = FileOps::cleanPath(FileOps::nativePath(folder));
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // On success the stream owns fd and closedir() closes both; on failure fd is still ours to
    // close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return {};
    }
    const QSet<QString> hidden = showHidden ? QSet<QString> {} : LocalFileSystemProvider::hiddenNames(path);
    struct Entry {
        QString name; // as shown and sorted
        QByteArray bytes;
    };
    std::vector<Entry> names;
    while (const dirent* entry = ::readdir(dir)) {
        const char* raw = entry->d_name;
        // Skips exactly "." and ".."; a name like "..a" passes here but counts as hidden below.
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
            continue;
        const QString name = QFile::decodeName(raw);
        if (!showHidden && (raw[0] == '.' || hidden.contains(name)))
            continue;
        bool directory = entry->d_type == DT_DIR;
        // d_type describes the link itself, and some file systems give DT_UNKNOWN, so only these
        // two cases cost a stat, which follows links.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            // A link counts when it leads to a folder; an entry that can't be read is left out.
            struct stat st {
            };
            directory = ::fstatat(::dirfd(dir), raw, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (directory)
            names.push_back(Entry { name, QByteArray(raw) });
    }
    ::closedir(dir);

    NaturalOrder::sort(names, [](const Entry& e) -> const QString& { return e.name; });
    const QUrl base = FileOps::localUrl(path);
    QList<QUrl> urls;
    urls.reserve(qsizetype(names.size()));
    // The URL takes the raw bytes, because the decoded name used for sorting may have lost some.
    for (const Entry& entry : names)
        urls.append(FileOps::childUrl(base, entry.bytes));
    return urls;
}
