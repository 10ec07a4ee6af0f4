#pragma once

#include "core/remote/CurlSession.h"
#include "core/remote/RemoteClient.h"
#include "core/remote/RemoteConfig.h"

#include <QDateTime>

#include <optional>

// The client of the schemes "ftp", "ftpes" (explicit TLS for control and data) and
// "ftps" (implicit TLS), over one CurlSession. The folder the server puts the user in at
// login is presented as "/": URL requests use paths relative to it (as libcurl resolves
// them), raw commands (MKD, RNFR/RNTO, DELE, RMD) the absolute server path.
class FTPClient final : public RemoteClient
{
public:
    explicit FTPClient(RemoteConfig config);

    QString realpath(const QString& path) override;
    QList<RemoteEntry> list(const QString& folder) override;
    RemoteAttributes info(const QString& path, bool follow) override;
    void makeDirectory(const QString& path) override;
    void rename(const QString& from, const QString& to) override;
    void remove(const QString& path, bool isDirectory) override;
    void download(const QString& remotePath, bool isDirectory, const QString& localPath, const QString& title,
        const ProgressHandler& progress) override;
    void upload(
        const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress) override;
    void cancel() noexcept override;
    void close() noexcept override;
    bool isAlive() noexcept override { return true; }

    // Listing parsers. Entries with names a server must not give (see
    // RemotePaths::isAcceptableName) are dropped.
    static QList<RemoteEntry> parseMLSD(const QString& text);
    // Throws RemoteError "Formato dell'elenco non riconosciuto." when the text has lines
    // but none of them is a listing line (or a "total" header).
    static QList<RemoteEntry> parseLIST(const QString& text);
    // Folders first, then names in the file manager's order; stable.
    static QList<RemoteEntry> sorted(QList<RemoteEntry> entries);
    static std::optional<QDateTime> parseMLSDDate(const QString& value);
    // `now` is a parameter so that the year rule can be tested.
    static std::optional<QDateTime> parseUnixDate(
        const QString& month, const QString& day, const QString& yearOrTime, const QDateTime& now = QDateTime::currentDateTime());

    // The password of an anonymous login: the setting `ftpAnonymousPassword`, "quolen@" when unset.
    static QString anonymousPassword();

private:
    QString base() const;
    static QString relative(const QString& path);
    QString url(const QString& path, bool directory) const;
    CurlRequest request(const QString& url, const std::optional<QString>& method = std::nullopt) const;
    QString entryPath();
    QString absolute(const QString& path);
    void command(const QStringList& commands);
    void downloadFile(const QString& remotePath, const QString& localPath, const QString& title, const ProgressHandler& progress);
    void uploadFile(const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress);

    CurlSession m_session;
    RemoteConfig m_config;
    std::optional<QString> m_entry;
};
