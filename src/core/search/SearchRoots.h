#pragma once

#include <QByteArrayList>
#include <QUrl>

// Where a search of "the whole computer" looks: the home folder, then every mounted
// local volume the user sees (the rule of the volume list), then every other disk mounted
// outside hidden folders; the walk goes into the disks mounted inside these and meets each
// folder once. Network and FUSE mounts are left out: walking a server through its mount
// would take minutes and load the server.
namespace SearchRoots
{
QByteArrayList wholeComputer();

// Whether `url` lies at or under `folder`: same scheme, user, host and port, and the
// folder's path is a whole-component prefix of the URL's ("/media/Data" does not hold
// "/media/Data2/x").
bool isInside(const QUrl& url, const QUrl& folder);
} // namespace SearchRoots
