/*
 * Makes a randomly tagged folder under the cache's "relay" folder and ties its lifetime to the
 * object through m_folder.
 */
#include "RelayFolder.h"

#include "core/base/AppError.h"
#include "platform/AppPaths.h"
#include "platform/FileOps.h"

#include <QCoreApplication>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("RelayFolder", text);
}
} // namespace

QString RelayFolder::root()
{
    return AppPaths::cacheSubdir(QStringLiteral("relay"));
}

RelayFolder::RelayFolder()
    : m_path(root() + QLatin1Char('/') + QString::fromLatin1(FileOps::randomTag()))
    , m_folder(FileOps::pathBytes(m_path))
{
    if (const int error = m_folder.makeFolder(0700)) {
        // A throwing constructor still destroys the finished member m_folder, so it must let go of
        // the path before the throw.
        m_folder.release(); // nothing of ours stands there
        throw AppError(tr("Impossibile creare la cartella temporanea «%1»: %2").arg(m_path, FileOps::errorText(error)));
    }
}

RelayFolder::~RelayFolder() = default;
