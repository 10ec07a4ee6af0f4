#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Names that are not UTF-8, as old Latin-1 and CP437 disks hold them. QDir and QFile can't
// make or list them, so the fixture works on the bytes with POSIX calls.
namespace ByteNames
{
inline const QByteArray latin1Name("caf\xe9.txt"); // "café.txt" written in Latin-1
inline const QByteArray cp437Folder("r\x82sum\x82"); // "résumé" written in CP437
// How a listing shows latin1Name: the stray byte as U+FFFD.
inline const QString latin1Shown = QStringLiteral("caf\uFFFD.txt");

// A fresh empty folder under the test's private root, as bytes; with `inner`, a new
// empty folder of that name inside it.
QByteArray makeFolder(const QByteArray& inner = QByteArray());
// Creates the file (never over one that exists) with `content` and a fixed modification
// time; fails the test on error.
void writeFile(const QByteArray& path, const QByteArray& content);
// The whole content of a regular file, or "<illeggibile>".
QByteArray contentOf(const QByteArray& path);
// The names in a folder by their bytes, sorted ("." and ".." left out).
QList<QByteArray> entries(const QByteArray& folder);
} // namespace ByteNames
