#pragma once

#include <QList>
#include <QString>

#include <optional>

// The archive formats Brivel writes, in the order menus list them. Reading covers more
// (see ArchiveTool::archiveSuffixes): plain tar and rar are extracted, never written.
enum class ArchiveFormat : int { zip, tarGz, tarBz2, tarXz, sevenZip };

namespace ArchiveFormats
{
const QList<ArchiveFormat>& allCases();
// "zip", "tarGz", … and back; any other text gives none.
QString rawValue(ArchiveFormat format);
std::optional<ArchiveFormat> fromRawValue(const QString& raw);
// The menu text: "ZIP (.zip)", "TAR + gzip (.tar.gz)", …
QString title(ArchiveFormat format);
// Without the leading dot: "zip", "tar.gz", "tar.bz2", "tar.xz", "7z".
QString fileExtension(ArchiveFormat format);
} // namespace ArchiveFormats
