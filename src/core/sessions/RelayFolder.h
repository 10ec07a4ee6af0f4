#pragma once

#include "platform/OwnTemporary.h"

#include <QString>

// The private folder (0700) one item relayed between two servers passes through, in the
// folder "relay" of our cache: never in the shared temporary folder, where anyone could
// have made or taken the name. It is written down in the journal as a temporary while it
// stands, so a run killed in the middle leaves it for the next sweep, which removes it once
// it has proven it is still the folder made, and only then.
// It goes with the object, if it is still the folder made (OwnTemporary).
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

private:
    QString m_path;
    OwnTemporary m_folder;
};
