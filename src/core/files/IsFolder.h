#pragma once

#include <QUrl>

// True when a local file URL names a folder. A symbolic link to a folder counts, as it
// does everywhere in the file views; on Linux there are no packages, so every folder is
// one. False for anything else, for a path that can't be read and for every URL that is
// not a local file (a remote URL has nothing to read here).
bool isFolder(const QUrl& url);
