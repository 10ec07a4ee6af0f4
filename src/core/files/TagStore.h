#pragma once

#include "FileTag.h"
#include "core/base/AppError.h"

#include <QList>
#include <QUrl>

// A tag change that failed: the system's message for the failing call.
class TagError : public AppError
{
public:
    explicit TagError(QString message, int code = 0)
        : AppError(std::move(message))
        , m_code(code)
    {
    }
    int code() const { return m_code; }

private:
    int m_code;
};

// The tags of local files, kept in the extended attribute
// "user.com.apple.metadata:_kMDItemUserTags": a binary property list holding an array of
// strings, one per tag, "name" or "name\ncolour". A file without tags has no attribute.
// Every call works on the path itself and never follows a symbolic link.
namespace TagStore
{
// The attribute's name.
const char* attributeName();

// The file's tags in stored order; empty when it has none or they can't be read.
QList<FileTag> read(const QUrl& url);
QList<FileTag> readPath(const QString& path);
QList<FileTag> readNative(const char* nativePath);

// Replaces the file's tags; an empty list removes the attribute (a missing one is fine).
// Throws TagError, also for an item of a browsed archive's temporary copy (ArchiveCache),
// where the tags would be lost.
void write(const QList<FileTag>& tags, const QUrl& url);

// Gives every file one tag of `color` (named after the palette) when at least one lacks
// that colour, else removes the colour from all. Stops at the first failure (earlier
// files stay changed) and throws it as TagError.
void toggle(int color, const QList<QUrl>& urls);

// The attribute's bytes for a list of tags (a binary property list), and back. Exposed
// for tests and tools; decode gives an empty list for anything it can't read.
QByteArray encode(const QList<FileTag>& tags);
QList<FileTag> decode(const QByteArray& bytes);
} // namespace TagStore
