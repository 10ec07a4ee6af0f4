#include "ArchiveFormat.h"

#include <QCoreApplication>

namespace
{
struct Row {
    ArchiveFormat format;
    const char* raw;
    const char* title;
    const char* extension;
};

const Row kRows[] = {
    { ArchiveFormat::zip, "zip", QT_TRANSLATE_NOOP("ArchiveFormat", "ZIP (.zip)"), "zip" },
    { ArchiveFormat::tarGz, "tarGz", QT_TRANSLATE_NOOP("ArchiveFormat", "TAR + gzip (.tar.gz)"), "tar.gz" },
    { ArchiveFormat::tarBz2, "tarBz2", QT_TRANSLATE_NOOP("ArchiveFormat", "TAR + bzip2 (.tar.bz2)"), "tar.bz2" },
    { ArchiveFormat::tarXz, "tarXz", QT_TRANSLATE_NOOP("ArchiveFormat", "TAR + xz (.tar.xz)"), "tar.xz" },
    { ArchiveFormat::sevenZip, "sevenZip", QT_TRANSLATE_NOOP("ArchiveFormat", "7-Zip (.7z)"), "7z" },
};

const Row& row(ArchiveFormat format)
{
    for (const Row& r : kRows) {
        if (r.format == format)
            return r;
    }
    return kRows[0];
}
} // namespace

const QList<ArchiveFormat>& ArchiveFormats::allCases()
{
    static const QList<ArchiveFormat> all { ArchiveFormat::zip, ArchiveFormat::tarGz, ArchiveFormat::tarBz2, ArchiveFormat::tarXz,
        ArchiveFormat::sevenZip };
    return all;
}

QString ArchiveFormats::rawValue(ArchiveFormat format)
{
    return QString::fromLatin1(row(format).raw);
}

std::optional<ArchiveFormat> ArchiveFormats::fromRawValue(const QString& raw)
{
    for (const Row& r : kRows) {
        if (raw == QLatin1String(r.raw))
            return r.format;
    }
    return std::nullopt;
}

QString ArchiveFormats::title(ArchiveFormat format)
{
    return QCoreApplication::translate("ArchiveFormat", row(format).title);
}

QString ArchiveFormats::fileExtension(ArchiveFormat format)
{
    return QString::fromLatin1(row(format).extension);
}
