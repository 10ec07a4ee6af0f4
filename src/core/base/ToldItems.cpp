/*
 * Compares each path's present identity with the one stored in the record file. tellOnce joins the
 * steps: it asks untold first and calls markTold after, since recording first would make new items
 * look told already. Each call reads the file afresh, so nothing is held in memory between calls.
 */
#include "core/base/ToldItems.h"

#include "core/base/MadeFiles.h"
#include "platform/FileOps.h"

#include <QSaveFile>

namespace
{
constexpr qint64 kMaxBytes = 4 * 1024 * 1024;

MadeFiles::Record read(const QString& file)
{
    QByteArray bytes;
    if (FileOps::readRegularFile(FileOps::pathBytes(file), kMaxBytes, &bytes) != 0)
        return {};
    return MadeFiles::parse(bytes).value_or(MadeFiles::Record());
}

void write(const QString& file, const MadeFiles::Record& record)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return;
    // After a failed write, commit() discards the temporary file, so the earlier record stays
    // whole.
    out.write(MadeFiles::serialize(record));
    out.commit();
}
} // namespace

QList<QByteArray> ToldItems::untold(const QString& file, const QList<QByteArray>& paths)
{
    const MadeFiles::Record told = read(file);
    QList<QByteArray> fresh;
    for (const QByteArray& path : paths) {
        const auto recorded = told.constFind(path);
        const std::optional<MadeFiles::Item> now = MadeFiles::identify(path);
        // A path that can't be identified now counts as fresh, even if it has a record.
        if (recorded == told.cend() || !now || !MadeFiles::unchanged(*recorded, *now))
            fresh.append(path);
    }
    return fresh;
}

void ToldItems::markTold(const QString& file, const QList<QByteArray>& paths)
{
    MadeFiles::Record told = read(file);
    for (auto it = told.begin(); it != told.end();) {
        // The sweep covers the whole record, not just `paths`; erase() returns the next iterator,
        // so only the keeping branch steps forward.
        if (MadeFiles::identify(it.key()))
            ++it;
        else
            it = told.erase(it);
    }
    for (const QByteArray& path : paths) {
        if (const std::optional<MadeFiles::Item> now = MadeFiles::identify(path))
            told.insert(path, *now);
    }
    write(file, told);
}

bool ToldItems::tellOnce(const QString& file, const QString& folder, QStringList* names)
{
    auto pathOf = [&folder](const QString& name) { return FileOps::pathBytes(folder + QLatin1Char('/') + name); };
    QList<QByteArray> paths;
    for (const QString& name : std::as_const(*names))
        paths.append(pathOf(name));
    if (names->isEmpty())
        paths.append(FileOps::pathBytes(folder));
    const QList<QByteArray> fresh = untold(file, paths);
    if (fresh.isEmpty())
        return false;
    markTold(file, paths);
    names->removeIf([&](const QString& name) { return !fresh.contains(pathOf(name)); });
    return true;
}

void ToldItems::forget(const QString& file, const QList<QByteArray>& paths)
{
    MadeFiles::Record told = read(file);
    bool changed = false;
    // remove() stands before the || so that it still runs for every path once `changed` is true.
    for (const QByteArray& path : paths)
        changed = told.remove(path) > 0 || changed;
    if (changed)
        write(file, told);
}
