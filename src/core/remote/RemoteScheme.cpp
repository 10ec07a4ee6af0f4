/*
 * Answers from the scheme alone whether a URL is remote, which title it is shown under and which
 * port it has by default.
 */
#include "core/remote/RemoteScheme.h"

#include <QCoreApplication>

const QSet<QString>& RemoteScheme::all()
{
    // Never destroyed: listings on worker threads may still ask while the program exits.
    static const QSet<QString>* schemes = new QSet<QString> { QStringLiteral("sftp"), QStringLiteral("ftp"),
        QStringLiteral("ftpes"), QStringLiteral("ftps"), QStringLiteral("dav"), QStringLiteral("davs"), QStringLiteral("s3") };
    return *schemes;
}

bool RemoteScheme::isRemote(const QUrl& url)
{
    // A URL without a scheme, such as a bare path, gives an empty string, which is not in the set.
    return all().contains(url.scheme());
}

QString RemoteScheme::title(const QString& scheme)
{
    if (scheme == QLatin1String("sftp"))
        return QStringLiteral("SFTP");
    if (scheme == QLatin1String("ftp"))
        return QStringLiteral("FTP");
    if (scheme == QLatin1String("ftpes"))
        return QCoreApplication::translate("RemoteScheme", "FTP con TLS");
    if (scheme == QLatin1String("ftps"))
        return QStringLiteral("FTPS");
    if (scheme == QLatin1String("dav") || scheme == QLatin1String("davs"))
        return QStringLiteral("WebDAV");
    if (scheme == QLatin1String("s3"))
        return QStringLiteral("S3");
    return scheme.toUpper();
}

int RemoteScheme::defaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("sftp"))
        return 22;
    // ftpes begins as plain FTP on the usual port and then switches to TLS; ftps speaks TLS from
    // the start, on a port of its own.
    if (scheme == QLatin1String("ftp") || scheme == QLatin1String("ftpes"))
        return 21;
    if (scheme == QLatin1String("ftps"))
        return 990;
    if (scheme == QLatin1String("dav"))
        return 80;
    // davs and s3 end here, but so does an unknown scheme: the result does not tell them apart.
    return 443;
}
