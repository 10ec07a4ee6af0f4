#pragma once

#include "TestEnvironment.h"

#include "core/rename/MultiRename.h"

#include <QDir>
#include <QFile>

// Real folders for batch renames: every file holds its own name, so a test sees which
// file ended up under which name.
namespace RenameFolder
{
inline void make(const QString& dir, const QStringList& names)
{
    for (const QString& n : names)
        TestEnvironment::writeFile(dir + QLatin1Char('/') + n, n.toUtf8());
}

// "name=content" of every entry, hidden ones included, sorted by name; a temporary name
// of a batch shows as TEMP.
inline QStringList state(const QString& dir)
{
    QStringList out;
    const QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& n : names) {
        QFile f(dir + QLatin1Char('/') + n);
        QString content = QStringLiteral("?");
        if (f.open(QIODevice::ReadOnly))
            content = QString::fromUtf8(f.readAll());
        out << (n.startsWith(MultiRename::temporaryPrefix()) ? QStringLiteral("TEMP") : n) + QLatin1Char('=') + content;
    }
    return out;
}
} // namespace RenameFolder
