#include "FileNaming.h"

#include "platform/FileOps.h"

FileNaming::NameParts FileNaming::split(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {name, {}};
    return {name.left(dot), name.mid(dot + 1)};
}

QString FileNaming::unique(const QString& name, const QString& folder)
{
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    if (!FileOps::entryExists(prefix + name))
        return name;
    const NameParts parts = split(name);
    for (qint64 n = 2;; ++n) {
        QString candidate = parts.base + QLatin1Char(' ') + QString::number(n);
        if (!parts.extension.isEmpty())
            candidate += QLatin1Char('.') + parts.extension;
        if (!FileOps::entryExists(prefix + candidate))
            return candidate;
    }
}

bool FileNaming::isSafeEntryName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}
