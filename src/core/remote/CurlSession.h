#pragma once

#include "core/remote/RemoteError.h"
#include "core/remote/TransferProgress.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

typedef void CURL;

// One libcurl request. Every field not set keeps the default shown.
struct CurlRequest {
    QString url;
    std::optional<QString> method; // CUSTOMREQUEST: the HTTP method, or the FTP listing command ("MLSD")
    QStringList headers; // "Name: value" lines; "Name:" removes a header libcurl would send
    std::optional<QString> username;
    std::optional<QString> password;
    bool httpAuthAny = false; // let libcurl pick any HTTP authentication the server offers
    QString uploadFile; // local file to upload (wins over uploadData); empty: none
    std::optional<QByteArray> uploadData; // in-memory body to upload
    int downloadTo = -1; // open local file that receives the body (not closed here); -1: body kept in memory
    // Receives the body piece by piece as it arrives, instead of memory (a reply read as a
    // stream). What it throws ends the transfer and is thrown again by run(). The pieces
    // still count against maxBodyBytes.
    std::function<void(const char* data, size_t size)> receive;
    // FTP: the download reads until the data connection ends, whatever size the server
    // announced, so a file that grew is fetched whole; the caller compares what arrived
    // with CurlResult::announcedSize.
    bool ignoreAnnouncedSize = false;
    // FTP: a server path whose size is asked ("SIZE") before the transfer, a refusal
    // ignored; its answer is CurlResult::announcedSize unless the reply that opens the
    // transfer names one.
    QString askSize;
    QStringList quote; // raw FTP commands sent after login
    bool noBody = false;
    int ftpTLS = 0; // CURLOPT_USE_SSL when 1 or more (3 = CURLUSESSL_ALL)
    bool allowInvalidCertificate = false; // skip CA and host name checks, and require `pinnedKey`
    QString pinnedKey; // "sha256//base64" public-key pin (see RemoteConfig::pinnedKey)
    bool ftpSkipPasvIP = true;
    bool http1Only = false; // HTTP/1.1 even where HTTP/2 could be negotiated (WebDAV)
    // Not empty: the request changes something on the server, and this names it ("MOVE",
    // "DELE", "COPY"…) for RemoteClient::sending(). Such a request goes out once: libcurl
    // sends a request again by itself on a new connection when a reused one died before
    // any answer, which for a MOVE or a DELETE would do the work twice; it is stopped
    // instead, and run() throws CurlAnswerLost for every answer lost on the way.
    QString change;
    // The longest the whole request may take; none: no limit but the stall time. For the
    // clean-up after a cancel, which must not hold the job when the server stopped answering.
    std::optional<std::chrono::milliseconds> deadline;
};

struct CurlResult {
    int status = 0; // HTTP status, or the last FTP reply code
    QByteArray body; // empty when downloadTo was given
    QHash<QString, QString> headers; // by lower-cased name; a later line replaces an earlier one
    std::optional<QString> entryPath; // FTP: the folder the server put the user in at login
    // FTP: the size the server's reply that opened the data connection (150 or 125)
    // announced, "(N bytes)", else its answer to CurlRequest::askSize; none when it named
    // none.
    std::optional<qint64> announcedSize;
    // HTTP: the largest size a Content-Length header of the final reply named, also when
    // the reply came chunked (libcurl then ignores it) or named several; none when none did.
    std::optional<qint64> contentLength;
    long httpAuthAvailable = 0; // CURLAUTH_* bits the server offered in its last challenge (0: none)
};

// A libcurl failure: `code` is libcurl's result code (-1 for a closed session).
class CurlFailure : public RemoteError
{
public:
    CurlFailure(int code, QString message)
        : RemoteError(std::move(message))
        , m_code(code)
    {
    }
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// The server's certificate could not be verified and the user has not (or no longer)
// trusted its key. `fingerprint` is the presented key's pin ("sha256//base64"), which the
// connect flow stores as RemoteConfig::pinnedKey once the user trusts it; what it shows
// the user is `shownFingerprint`, the certificate's SHA-256 fingerprint as OpenSSL and
// browsers print it ("AB:CD:…"). Nothing but the TLS handshake happened: no credentials
// were sent.
class UntrustedCertificate : public CurlFailure
{
public:
    UntrustedCertificate(int code, QString message, QString fingerprint, QString shownFingerprint, bool changed)
        : CurlFailure(code, std::move(message))
        , m_fingerprint(std::move(fingerprint))
        , m_shownFingerprint(std::move(shownFingerprint))
        , m_changed(changed)
    {
    }
    const QString& fingerprint() const noexcept { return m_fingerprint; }
    const QString& shownFingerprint() const noexcept { return m_shownFingerprint; }
    // True when a pin was stored and the server now presents another key.
    bool changed() const noexcept { return m_changed; }

private:
    QString m_fingerprint;
    QString m_shownFingerprint;
    bool m_changed;
};

class CurlCancelled : public RemoteCancelError
{
};

// A request that changes the server (CurlRequest::change) went out, and the connection
// died before its answer came: whether the server carried it out is not known until
// someone looks at what it holds now.
class CurlAnswerLost : public CurlFailure
{
public:
    explicit CurlAnswerLost(int code);
};

// One reusable libcurl easy handle per FTP, WebDAV or S3 client. run() performs one
// request synchronously on the calling thread; cancel() may come from any thread and stays
// in force (every later run throws CurlCancelled) until resetCancel().
class CurlSession final
{
public:
    CurlSession();
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // Throws CurlFailure (-1 "Connessione chiusa." once closed), UntrustedCertificate,
    // CurlCancelled, or the local file system's error as a RemoteError. A reply with an
    // HTTP error status is returned, not thrown.
    CurlResult run(const CurlRequest& request, const ByteProgress& progress = {});

    void cancel() noexcept;
    void resetCancel() noexcept;
    bool isCancelled() const noexcept;
    // What is left of cleanupTime since the first cancel (at least a millisecond): the
    // clean-up after it gets no more, however long the call took to see the cancel.
    std::chrono::milliseconds cleanupLeft() const noexcept;
    void close() noexcept;

    // The size an FTP reply line announces, "(N bytes)"; none when it names none.
    static std::optional<qint64> announcedBytes(const QString& line);

    // The Italian text for a libcurl result code.
    static CurlFailure translate(int code, long status);

    // Opens and closes a TCP connection to the server, as a request would first: throws
    // the CurlFailure a request would (no such host, nothing answering, no answer in
    // connectTimeout). A server reached through a proxy (libcurl's proxy variables in the
    // environment) is not tried: the proxy answers for it. Blocks: background threads.
    static void reach(const QString& host, int port);
    static constexpr std::chrono::seconds connectTimeout { 20 };

    // How long the clean-up after a cancel (removing a temporary file of ours) may take.
    static constexpr std::chrono::milliseconds cleanupTime { 1000 };

    // Replies kept in memory (listings, XML) are capped at this size; a larger one fails.
    static constexpr qint64 maxBodyBytes = 64 * 1024 * 1024;

    // A request that moves fewer than stallBytesPerSecond bytes a second, up and down
    // together, for stallTime() (60 s) is taken for a server that stopped answering and
    // fails with "Il server non risponde (tempo scaduto).": a server that trickles a few
    // bytes a second would otherwise hold a transfer until the user stops it. Well below
    // any speed limit a user sets, even shared by many transfers.
    static constexpr long stallBytesPerSecond = 16;
    static std::chrono::seconds stallTime();
    // Tests shorten the time; 0 or less restores the minute.
    static void setStallTime(std::chrono::seconds time);

private:
    CURL* m_handle = nullptr;
    mutable QMutex m_lock; // guards m_cancelRequested and m_cancelledAt only
    bool m_cancelRequested = false;
    std::optional<std::chrono::steady_clock::time_point> m_cancelledAt;
};

namespace CurlURL
{
// Percent-encodes a server path for a URL, piece by piece between "/" (empty pieces kept):
// ASCII letters, digits, "-._~" and ":" stay; every other byte becomes %XX.
// Throws RemoteError when the path holds CR, LF or NUL, which no request may carry.
QString encode(const QString& path);
} // namespace CurlURL

// Throws RemoteError when a path or name holds CR, LF or NUL: such a text would split or cut
// an FTP command or a URL, so no request is ever built from it.
void checkNoControlCharacters(const QString& text);
