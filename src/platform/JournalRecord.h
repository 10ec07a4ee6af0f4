#pragma once

#include "ItemIdentity.h"

#include <QByteArray>
#include <QList>

#include <optional>
#include <utility>

// One record of the journal (ClaimJournal) as it is stored: its kind, its maker's time and
// boot, and its items. The text ends with a checksum: a record cut short or mixed with an
// older one is never read as a valid one.
struct JournalRecord {
    enum class Kind {
        claim, // an empty item of ours that holds the user's name for a moment
        hidden, // an item of the user's moved aside for a moment under a random name of ours
        temporary, // an item of ours under a random name: a partial file, a copy, an extraction
        replaced, // the old item of a replacement, under a random name, on its way to the Trash
        remote, // a server's temporary, which can only be named
    };

    struct Entry {
        Entry() = default;
        Entry(QByteArray path, QByteArray home = {}, std::optional<ItemIdentity> identity = std::nullopt, QByteArray also = {},
            std::optional<ItemIdentity> homeIdentity = std::nullopt)
            : path(std::move(path))
            , home(std::move(home))
            , identity(std::move(identity))
            , also(std::move(also))
            , homeIdentity(std::move(homeIdentity))
        {
        }

        QByteArray path; // where the item stands
        // hidden: where a sweep puts it back; replaced: the name it had; claim: the item
        // that is to take the claim's place
        QByteArray home;
        std::optional<ItemIdentity> identity;
        QByteArray also; // hidden: where a sweep puts it when `home` is taken (its new name)
        std::optional<ItemIdentity> homeIdentity; // claim: the item at `home`, before the claim
    };

    bool valid = false;
    Kind kind = Kind::temporary;
    qint64 made = 0; // seconds since the epoch (0: now, when written)
    QByteArray boot; // the maker's boot (empty: this one, when written; "-": unknown)
    QList<Entry> entries;
    // Not stored: when the record's file was last written or its maker gave a sign of life.
    qint64 touched = 0;

    QByteArray toText() const;
    static JournalRecord fromText(const QByteArray& text);
};
