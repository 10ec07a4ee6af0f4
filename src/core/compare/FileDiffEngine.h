#pragma once

#include "DiffRows.h"
#include "DiffText.h"
#include "core/base/AppError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <optional>

struct FileDiffResult {
    DiffRows rows;
    int added = 0;
    int removed = 0;
    int changed = 0;
    // The files differ too much for the shortest edit script within the cost limit: the
    // rows come from a cheaper alignment that may be longer than the shortest one.
    bool approximate = false;
    // The work was cancelled; the rows are incomplete and must not be shown.
    bool cancelled = false;
};

// Why a file cannot be compared as text.
class DiffLoadError : public AppError
{
public:
    enum class Kind { tooBig, unreadable, binary };
    static DiffLoadError tooBig(qint64 size);
    static DiffLoadError unreadable(const QString& description);
    static DiffLoadError binary();

    Kind kind() const { return m_kind; }
    qint64 size() const { return m_size; }

private:
    DiffLoadError(Kind kind, QString message, qint64 size = 0)
        : AppError(std::move(message))
        , m_kind(kind)
        , m_size(size)
    {
    }
    Kind m_kind;
    qint64 m_size;
};

// The line diff of the compare window: stateless operations, safe from any thread.
namespace FileDiffEngine
{
constexpr qint64 maxFileSize = 10'485'760;
constexpr int binaryProbe = 8000;

// The lines of a regular file. Throws DiffLoadError. Never opens anything but a regular
// file (a FIFO or a device would block or never end), and never reads more than
// `maxFileSize` bytes whatever size the file claims.
DiffText load(const QUrl& url);
QStringList lines(const QUrl& url);
QStringList split(const QString& text);

// A cancelled diff returns at once with `cancelled` set.
FileDiffResult diff(
    const DiffText& oldText, const DiffText& newText, bool ignoreWhitespace, const std::atomic<bool>* cancel = nullptr);
FileDiffResult diff(
    const QStringList& oldLines, const QStringList& newLines, bool ignoreWhitespace, const std::atomic<bool>* cancel = nullptr);
DiffRows collapse(const DiffRows& rows, int context);
QList<int> hunkStarts(const DiffRows& rows);

// True when both are regular files holding the same bytes. Anything that cannot be
// opened or read (or is not a regular file) answers false: a failure is never "equal".
bool sameContent(const QUrl& a, const QUrl& b, const std::atomic<bool>* cancel = nullptr);
bool sameContent(const QString& a, const QString& b, const std::atomic<bool>* cancel = nullptr);
// The same for paths as the file system spells them (names that are not UTF-8 too).
bool sameContentAt(const QByteArray& a, const QByteArray& b, const std::atomic<bool>* cancel = nullptr);

// Two files read side by side: the same bytes, different ones, or no answer because one
// of them could not be opened or read (`error` then holds the errno value; EINVAL for
// something that is not a regular file). A cancelled comparison answers `different`.
enum class ContentMatch { same, different, failed };
ContentMatch compareContentAt(
    const QByteArray& a, const QByteArray& b, const std::atomic<bool>* cancel = nullptr, int* error = nullptr);

// The whitespace-free comparison form of a line.
QString normalized(const QString& line);

// For tests and benchmarks: how many edits (removed + inserted lines) the rows carry,
// a changed row counting two.
int editCount(const FileDiffResult& result);
} // namespace FileDiffEngine
