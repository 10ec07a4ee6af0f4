#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// File names as the user sees them.
namespace FileNaming
{
struct NameParts {
    QString base;
    QString extension; // without the dot; empty when there is none
};

// The extension follows the last dot when that dot is neither the first nor the last
// character: ".bashrc" and "notes." have none, "archive.tar.gz" has "gz".
NameParts split(const QString& name);

// How many numbered names the search below tries before it gives up.
inline constexpr int maxNumberedNames = 2000;

// A free name in `folder`: `name` itself when nothing stands there (a dangling link
// counts as taken), else base + " " + n + "." + extension with n counting from 2, the
// base shortened (on a character's boundary) where the name would pass 255 bytes. When
// the first maxNumberedNames of those are taken too, an AppError is thrown.
QString unique(const QString& name, const QString& folder);
// The same on the bytes of a name and folder, for names that need not be text.
QByteArray unique(const QByteArray& name, const QByteArray& folder);
// The same naming where `taken(candidate)` tells whether a name is in use (a server
// folder); what `taken` throws (a cancellation, a failure) ends the search.
QString unique(const QString& name, const std::function<bool(const QString&)>& taken);
// The text of that AppError: a server or volume that calls every name taken would keep
// the search going for ever.
QString noFreeName(const QString& name);

// The name the user means by editing the shown form of the name `original` into `edited`.
// `original` is a name as FileOps::pathText() holds it; it is shown (and edited) as
// FileOps::displayPath() shows it, each byte that is not text as U+FFFD. What the user left
// as it was keeps its own bytes, what the user typed is UTF-8: the result, in pathText()
// form, differs from `original` only where the text was edited. Throws AppError when a
// U+FFFD of `edited` can't be told to stand for one byte of `original`: the user typed or
// pasted it, or took away some of the U+FFFD and the rest could be any of them.
QString fromEdited(const QString& original, const QString& edited);

// True for a name that can be a single entry of a folder: not empty, not "." or "..",
// without "/" or NUL. Names from servers and archives that fail this are dropped.
bool isSafeEntryName(const QString& name);
} // namespace FileNaming
