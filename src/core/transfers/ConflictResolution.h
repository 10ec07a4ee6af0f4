#pragma once

#include <QMetaType>

// The four answers to a name conflict at a transfer's destination.
enum class ConflictResolution {
    replace, // the existing item goes to the Trash, the new one takes its name
    keepBoth, // the new item gets a free numbered name
    skip, // the item is left where it is and counts as done
    cancel, // the whole job stops
};

Q_DECLARE_METATYPE(ConflictResolution)
