#include "TagStore.h"

#include "TagPalette.h"
#include "core/base/ArchiveCache.h"
#include "platform/FileOps.h"
#include "platform/LazyLibrary.h"

#include <QFile>

#include <algorithm>

#include <plist/plist.h>

#include <cerrno>
#include <sys/xattr.h>

namespace
{
// Tag lists are a few hundred bytes; anything far larger is not ours to parse.
constexpr ssize_t maxAttributeSize = 1 << 20;

TagError posixError(int code)
{
    return TagError(FileOps::errorText(code), code);
}

struct PlistHolder {
    plist_t node = nullptr;
    ~PlistHolder()
    {
        if (node)
            plist_free(node);
    }
};

int colorForName(const QString& name)
{
    const auto& names = TagPalette::names();
    for (int c = 1; c <= 7; ++c) {
        if (names.value(c) == name)
            return c;
    }
    return 0;
}

FileTag tagFromString(const QString& s)
{
    const qsizetype lf = s.indexOf(QLatin1Char('\n'));
    FileTag tag;
    if (lf < 0) {
        tag.name = s;
        tag.color = colorForName(s);
        return tag;
    }
    tag.name = s.left(lf);
    const QString rest = s.mid(lf + 1);
    bool ok = false;
    int color = 0;
    if (!rest.isEmpty()) {
        // Only plain decimal digits (an optional sign) count, like a strict integer read.
        const bool digits = std::all_of(rest.cbegin(), rest.cend(), [](QChar c) { return c.isDigit() && c.unicode() < 128; })
            || ((rest.startsWith(QLatin1Char('-')) || rest.startsWith(QLatin1Char('+'))) && rest.size() > 1
                && std::all_of(rest.cbegin() + 1, rest.cend(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }));
        if (digits)
            color = rest.toInt(&ok);
    }
    tag.color = ok ? color : colorForName(tag.name);
    return tag;
}
} // namespace

const char* TagStore::attributeName()
{
    return "user.com.apple.metadata:_kMDItemUserTags";
}

QList<FileTag> TagStore::decode(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    PlistHolder root;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root.node);
    if (!root.node || plist_get_node_type(root.node) != PLIST_ARRAY)
        return {};
    const uint32_t count = plist_array_get_size(root.node);
    QList<FileTag> tags;
    tags.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(root.node, i);
        if (!item || plist_get_node_type(item) != PLIST_STRING)
            return {};
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(item, &length);
        tags.append(tagFromString(QString::fromUtf8(text, qsizetype(length))));
    }
    return tags;
}

QByteArray TagStore::encode(const QList<FileTag>& tags)
{
    PlistHolder root;
    root.node = plist_new_array();
    for (const FileTag& tag : tags) {
        const QString s = tag.color == 0 ? tag.name : tag.name + QLatin1Char('\n') + QString::number(tag.color);
        plist_array_append_item(root.node, plist_new_string(s.toUtf8().constData()));
    }
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.node, &data, &length);
    if (!data)
        return {};
    QByteArray bytes(data, qsizetype(length));
    plist_to_bin_free(data);
    return bytes;
}

QList<FileTag> TagStore::readPath(const QString& path)
{
    return readNative(FileOps::pathBytes(path).constData());
}

QList<FileTag> TagStore::readNative(const char* native)
{
    // Most files have no tags: one size query answers for them.
    ssize_t size = ::lgetxattr(native, attributeName(), nullptr, 0);
    if (size < 1 || size > maxAttributeSize)
        return {};
    QByteArray buffer(size, Qt::Uninitialized);
    ssize_t got = ::lgetxattr(native, attributeName(), buffer.data(), size_t(size));
    if (got < 1)
        return {};
    buffer.truncate(got);
    return decode(buffer);
}

QList<FileTag> TagStore::read(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    return readNative(FileOps::nativePath(url).constData());
}

void TagStore::write(const QList<FileTag>& tags, const QUrl& url)
{
    // A server's item has no tags here, and its path must never reach the local file of
    // the same path.
    if (!FileOps::isLocal(url))
        throw TagError(FileOps::errorText(FileOps::notLocal), FileOps::notLocal);
    // Without libplist every file reads as untagged: writing then would replace or remove
    // the tags it has.
    if (const QString problem = LazyLibraries::plistProblem(); !problem.isEmpty())
        throw TagError(problem);
    // A browsed archive's temporary copy: a tag there would be lost with it.
    if (const std::optional<QString> refused = ArchiveCache::refusal(url))
        throw TagError(*refused);
    const QByteArray native = FileOps::nativePath(url);
    if (tags.isEmpty()) {
        if (::lremovexattr(native.constData(), attributeName()) != 0 && errno != ENODATA)
            throw posixError(errno);
        return;
    }
    const QByteArray bytes = encode(tags);
    if (bytes.isEmpty())
        throw TagError(QStringLiteral("Impossibile preparare l'elenco dei tag."));
    if (::lsetxattr(native.constData(), attributeName(), bytes.constData(), size_t(bytes.size()), 0) != 0)
        throw posixError(errno);
}

void TagStore::toggle(int color, const QList<QUrl>& urls)
{
    const QString name = TagPalette::names().value(color);
    // Refused before any file changes: a selection that mixes in a server's item, or an
    // item of a browsed archive's temporary copy.
    for (const QUrl& url : urls) {
        if (!FileOps::isLocal(url))
            throw TagError(FileOps::errorText(FileOps::notLocal), FileOps::notLocal);
        if (const std::optional<QString> refused = ArchiveCache::refusal(url))
            throw TagError(*refused);
    }
    bool add = false;
    for (const QUrl& url : urls) {
        const QList<FileTag> tags = read(url);
        if (std::none_of(tags.cbegin(), tags.cend(), [color](const FileTag& t) { return t.color == color; })) {
            add = true;
            break;
        }
    }
    for (const QUrl& url : urls) {
        QList<FileTag> tags = read(url);
        tags.removeIf([color](const FileTag& t) { return t.color == color; });
        if (add)
            tags.append(FileTag { name, color });
        write(tags, url);
    }
}
