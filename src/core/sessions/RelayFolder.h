#pragma once

#include "platform/ClaimJournal.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// The private folder (0700) one item relayed between two servers passes through, in the
// folder "relay" of our cache: never in the shared temporary folder, where anyone could
// have made or taken the name. It is written down in the journal as a temporary while it
// stands, so a run killed in the middle leaves it for the next sweep, which removes it once
// it has proven it is still the folder made, and only then.
// It goes with the object, if it is still the folder made: what it holds is removed
// through the folder opened and checked, and the folder itself only when its name still
// leads to it. Whatever stays keeps its record for a later sweep.
class RelayFolder final
{
public:
    // Throws AppError when the folder can't be made.
    RelayFolder();
    ~RelayFolder();
    RelayFolder(const RelayFolder&) = delete;
    RelayFolder& operator=(const RelayFolder&) = delete;

    const QString& path() const { return m_path; }

    // The folder that holds the relay folders.
    static QString root();

    // For tests: called with the folder's path when its removal has checked the folder
    // opened, before anything in it goes (none: nothing).
    static void setHook(void (*hook)(const QByteArray& path));

private:
    QString m_path;
    ClaimJournal::Record m_record;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_made = false;
};
