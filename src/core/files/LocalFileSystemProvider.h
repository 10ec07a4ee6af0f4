#pragma once

#include "FileSystemProvider.h"

#include <QSet>
#include <QString>

// The provider of local folders, over POSIX calls. Stateless: any instance serves any
// thread.
class LocalFileSystemProvider final : public FileSystemProvider
{
public:
    QList<FileItem> list(const QUrl& folder, bool showHidden) const override;
    bool exists(const QUrl& url) const override;
    void createDirectory(const QUrl& url) const override;
    void rename(const QUrl& from, const QUrl& to) const override;
    void trash(const QUrl& url) const override;

    // Hidden: the name begins with a dot, or the folder's ".hidden" file lists it.
    static QSet<QString> hiddenNames(const QString& folderPath);
    static QSet<QString> hiddenNames(const QByteArray& folderPath); // the folder's bytes
};
