#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

// The seven URL schemes that mean "remote": sftp, ftp, ftpes, ftps, dav, davs, s3.
// Membership of a URL's scheme in all() is the program's one test of whether a URL is
// remote; it is exact and case-sensitive ("SFTP" is not remote).
namespace RemoteScheme
{
const QSet<QString>& all();
bool isRemote(const QUrl& url);
// Display title ("FTP con TLS" for ftpes); any other scheme upper-cased.
QString title(const QString& scheme);
// 22, 21, 21, 990, 80, 443, 443; any other scheme 443.
int defaultPort(const QString& scheme);
} // namespace RemoteScheme
