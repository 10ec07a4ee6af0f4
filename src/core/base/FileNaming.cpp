#include "FileNaming.h"

#include "core/base/AppError.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <optional>

FileNaming::NameParts FileNaming::split(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return { name, {} };
    return { name.left(dot), name.mid(dot + 1) };
}

namespace
{
// A name holds at most this many bytes on the usual volumes and servers.
constexpr qsizetype nameMax = 255;

// The bytes of the first character of `text`: one UTF-8 sequence, or one byte where the
// text is not UTF-8 there.
qsizetype firstCharacter(const QByteArray& text)
{
    qsizetype end = 1;
    while (end < text.size() && (uchar(text.at(end)) & 0xC0) == 0x80)
        ++end;
    return std::min<qsizetype>(end, 4);
}

// base + " n" + extension (with its dot) within nameMax bytes: the base gives up its end,
// never inside a UTF-8 character, and the extension stays. An extension that leaves no
// room is taken as part of the base. The base always keeps its first character: where
// the extension is the long part, it gives up its end instead (" 2.jpg" would name no
// item the user knows).
QByteArray numbered(QByteArray base, qint64 n, QByteArray extension)
{
    const QByteArray number = ' ' + QByteArray::number(n);
    if (number.size() + extension.size() >= nameMax) {
        base += extension;
        extension.clear();
    }
    QByteArray kept = FileOps::shortened(base, nameMax - number.size() - extension.size());
    if (kept.isEmpty() && !base.isEmpty()) {
        kept = base.left(firstCharacter(base));
        extension = FileOps::shortened(extension, nameMax - kept.size() - number.size());
    }
    return kept + number + extension;
}
} // namespace

QString FileNaming::unique(const QString& name, const QString& folder)
{
    return FileOps::pathText(unique(FileOps::pathBytes(name), FileOps::pathBytes(folder)));
}

QByteArray FileNaming::unique(const QByteArray& name, const QByteArray& folder)
{
    if (!FileOps::entryExists(FileOps::joinedPath(folder, name)))
        return name;
    // The same split as for text: a dot is one byte in UTF-8 and in the old encodings,
    // so a name that is not text keeps its bytes around the number.
    const qsizetype dot = name.lastIndexOf('.');
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QByteArray base = hasExtension ? name.left(dot) : name;
    const QByteArray extension = hasExtension ? name.mid(dot) : QByteArray();
    for (int n = 2; n < 2 + maxNumberedNames; ++n) {
        const QByteArray candidate = numbered(base, n, extension);
        if (!FileOps::entryExists(FileOps::joinedPath(folder, candidate)))
            return candidate;
    }
    throw AppError(noFreeName(FileOps::displayName(name)));
}

QString FileNaming::unique(const QString& name, const std::function<bool(const QString&)>& taken)
{
    if (!taken(name))
        return name;
    const NameParts parts = split(name);
    for (int n = 2; n < 2 + maxNumberedNames; ++n) {
        // Through the name's bytes, so that a stray byte (held as a lone surrogate) stays.
        const QString candidate = FileOps::pathText(numbered(FileOps::pathBytes(parts.base), n,
            parts.extension.isEmpty() ? QByteArray() : '.' + FileOps::pathBytes(parts.extension)));
        if (!taken(candidate))
            return candidate;
    }
    throw AppError(noFreeName(name));
}

QString FileNaming::fromEdited(const QString& original, const QString& edited)
{
    const QString typed = QCoreApplication::translate("FileNaming",
        "il carattere «\uFFFD» sta per un byte del nome che non è testo: non si può scrivere, solo lasciare dov'era o "
        "cancellare.");
    // Lone surrogates would pass as the bytes of pathText() form.
    if (!edited.isValidUtf16())
        throw AppError(typed);
    // Each character of the shown name stands at the same place in `original`.
    const QString shown = FileOps::displayPath(original);
    QList<qsizetype> marks; // where `edited` holds U+FFFD
    for (qsizetype i = 0; i < edited.size(); ++i) {
        if (edited.at(i) == QChar::ReplacementCharacter)
            marks.append(i);
    }
    // Any other character is UTF-8 whether the user left it or typed it.
    if (marks.isEmpty())
        return edited;
    const qsizetype n = shown.size();
    const qsizetype m = edited.size();
    const qsizetype shorter = std::min(n, m);
    qsizetype prefix = 0;
    while (prefix < shorter && shown.at(prefix) == edited.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter && shown.at(n - 1 - suffix) == edited.at(m - 1 - suffix))
        ++suffix;
    // The user typed in one place: the U+FFFD before it were left at their index, those
    // after it at their index from the end. Every split of the marks the edit allows is
    // tried; all of them must give the same bytes.
    std::optional<QString> found;
    for (qsizetype k = 0; k <= marks.size(); ++k) {
        const qsizetype kept = k > 0 ? marks.at(k - 1) + 1 : 0; // the least prefix left as it was
        const qsizetype keptAtEnd = k < marks.size() ? m - marks.at(k) : 0; // and suffix
        if (kept > prefix || keptAtEnd > suffix || kept + keptAtEnd > shorter)
            continue;
        QString result = edited;
        for (qsizetype j = 0; j < marks.size(); ++j) {
            const qsizetype at = marks.at(j);
            result[at] = original.at(j < k ? at : at + n - m);
        }
        if (found && *found != result)
            throw AppError(QCoreApplication::translate("FileNaming",
                "non si può dire quali caratteri «\uFFFD» sono stati tolti e quali restano: ognuno sta per un byte del "
                "nome che non è testo. Lasciali tutti, o cancellali tutti."));
        found = result;
    }
    if (!found)
        throw AppError(typed);
    return *found;
}

bool FileNaming::isSafeEntryName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

QString FileNaming::noFreeName(const QString& name)
{
    return QCoreApplication::translate(
        "FileNaming", "Impossibile trovare un nome libero per «%1»: anche i %2 nomi numerati provati risultano già occupati.")
        .arg(name, QLocale(QLocale::Italian).toString(maxNumberedNames));
}
