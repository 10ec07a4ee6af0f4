#pragma once

#include "core/remote/CurlSession.h"
#include "core/remote/ListingBuffer.h"
#include "core/remote/RemoteClient.h"
#include "core/remote/RemoteConfig.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QSet>

#include <chrono>
#include <optional>
#include <utility>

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
    QString download(const QString& remotePath, bool isDirectory, const QString& localPath, const QString& title,
        const ProgressHandler& progress, qint64 knownSize = 0) override;
    QString upload(const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress,
        WriteMode mode) override;
    void cancel() noexcept override;
    void close() noexcept override;
    bool isAlive() noexcept override { return true; }

    // Reads an MLSD or LIST reply as it arrives: each complete line becomes an entry at
    // once, kept compactly, so memory holds the entries and one unfinished line, never the
    // whole reply.
    // Entries with names a server must not give (see RemotePaths::isAcceptableName) are
    // dropped, and so is an MLSD line without facts.
    class ListingReader final
    {
    public:
        enum class Format { mlsd, list };
        // `folder` names the listed folder in messages.
        ListingReader(Format format, QString folder);
        // Throws RemoteError once the reply holds more than RemoteLimits::maxListingEntries lines.
        void feed(const char* data, size_t size);
        // Reads the last line when the reply does not end with a line break. LIST: throws
        // RemoteError "Formato dell'elenco non riconosciuto." when the reply has lines but
        // none of them is a listing line (or a "total" header).
        void finish();
        // The entries in the order they came.
        QList<RemoteEntry> take() { return m_entries.take(false); }
        // The entries as sorted() orders them.
        QList<RemoteEntry> takeSorted() { return m_entries.take(true); }
        // True when some line held more than blanks.
        bool hasText() const { return m_hasText; }

    private:
        void line(QByteArrayView bytes);
        void listLine(const QString& line);

        Format m_format;
        QByteArray m_partial; // the line not yet ended
        ListingBuffer m_entries; // counts every line against the entry limit
        int m_matched = 0; // LIST lines understood
        int m_unknown = 0; // LIST lines not understood
        bool m_hasText = false;
    };

    // Listing parsers over a whole reply (see ListingReader).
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
    // Raw commands that change the server, in one request; `deadline` bounds it.
    void command(const QStringList& commands, std::optional<std::chrono::milliseconds> deadline = {});
    // Runs the listing command `method` (none: LIST) on the folder URL `url` into `reader`.
    void listInto(const QString& url, const std::optional<QString>& method, ListingReader& reader);
    // `listed`: the size the folder's listing gave (0: none), the witness when the server
    // announces none as the transfer opens.
    QString downloadFile(const QString& remotePath, const QString& localPath, const QString& title,
        const ProgressHandler& progress, qint64 listed);
    QString uploadFile(const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress,
        WriteMode mode);
    // Where replacing `path` writes: the target of a symbolic link, else the path itself.
    QString writeTarget(const QString& path);
    // Makes the new folder `path` for an upload, or the next free name when it is taken.
    QString newFolder(const QString& path);

    CurlSession m_session;
    RemoteConfig m_config;
    std::optional<QString> m_entry;
};
