/*
 * Turns a journal record into lines of text and back. `toText()` writes a header, the maker's data
 * and one line for each entry, then a checksum over all of it; `fromText()` believes no line until
 * header and checksum hold, except in the short older form, which has neither. Fields are parted
 * by spaces and the parts of an identity by commas, so paths are percent-encoded. A refused text
 * still gives a record, perhaps with some entries in it: callers have to look at `valid`.
 */
#include "JournalRecord.h"

#include <QDateTime>

#include <algorithm>
#include <unistd.h>

namespace
{
using Kind = JournalRecord::Kind;

// These names are stored: with one changed, records already written under the old name are
// refused.
const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::claim:
        return "claim";
    case Kind::hidden:
        return "hidden";
    case Kind::temporary:
        return "temporary";
    case Kind::replaced:
        return "replaced";
    case Kind::remote:
        return "remote";
    }
    return "temporary";
}

std::optional<Kind> kindNamed(const QByteArray& name)
{
    // A new kind has to be added here too, or `fromText()` refuses what `toText()` writes for it.
    for (const Kind kind : { Kind::claim, Kind::hidden, Kind::temporary, Kind::replaced, Kind::remote }) {
        if (name == kindName(kind))
            return kind;
    }
    return std::nullopt;
}

QByteArray encoded(const QByteArray& path)
{
    // Spaces and line breaks are encoded, so "/a b" becomes "/a%20b" and stays one field. An empty
    // path needs a mark of its own to keep its place in the line.
    return path.isEmpty() ? QByteArrayLiteral("-") : path.toPercentEncoding("/");
}

QByteArray decoded(const QByteArray& field)
{
    return field == "-" ? QByteArray() : QByteArray::fromPercentEncoding(field);
}

QByteArray identityText(const std::optional<ItemIdentity>& id)
{
    if (!id)
        return QByteArrayLiteral("-");
    // The order is the stored format, and `identityFrom()` reads by position. The file system's
    // type alone is in hexadecimal.
    return QByteArray(1, id->type) + ',' + QByteArray::number(id->device) + ',' + QByteArray::number(id->inode) + ','
        + QByteArray::number(id->changedSeconds) + ',' + QByteArray::number(id->changedNanoseconds) + ','
        + QByteArray::number(id->mount) + ',' + (id->uniqueMount ? '1' : '0') + ',' + QByteArray::number(id->fileSystem, 16) + ','
        + QByteArray::number(id->bornSeconds) + ',' + QByteArray::number(id->bornNanoseconds) + ','
        + QByteArray::number(id->size);
}

// Ten fields in records of earlier versions, eleven (the size) since.
std::optional<ItemIdentity> identityFrom(const QByteArray& text, bool* ok)
{
    *ok = true;
    // No identity is a proper value, so `ok` stays true here; only `ok` tells it from a damaged
    // field.
    if (text == "-")
        return std::nullopt;
    const QList<QByteArray> parts = text.split(',');
    if ((parts.size() != 10 && parts.size() != 11) || parts.at(0).size() != 1) {
        *ok = false;
        return std::nullopt;
    }
    ItemIdentity id;
    id.type = parts.at(0).at(0);
    // The last flag starts true because the size may be missing: with ten parts nothing sets it,
    // and `size` keeps its -1.
    bool good[9] = { false, false, false, false, false, false, false, false, true };
    id.device = parts.at(1).toULongLong(&good[0]);
    id.inode = parts.at(2).toULongLong(&good[1]);
    id.changedSeconds = parts.at(3).toLongLong(&good[2]);
    id.changedNanoseconds = parts.at(4).toLongLong(&good[3]);
    id.mount = parts.at(5).toULongLong(&good[4]);
    id.uniqueMount = parts.at(6) == "1";
    id.fileSystem = parts.at(7).toULongLong(&good[5], 16);
    id.bornSeconds = parts.at(8).toLongLong(&good[6]);
    id.bornNanoseconds = parts.at(9).toLongLong(&good[7]);
    if (parts.size() == 11)
        id.size = parts.at(10).toLongLong(&good[8]);
    *ok = std::all_of(std::begin(good), std::end(good), [](bool b) { return b; });
    return id;
}

// FNV-1a.
QByteArray checksum(const QByteArray& text)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Through quint8, bytes above 127 give the same sum whether char is signed or not.
        hash ^= quint8(c);
        hash *= 0x100000001b3ULL;
    }
    return QByteArray::number(hash, 16).rightJustified(16, '0');
}
} // namespace

QByteArray JournalRecord::toText() const
{
    // A boot or time already set is kept, so a record written again by a sweep still carries its
    // first maker's. The pid is that of the process writing now, and `fromText()` skips it.
    const QByteArray maker = boot.isEmpty() ? ItemIdentity::bootId() : boot;
    QByteArray text = "brivel-journal 1\nkind " + QByteArray(kindName(kind)) + "\nmade "
        + QByteArray::number(made > 0 ? made : QDateTime::currentSecsSinceEpoch()) + "\npid " + QByteArray::number(::getpid())
        + "\nboot " + (maker.isEmpty() ? QByteArrayLiteral("-") : maker) + '\n';
    for (const Entry& entry : entries) {
        text += "entry " + encoded(entry.path) + ' ' + encoded(entry.home) + ' ' + identityText(entry.identity) + ' '
            + encoded(entry.also);
        // Written only when there is one, so an entry has four fields or five.
        if (entry.homeIdentity)
            text += ' ' + identityText(entry.homeIdentity);
        text += '\n';
    }
    return text + "end " + checksum(text) + '\n';
}

JournalRecord JournalRecord::fromText(const QByteArray& text)
{
    JournalRecord parsed;
    // The form of the first versions: "d" or "f", the time, the claimed path. It names no
    // identity, so it proves nothing: its item can only be named.
    if (text.startsWith("d\n") || text.startsWith("f\n")) {
        // For "f", "90" and "/a/b" on three lines the second break is at 4, so the time is the 2
        // characters from 2 on. All after it is the path, taken as it stands, not decoded.
        const qsizetype second = text.indexOf('\n', 2);
        if (second < 0)
            return parsed;
        parsed.kind = Kind::claim;
        parsed.made = text.mid(2, second - 2).toLongLong();
        parsed.entries.append({ text.mid(second + 1), {}, std::nullopt, {}, std::nullopt });
        parsed.valid = !parsed.entries.first().path.isEmpty();
        return parsed;
    }
    // The last match is wanted: a path such as "/weekend" followed by its space holds the same
    // four characters. Should the closing line be cut off, that match is refused below, as no line
    // break stands before it.
    const qsizetype endAt = text.lastIndexOf("end ");
    if (!text.startsWith("brivel-journal 1\n") || endAt < 0 || (endAt > 0 && text.at(endAt - 1) != '\n')
        || text.mid(endAt + 4).trimmed() != checksum(text.left(endAt)))
        return parsed;
    bool kindSeen = false;
    // Keys not known here, the header line and the pid among them, are passed over.
    for (const QByteArray& line : text.left(endAt).split('\n')) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        if (key == "kind") {
            const std::optional<Kind> kind = kindNamed(value);
            if (!kind)
                return parsed;
            parsed.kind = *kind;
            kindSeen = true;
        } else if (key == "made") {
            parsed.made = value.toLongLong();
        } else if (key == "boot") {
            parsed.boot = value; // "-" when its maker could not tell: never this boot's
        } else if (key == "entry") {
            const QList<QByteArray> fields = value.split(' ');
            if (fields.size() != 4 && fields.size() != 5)
                return parsed;
            bool ok = false;
            // Starts true since a missing fifth field is no error.
            bool homeOk = true;
            Entry entry { decoded(fields.at(0)), decoded(fields.at(1)), identityFrom(fields.at(2), &ok), decoded(fields.at(3)),
                fields.size() == 5 ? identityFrom(fields.at(4), &homeOk) : std::nullopt };
            // One bad entry refuses the whole record; entries read before it stay in the list,
            // with `valid` false.
            if (!ok || !homeOk || entry.path.isEmpty())
                return parsed;
            parsed.entries.append(entry);
        }
    }
    // The kind must have been read: the default is `temporary`, and a sweep may remove what such a
    // record names.
    parsed.valid = kindSeen && !parsed.entries.isEmpty();
    return parsed;
}
