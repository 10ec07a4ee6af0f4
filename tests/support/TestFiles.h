#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Files for tests: repeatable contents, whole-file reads, trees built from a short list of
// lines, and comparisons of trees.
namespace TestFiles
{
// `size` bytes that look random and are the same on every run for the same `seed`.
QByteArray randomBytes(qsizetype size, quint32 seed = 7);
// The whole content of a file, or "<missing>" when it can't be read.
QByteArray readFile(const QString& path);
// The SHA-256 of a file's content in hex, or "unreadable".
QByteArray fileHash(const QString& path);
// Every folder and regular file below `root` by its relative path: a folder as "path/"
// with no content, a file with its content. Links and other kinds are left out.
QMap<QString, QByteArray> snapshot(const QString& root);
// Compares two trees entry by entry: kind, content, link text, mode, times of files and
// folders, user attributes. Returns the first difference, or an empty string.
QString treeDifference(const QString& a, const QString& b);
// Everything that says whether an item was touched, links not followed, as one text to
// compare before and after: kind, owner, mode, content (a folder's entries, a link's
// text), user attributes, and the modification and change times to the nanosecond (the
// change time moves with any change of the item, its metadata included). "<missing>" when
// nothing is there.
QString itemState(const QString& path);
// Builds a tree under `root` (made if missing) from one line per entry, paths relative:
//   "path/"          a folder
//   "path->target"   a symbolic link
//   "path|"          a named pipe
//   "path"           an empty file
//   "path=content"   a file holding `content`
//   "path#size"      a file of `size` bytes
// A file line may end with "@seconds", its modification time; without it the time is
// fixed at 1,600,000,000 so that two trees built apart are equal. Fails the test on error.
void createFiles(const QString& root, const QStringList& lines);
} // namespace TestFiles
