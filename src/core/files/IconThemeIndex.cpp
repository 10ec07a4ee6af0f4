#include "IconThemeIndex.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <optional>

namespace
{
// One theme folder's icon-theme.cache, read whole (a few hundred KiB at most).
class IconCache
{
public:
    // None when the folder has no cache, or one older than a folder it describes (the
    // cache would then miss icons installed since).
    static std::optional<IconCache> open(const QString& folder)
    {
        const QString path = folder + QStringLiteral("/icon-theme.cache");
        const QFileInfo info(path);
        if (!info.isFile())
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > (64 << 20))
            return std::nullopt;
        IconCache cache;
        cache.m_data = file.readAll();
        if (cache.read16(0) != 1)
            return std::nullopt;
        const QDateTime written = info.lastModified();
        if (QFileInfo(folder).lastModified() > written)
            return std::nullopt;
        const quint32 dirList = cache.read32(8);
        const quint32 dirs = cache.read32(dirList);
        if (!cache.m_valid || dirs > 100000)
            return std::nullopt;
        for (quint32 i = 0; i < dirs; ++i) {
            const auto name = cache.string(cache.read32(dirList + 4 + 4 * i));
            if (!name || QFileInfo(folder + QLatin1Char('/') + *name).lastModified() > written)
                return std::nullopt;
        }
        if (!cache.m_valid)
            return std::nullopt;
        return cache;
    }

    bool contains(const QByteArray& name) const { return find(name) != 0xffffffff; }

    // Each folder that holds `name`, with gtk's flags of the image (1 XPM, 2 SVG, 4 PNG,
    // 8 an .icon file). None when the name is not there.
    struct Image {
        QString folder;
        quint32 flags = 0;
    };
    std::optional<QList<Image>> images(const QByteArray& name) const
    {
        const quint32 icon = find(name);
        if (icon == 0xffffffff)
            return std::nullopt;
        const quint32 list = read32(icon + 8);
        const quint32 count = read32(list);
        const quint32 dirList = read32(8);
        if (!m_valid || count > 1000)
            return std::nullopt;
        QList<Image> result;
        for (quint32 i = 0; i < count; ++i) {
            const quint32 dir = read16(list + 4 + 8 * i);
            const quint32 flags = read16(list + 4 + 8 * i + 2);
            const auto folder = string(read32(dirList + 4 + 4 * dir));
            if (!m_valid || !folder || dir >= read32(dirList))
                return std::nullopt;
            result.append({ *folder, flags });
        }
        return result;
    }

private:
    // The offset of the name's icon record, or 0xffffffff.
    quint32 find(const QByteArray& name) const
    {
        const quint32 hashOffset = read32(4);
        const quint32 buckets = read32(hashOffset);
        if (!m_valid || buckets == 0)
            return 0xffffffff;
        // gtk's icon_name_hash, over signed chars.
        quint32 hash = 0;
        if (!name.isEmpty()) {
            hash = quint32(qint32(static_cast<signed char>(name.at(0))));
            for (qsizetype i = 1; i < name.size(); ++i)
                hash = (hash << 5) - hash + quint32(qint32(static_cast<signed char>(name.at(i))));
        }
        quint32 icon = read32(hashOffset + 4 + 4 * (hash % buckets));
        for (int steps = 0; m_valid && icon != 0xffffffff && steps < 100000; ++steps) {
            if (string(read32(icon + 4)) == QString::fromUtf8(name))
                return icon;
            icon = read32(icon);
        }
        return 0xffffffff;
    }

    quint32 read16(quint32 offset) const
    {
        if (qsizetype(offset) + 2 > m_data.size()) {
            m_valid = false;
            return 0;
        }
        const auto* p = reinterpret_cast<const uchar*>(m_data.constData()) + offset;
        return quint32(p[0]) << 8 | p[1];
    }
    quint32 read32(quint32 offset) const
    {
        if (qsizetype(offset) + 4 > m_data.size()) {
            m_valid = false;
            return 0;
        }
        const auto* p = reinterpret_cast<const uchar*>(m_data.constData()) + offset;
        return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
    }
    std::optional<QString> string(quint32 offset) const
    {
        if (qsizetype(offset) >= m_data.size()) {
            m_valid = false;
            return std::nullopt;
        }
        const qsizetype end = m_data.indexOf('\0', offset);
        if (end < 0) {
            m_valid = false;
            return std::nullopt;
        }
        return QString::fromUtf8(m_data.constData() + offset, end - offset);
    }

    QByteArray m_data;
    mutable bool m_valid = true;
};

struct Index {
    // What the index was read for: the themes and where they are looked for.
    QStringList key;
    // False when some folder of the chain could not be read from a cache.
    bool complete = true;
    std::vector<IconCache> caches;
    // Per cache, in the same order: the theme folder it describes, its theme, and the
    // folders that theme's index.theme lists (the only ones Qt looks into).
    QStringList folders;
    QStringList themes;
    QHash<QString, QSet<QString>> listed;
};

// The theme's folders in every search path, and the themes it inherits from (read from
// the first index.theme found: that is the one Qt reads).
void addTheme(const QString& theme, const QStringList& searchPaths, Index& index, QStringList& visited)
{
    if (theme.isEmpty() || visited.contains(theme))
        return;
    visited.append(theme);
    QStringList parents;
    bool found = false;
    for (const QString& base : searchPaths) {
        const QString folder = base + QLatin1Char('/') + theme;
        if (!QFileInfo(folder).isDir())
            continue;
        if (!found && QFileInfo::exists(folder + QStringLiteral("/index.theme"))) {
            found = true;
            // Only the heading's Inherits line is needed; the rest of the file (long for
            // "hicolor") is not parsed.
            QFile file(folder + QStringLiteral("/index.theme"));
            if (file.open(QIODevice::ReadOnly)) {
                while (!file.atEnd()) {
                    const QByteArray line = file.readLine().trimmed();
                    if (line.startsWith('[') && line != "[Icon Theme]")
                        break;
                    if (line.startsWith("Directories") || line.startsWith("ScaledDirectories")) {
                        const qsizetype eq = line.indexOf('=');
                        for (const QByteArray& dir : line.mid(eq + 1).split(','))
                            if (!dir.trimmed().isEmpty())
                                index.listed[theme].insert(QString::fromUtf8(dir.trimmed()));
                    }
                    if (line.startsWith("Inherits")) {
                        const qsizetype eq = line.indexOf('=');
                        for (const QByteArray& parent : line.mid(eq + 1).split(','))
                            if (!parent.trimmed().isEmpty())
                                parents.append(QString::fromUtf8(parent.trimmed()));
                    }
                }
            }
        }
        auto cache = IconCache::open(folder);
        if (!cache)
            index.complete = false;
        else {
            index.caches.push_back(std::move(*cache));
            index.folders.append(folder);
            index.themes.append(theme);
        }
    }
    for (const QString& parent : parents)
        addTheme(parent, searchPaths, index, visited);
}

// What the index is read for: the theme, the fallback theme, then the search paths.
QStringList currentKey()
{
    return QStringList { QIcon::themeName(), QIcon::fallbackThemeName() } + QIcon::themeSearchPaths();
}

// Reads the caches of the themes `key` names; touches no state of Qt's, so it may run on
// any thread.
std::shared_ptr<Index> build(const QStringList& key)
{
    auto index = std::make_shared<Index>();
    index->key = key;
    const QStringList searchPaths = key.mid(2);
    QStringList visited;
    addTheme(key.at(0), searchPaths, *index, visited);
    addTheme(key.at(1), searchPaths, *index, visited);
    // Every theme ends in hicolor, whether or not it says so.
    addTheme(QStringLiteral("hicolor"), searchPaths, *index, visited);
    return index;
}

// The index being read in the background by prepare(), if any.
QFuture<std::shared_ptr<Index>>& prepared()
{
    static QFuture<std::shared_ptr<Index>> future;
    return future;
}

const Index& index()
{
    static std::shared_ptr<Index> index;
    const QStringList key = currentKey();
    if (!index || index->key != key) {
        QFuture<std::shared_ptr<Index>>& pending = prepared();
        if (pending.isValid()) {
            index = pending.result();
            pending = {};
        }
        if (!index || index->key != key)
            index = build(key);
    }
    return *index;
}
} // namespace

void IconThemeIndex::prepare()
{
    if (!prepared().isValid())
        prepared() = QtConcurrent::run(build, currentKey());
}

bool IconThemeIndex::mayHave(const QString& name)
{
    const Index& known = index();
    if (!known.complete)
        return true;
    // Qt tries shorter forms of a missing name: "text-x-python" then "text-x", "text"; a
    // symbolic name may keep its suffix as it gets shorter.
    const QString symbolic = QStringLiteral("-symbolic");
    const bool isSymbolic = name.endsWith(symbolic);
    QString form = name;
    while (!form.isEmpty()) {
        for (const QString& candidate : { form, isSymbolic ? form + symbolic : QString() }) {
            if (candidate.isEmpty())
                continue;
            const QByteArray utf8 = candidate.toUtf8();
            for (const IconCache& cache : known.caches) {
                if (cache.contains(utf8))
                    return true;
            }
        }
        const qsizetype dash = form.lastIndexOf(QLatin1Char('-'));
        if (dash < 0)
            break;
        form.truncate(dash);
    }
    // Icons outside any theme, found by their file name.
    for (const QString& folder : QIcon::fallbackSearchPaths()) {
        for (const char* suffix : { ".png", ".svg", ".xpm" }) {
            if (QFileInfo::exists(folder + QLatin1Char('/') + name + QLatin1String(suffix)))
                return true;
        }
    }
    return false;
}

QIcon IconThemeIndex::themeIcon(const QString& name)
{
    return mayHave(name) ? QIcon::fromTheme(name) : QIcon();
}

QString IconThemeIndex::scalableFile(const QString& name)
{
    const Index& known = index();
    if (!known.complete)
        return {};
    const QByteArray utf8 = name.toUtf8();
    QString theme;
    QString file;
    for (size_t i = 0; i < known.caches.size(); ++i) {
        // Only the first theme that has the name counts: Qt stops there.
        if (!theme.isEmpty() && known.themes.at(int(i)) != theme)
            break;
        const auto images = known.caches[i].images(utf8);
        if (!images)
            continue;
        theme = known.themes.at(int(i));
        for (const auto& image : *images) {
            if (!file.isEmpty() || image.flags != 2 || !known.listed.value(theme).contains(image.folder))
                return {};
            file = known.folders.at(int(i)) + QLatin1Char('/') + image.folder + QLatin1Char('/') + name + QStringLiteral(".svg");
        }
    }
    return file;
}
