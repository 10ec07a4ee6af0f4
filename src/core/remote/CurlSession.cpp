#include "core/remote/CurlSession.h"

#include "core/remote/CurlContext.h"
#include "core/remote/CurlShim.h"
#include "core/remote/RemoteActivity.h"
#include "core/remote/RemoteClient.h"
#include "core/remote/TcpConnect.h"
#include "core/transfers/TransferThrottle.h"
#include "platform/FileOps.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("CurlSession", text);
}

// Sleeps what the program-wide speed limit asks for `bytes`, in slices of at most 0.1 s.
// False when the transfer was cancelled while waiting.
bool throttle(CurlContext* ctx, qint64 bytes)
{
    const qint64 kbps = UserDefaults::shared().intValue(QStringLiteral("transferMaxKBps"), 0);
    if (kbps <= 0 || bytes <= 0)
        return true;
    double remaining = TransferThrottle::shared().delay(bytes, kbps);
    while (remaining > 0) {
        if (ctx->cancelled())
            return false;
        const double slice = std::min(0.1, remaining);
        std::this_thread::sleep_for(std::chrono::duration<double>(slice));
        remaining -= slice;
    }
    return true;
}

QString fileError(const QString& what, int error)
{
    return what + FileOps::errorText(error);
}

struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    // A command may name a server path: a name that is not UTF-8 goes with its own bytes
    // (FileOps::pathText() holds them); any other text as UTF-8.
    bool append(const QString& line)
    {
        curl_slist* next = curl_slist_append(list, FileOps::pathBytes(line).constData());
        if (!next)
            return false;
        list = next;
        return true;
    }
};

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// "sha256//" + base64 of the SHA-256 of the certificate's DER SubjectPublicKeyInfo: the
// form CURLOPT_PINNEDPUBLICKEY takes.
QString pinOfPem(const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return {};
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert)
        return {};
    QString pin;
    unsigned char* der = nullptr;
    const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    if (len > 0 && der) {
        const QByteArray digest
            = QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(der), len), QCryptographicHash::Sha256);
        pin = QStringLiteral("sha256//") + QString::fromLatin1(digest.toBase64());
        OPENSSL_free(der);
    }
    X509_free(cert);
    return pin;
}

// The certificate's SHA-256 fingerprint as OpenSSL and browsers show it: colon-separated
// upper-case hex of the digest of its DER form, which the PEM text holds in Base64.
QString fingerprintOfPem(const QByteArray& pem)
{
    const QByteArray begin("-----BEGIN CERTIFICATE-----");
    const QByteArray end("-----END CERTIFICATE-----");
    const qsizetype from = pem.indexOf(begin);
    const qsizetype to = pem.indexOf(end);
    if (from < 0 || to < from)
        return {};
    const QByteArray der = QByteArray::fromBase64(pem.mid(from + begin.size(), to - from - begin.size()));
    if (der.isEmpty())
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper());
}

// The presented certificate (PEM) of the server, the first of its chain.
QByteArray presentedCertificate(CURL* handle)
{
    struct curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1)
        return {};
    for (curl_slist* item = info->certinfo[0]; item; item = item->next) {
        const QByteArray line(item->data);
        if (line.startsWith("Cert:"))
            return line.mid(5);
    }
    return {};
}

// A pin no key can have: with an unverified certificate and no pin yet, the handshake must
// fail before any credentials are sent.
const char* kNoPin = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
} // namespace

FileSink::~FileSink()
{
    stop();
}

int FileSink::writeAll(int fd, const char* data, size_t size)
{
    size_t written = 0;
    while (written < size) {
        const ssize_t w = ::write(fd, data + written, size - written);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        written += size_t(w);
    }
    return 0;
}

bool FileSink::append(const char* data, size_t size)
{
    while (size > 0) {
        if (!m_current) {
            if (error() != 0)
                return false;
            m_current.reset(new char[blockSize]);
            m_used = 0;
        }
        const size_t n = std::min(size, blockSize - m_used);
        memcpy(m_current.get() + m_used, data, n);
        m_used += n;
        data += n;
        size -= n;
        if (m_used == blockSize && !handOver())
            return false;
    }
    return true;
}

bool FileSink::handOver()
{
    std::unique_lock lock(m_lock);
    if (!m_thread.joinable() && !m_stop) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the block is written here, as it would be without one.
            m_stop = true;
        }
    }
    if (m_stop) {
        lock.unlock();
        const int failure = writeAll(m_fd, m_current.get(), m_used);
        m_used = 0;
        lock.lock();
        if (failure != 0 && m_error == 0)
            m_error = failure;
        return m_error == 0;
    }
    m_full.push_back(std::move(m_current));
    m_used = 0;
    ++m_blocks;
    m_work.notify_one();
    // A free block, or room to make one; else wait for the thread to free one.
    m_room.wait(lock, [this] { return m_error != 0 || !m_free.empty() || m_blocks < maxBlocks; });
    if (m_error != 0)
        return false;
    if (!m_free.empty()) {
        m_current = std::move(m_free.back());
        m_free.pop_back();
        --m_blocks;
    }
    return true;
}

void FileSink::run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || !m_full.empty(); });
        if (m_full.empty() || m_error != 0)
            return;
        Block block = std::move(m_full.front());
        m_full.pop_front();
        m_writing = true;
        lock.unlock();
        const int failure = writeAll(m_fd, block.get(), blockSize);
        lock.lock();
        m_writing = false;
        if (failure != 0)
            m_error = failure;
        m_free.push_back(std::move(block));
        m_room.notify_one();
        if (m_error != 0)
            return;
    }
}

int FileSink::error()
{
    std::lock_guard lock(m_lock);
    return m_error;
}

void FileSink::stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        m_full.clear();
    }
    m_work.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

bool FileSink::finish()
{
    if (m_fd < 0)
        return true;
    {
        // The blocks handed over go first, in order; then the piece still gathering.
        std::unique_lock lock(m_lock);
        m_work.notify_one();
        m_room.wait(lock, [this] { return m_error != 0 || (m_full.empty() && !m_writing); });
    }
    stop();
    if (error() == 0 && m_used > 0) {
        const int failure = writeAll(m_fd, m_current.get(), m_used);
        m_used = 0;
        std::lock_guard lock(m_lock);
        if (failure != 0)
            m_error = failure;
    }
    return error() == 0;
}

bool CurlContext::checkSink()
{
    const int error = sink.error();
    if (error == 0)
        return true;
    if (!failed)
        failed = fileError(tr("Impossibile salvare il file sul disco: "), error);
    return false;
}

namespace
{
// A file download's progress, told as each piece of its body is taken for the file:
// libcurl's own progress calls come only between reads, and while the speed limit holds
// the write back, data keeps waiting, so libcurl reads on and would tell nothing until
// the end.
// False when the report threw (kept to be thrown after libcurl returns).
bool reportBody(CurlContext* ctx, size_t n)
{
    ctx->bodyBytes += qint64(n);
    if (!ctx->progress || !*ctx->progress)
        return true;
    curl_off_t length = -1;
    qint64 total = 0;
    if (ctx->handle && curl_easy_getinfo(ctx->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
        total = qint64(length);
    else
        total = ctx->announcedSize.value_or(ctx->sizeReply.value_or(0));
    try {
        (*ctx->progress)(ctx->bodyBytes, total);
    } catch (...) {
        ctx->thrown = std::current_exception();
        return false;
    }
    return true;
}
} // namespace

extern "C" size_t brivel_curl_write(char* buffer, size_t size, size_t count, void* context)
{
    auto* ctx = static_cast<CurlContext*>(context);
    if (!buffer || !ctx)
        return 0;
    RemoteActivity::note(); // the server is answering
    const size_t n = size * count;
    if (!throttle(ctx, qint64(n)))
        return 0;
    if (!ctx->streamed) {
        // An HTTP error reply carries its own document (an S3 error, a server's page): it is
        // kept in memory for the message, and only a successful body is streamed or goes
        // to the file.
        long status = 0;
        if (ctx->handle)
            curl_easy_getinfo(ctx->handle, CURLINFO_RESPONSE_CODE, &status);
        ctx->streamed = status < 300 && ctx->request && (ctx->request->receive || ctx->outFile >= 0);
    }
    if (ctx->outFile >= 0 && *ctx->streamed) {
        if (!ctx->sink.isOpen())
            ctx->sink.open(ctx->outFile);
        bool taken = false;
        try {
            taken = ctx->sink.append(buffer, n);
        } catch (const std::bad_alloc&) {
            ctx->failed = tr("Memoria esaurita.");
        }
        if (!taken) {
            ctx->checkSink();
            return 0;
        }
        return reportBody(ctx, n) ? n : 0;
    }
    const bool streaming = *ctx->streamed;
    const qint64 kept = streaming ? ctx->received : ctx->memory.size();
    if (kept + qint64(n) > CurlSession::maxBodyBytes) {
        ctx->failed = tr("La risposta del server è troppo grande (oltre 64 MB).");
        return 0;
    }
    if (streaming) {
        // Nothing may be thrown through libcurl: the failure is kept and thrown after it.
        try {
            ctx->request->receive(buffer, n);
        } catch (...) {
            ctx->thrown = std::current_exception();
            return 0;
        }
        ctx->received += qint64(n);
        return n;
    }
    ctx->memory.append(buffer, qsizetype(n));
    return n;
}

extern "C" size_t brivel_curl_header(char* buffer, size_t size, size_t count, void* context)
{
    auto* ctx = static_cast<CurlContext*>(context);
    if (!buffer || !ctx)
        return 0;
    const size_t n = size * count;
    ctx->answered = true;
    const QString line = QString::fromUtf8(buffer, qsizetype(n));
    if (line.startsWith(QLatin1String("150 ")) || line.startsWith(QLatin1String("125 ")))
        ctx->announcedSize = CurlSession::announcedBytes(line);
    else if (line.startsWith(QLatin1String("213 ")) && ctx->request && !ctx->request->askSize.isEmpty()) {
        bool ok = false;
        const qint64 size = QStringView(line).sliced(4).trimmed().toLongLong(&ok);
        if (ok && size >= 0)
            ctx->sizeReply = size;
    }
    // Each reply (an authentication challenge, a redirect, "100 Continue", then the
    // answer) starts with its status line: only the last reply's sizes count.
    if (line.startsWith(QLatin1String("HTTP/")))
        ctx->contentLength.reset();
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return n;
    QString name = line.left(colon);
    while (!name.isEmpty() && (name.front() == QLatin1Char(' ') || name.front() == QLatin1Char('\t')))
        name.remove(0, 1);
    while (!name.isEmpty() && (name.back() == QLatin1Char(' ') || name.back() == QLatin1Char('\t')))
        name.chop(1);
    // Header names and values are small; a server that streams one endless header cannot
    // grow memory beyond a few entries.
    if (ctx->headers.size() < 1000 || ctx->headers.contains(name.toLower()))
        ctx->headers.insert(name.toLower(), line.mid(colon + 1).trimmed());
    // Every size a reply announces is a witness of the body's length, whichever one libcurl
    // went by: two headers, or one of several values, are held to the largest.
    if (name.compare(QLatin1String("content-length"), Qt::CaseInsensitive) == 0) {
        for (const QString& value : line.mid(colon + 1).split(QLatin1Char(','))) {
            bool ok = false;
            const qint64 size = value.trimmed().toLongLong(&ok);
            if (ok && size >= 0)
                ctx->contentLength = std::max(ctx->contentLength.value_or(0), size);
        }
    }
    return n;
}

extern "C" int brivel_curl_progress(
    void* context, curl_off_t downloadTotal, curl_off_t downloadDone, curl_off_t uploadTotal, curl_off_t uploadDone)
{
    auto* ctx = static_cast<CurlContext*>(context);
    if (!ctx)
        return 0;
    if (ctx->cancelled())
        return 1;
    // A file's body tells its progress as it is written (reportBody).
    const bool toFile = ctx->outFile >= 0 && ctx->streamed.value_or(false);
    if (ctx->progress && *ctx->progress && !toFile) {
        if (downloadTotal > 0 || downloadDone > 0)
            (*ctx->progress)(downloadDone, downloadTotal);
        else
            (*ctx->progress)(uploadDone, uploadTotal);
    }
    return 0;
}

extern "C" size_t brivel_curl_read(char* buffer, size_t size, size_t count, void* context)
{
    auto* ctx = static_cast<CurlContext*>(context);
    if (!buffer || !ctx)
        return CURL_READFUNC_ABORT;
    const size_t max = size * count;
    if (ctx->inData) {
        const qint64 left = std::max<qint64>(0, ctx->inData->size() - ctx->inOffset);
        const qint64 n = std::min<qint64>(qint64(max), left);
        if (n > 0) {
            memcpy(buffer, ctx->inData->constData() + ctx->inOffset, size_t(n));
            ctx->inOffset += n;
        }
        return size_t(n);
    }
    if (ctx->inFile < 0)
        return 0;
    const size_t want = std::min<size_t>(max, 262144);
    ssize_t got;
    do {
        got = ::read(ctx->inFile, buffer, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        ctx->failed = fileError(tr("Impossibile leggere il file da caricare: "), errno);
        return CURL_READFUNC_ABORT;
    }
    if (got == 0)
        return 0;
    if (!throttle(ctx, got))
        return CURL_READFUNC_ABORT;
    return size_t(got);
}

extern "C" int brivel_curl_seek(void* context, curl_off_t offset, int origin)
{
    auto* ctx = static_cast<CurlContext*>(context);
    if (!ctx || origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    // A position before the start or beyond the data cannot be reached: the upload fails
    // rather than sending a wrong body.
    if (ctx->inData) {
        if (offset < 0 || offset > ctx->inData->size())
            return CURL_SEEKFUNC_FAIL;
        ctx->inOffset = offset;
        return CURL_SEEKFUNC_OK;
    }
    if (ctx->inFile >= 0) {
        if (offset < 0 || offset > ctx->inFileSize)
            return CURL_SEEKFUNC_FAIL;
        return ::lseek(ctx->inFile, off_t(offset), SEEK_SET) == off_t(offset) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    }
    return CURL_SEEKFUNC_CANTSEEK;
}

extern "C" int brivel_curl_prereq(void* context, char*, char*, int, int)
{
    auto* ctx = static_cast<CurlContext*>(context);
    if (!ctx || !ctx->request)
        return CURL_PREREQFUNC_OK;
    // Called right before the request goes out, on a connection made or reused for it.
    // Called again when libcurl would send it once more: after an answer that asks for it
    // (an authentication challenge) that is fine; after none, the first may have been
    // carried out already.
    if (ctx->sendings > 0 && !ctx->answered) {
        ctx->resendStopped = true;
        return CURL_PREREQFUNC_ABORT;
    }
    if (ctx->sendings++ == 0) {
        try {
            RemoteClient::sending(ctx->request->change);
        } catch (...) {
        }
    }
    ctx->answered = false;
    return CURL_PREREQFUNC_OK;
}

CurlAnswerLost::CurlAnswerLost(int code)
    : CurlFailure(code,
        // A server that stopped answering says so; a connection that died, that it died
        // before the answer came.
        code == CURLE_OPERATION_TIMEDOUT ? CurlSession::translate(code, 0).message()
                                         : tr("La connessione con il server si è interrotta prima della sua risposta."))
{
}

CurlSession::CurlSession()
    : m_handle(curl_easy_init())
{
}

CurlSession::~CurlSession()
{
    close();
}

void CurlSession::cancel() noexcept
{
    QMutexLocker locker(&m_lock);
    m_cancelRequested = true;
    if (!m_cancelledAt)
        m_cancelledAt = std::chrono::steady_clock::now();
}

std::chrono::milliseconds CurlSession::cleanupLeft() const noexcept
{
    QMutexLocker locker(&m_lock);
    const auto since = m_cancelledAt ? std::chrono::steady_clock::now() - *m_cancelledAt : std::chrono::nanoseconds(0);
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(cleanupTime - since), std::chrono::milliseconds(1));
}

void CurlSession::resetCancel() noexcept
{
    QMutexLocker locker(&m_lock);
    m_cancelRequested = false;
}

bool CurlSession::isCancelled() const noexcept
{
    QMutexLocker locker(&m_lock);
    return m_cancelRequested;
}

void CurlSession::close() noexcept
{
    if (m_handle) {
        curl_easy_cleanup(m_handle);
        m_handle = nullptr;
    }
}

void CurlSession::reach(const QString& host, int port)
{
    for (const char* proxy : { "http_proxy", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY" }) {
        if (!qEnvironmentVariableIsEmpty(proxy))
            return;
    }
    const TcpConnect::Outcome opened = TcpConnect::open(host, port, int(std::chrono::milliseconds(connectTimeout).count()));
    if (opened.socket >= 0) {
        ::close(opened.socket);
        return;
    }
    if (opened.resolveError)
        throw translate(CURLE_COULDNT_RESOLVE_HOST, 0);
    throw translate(opened.timedOut ? CURLE_OPERATION_TIMEDOUT : CURLE_COULDNT_CONNECT, 0);
}

CurlFailure CurlSession::translate(int code, long)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return CurlFailure(code, tr("Server non trovato: controlla l'indirizzo."));
    case CURLE_COULDNT_CONNECT:
        return CurlFailure(code, tr("Impossibile connettersi al server (spento, porta sbagliata o bloccata)."));
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return CurlFailure(code, tr("Il file o la cartella non esiste sul server."));
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_WEIRD_PASV_REPLY:
        return CurlFailure(code,
            tr("Impossibile aprire la connessione dati con il server (modalità passiva o "
               "firewall)."));
    case CURLE_LOGIN_DENIED:
        return CurlFailure(code, tr("Accesso negato: utente o password non validi."));
    case CURLE_FTP_COULDNT_RETR_FILE:
        return CurlFailure(code, tr("Il server ha rifiutato di inviare il file."));
    case CURLE_QUOTE_ERROR:
        return CurlFailure(code,
            tr("Il server ha rifiutato il comando (permessi insufficienti o elemento già "
               "esistente)."));
    case CURLE_WRITE_ERROR:
        return CurlFailure(code, tr("Impossibile salvare il file sul disco."));
    case CURLE_UPLOAD_FAILED:
        return CurlFailure(code, tr("Il server ha rifiutato il caricamento del file."));
    case CURLE_OPERATION_TIMEDOUT:
        return CurlFailure(code, tr("Il server non risponde (tempo scaduto)."));
    case 35: // TLS handshake
    case 51: // peer certificate (older libcurl)
    case 58: // local certificate
    case 60: // peer verification
    case 64: // required TLS level refused
    case 77: // CA file
    case 83: // issuer check
        return CurlFailure(code,
            tr("Problema con il certificato o la connessione sicura (TLS). Se il server usa un "
               "certificato autofirmato, attiva «Accetta certificati non verificati» nella "
               "connessione."));
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return CurlFailure(code, tr("Connessione interrotta."));
    case CURLE_PARTIAL_FILE:
        return CurlFailure(code, tr("Il trasferimento si è interrotto prima della fine del file."));
    case CURLE_COULDNT_RESOLVE_PROXY:
        return CurlFailure(code, tr("Proxy non trovato: controlla le impostazioni di rete."));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return CurlFailure(code, tr("L'indirizzo del server non è valido."));
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_WEIRD_SERVER_REPLY:
        return CurlFailure(code, tr("Il server ha dato una risposta che non si riesce a interpretare."));
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_PORT_FAILED:
        return CurlFailure(code,
            tr("Impossibile aprire la connessione dati con il server (modalità passiva o "
               "firewall)."));
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_RANGE_ERROR:
    case CURLE_BAD_DOWNLOAD_RESUME:
        return CurlFailure(code, tr("Il server non supporta l'operazione richiesta."));
    case CURLE_READ_ERROR:
        return CurlFailure(code, tr("Impossibile leggere il file da caricare."));
    case CURLE_OUT_OF_MEMORY:
        return CurlFailure(code, tr("Memoria esaurita."));
    case CURLE_TOO_MANY_REDIRECTS:
        return CurlFailure(code, tr("Il server rimanda a un altro indirizzo troppe volte."));
    case CURLE_FILESIZE_EXCEEDED:
        return CurlFailure(code, tr("Il file supera la dimensione massima consentita."));
    case CURLE_REMOTE_DISK_FULL:
        return CurlFailure(code, tr("Spazio esaurito sul server."));
    case CURLE_REMOTE_FILE_EXISTS:
        return CurlFailure(code, tr("Sul server esiste già un elemento con questo nome."));
    case CURLE_ABORTED_BY_CALLBACK:
        return CurlFailure(code, tr("Trasferimento interrotto."));
    default:
        // libcurl's own texts are English: the user gets an Italian sentence and the code.
        return CurlFailure(code, tr("Errore di comunicazione con il server (codice libcurl %1).").arg(code));
    }
}

namespace
{
void check(CURLcode code)
{
    if (code != CURLE_OK)
        throw CurlSession::translate(int(code), 0);
}

void setText(CURL* handle, CURLoption option, const QString& value)
{
    const QByteArray utf8 = value.toUtf8(); // libcurl keeps its own copy
    check(curl_easy_setopt(handle, option, utf8.constData()));
}

// The connection died while a request was on its way or waiting for its answer.
bool diedUnderRequest(CURLcode code)
{
    switch (code) {
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return true;
    default:
        return false;
    }
}

bool isTls(const CurlRequest& request)
{
    return request.ftpTLS > 0 || request.url.startsWith(QLatin1String("https:"), Qt::CaseInsensitive)
        || request.url.startsWith(QLatin1String("ftps:"), Qt::CaseInsensitive);
}
} // namespace

CurlResult CurlSession::run(const CurlRequest& request, const ByteProgress& progress)
{
    if (!m_handle)
        throw CurlFailure(-1, tr("Connessione chiusa."));
    if (isCancelled())
        throw CurlCancelled();
    checkNoControlCharacters(request.url);
    for (const QString& line : request.headers)
        checkNoControlCharacters(line);
    for (const QString& line : request.quote)
        checkNoControlCharacters(line);
    checkNoControlCharacters(request.askSize);
    if (request.method)
        checkNoControlCharacters(*request.method);

    curl_easy_reset(m_handle);
    CurlContext ctx;
    ctx.session = this;
    ctx.request = &request;
    ctx.handle = m_handle;
    ctx.progress = &progress;

    ctx.outFile = request.downloadTo;

    SList headers;
    SList quote;
    CURL* h = m_handle;
    setText(h, CURLOPT_URL, request.url);
    check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(connectTimeout.count())));
    check(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, stallBytesPerSecond));
    check(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(stallTime().count())));
    check(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    if (request.http1Only)
        check(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)));
    if (request.method)
        setText(h, CURLOPT_CUSTOMREQUEST, *request.method);
    if (request.username)
        setText(h, CURLOPT_USERNAME, *request.username);
    if (request.password)
        setText(h, CURLOPT_PASSWORD, *request.password);
    if (request.httpAuthAny)
        check(curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_ANY)));
    if (request.allowInvalidCertificate) {
        // The certificate is not checked against the CA store, so its key must match the
        // one the user accepted. Without a pin, the handshake fails on purpose before any
        // credentials are sent, and the presented key is reported for the user to accept.
        check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L));
        check(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L));
        if (isTls(request)) {
            if (request.pinnedKey.isEmpty())
                check(curl_easy_setopt(h, CURLOPT_PINNEDPUBLICKEY, kNoPin));
            else
                setText(h, CURLOPT_PINNEDPUBLICKEY, request.pinnedKey);
            check(curl_easy_setopt(h, CURLOPT_CERTINFO, 1L));
        }
    }
    if (request.ftpTLS >= 1)
        check(curl_easy_setopt(h, CURLOPT_USE_SSL, long(request.ftpTLS)));
    if (request.ftpSkipPasvIP)
        check(curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L));
    if (request.noBody)
        check(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
    if (request.ignoreAnnouncedSize)
        check(curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L));
    if (!request.headers.isEmpty()) {
        for (const QString& line : request.headers) {
            if (!headers.append(line))
                throw CurlSession::translate(CURLE_OUT_OF_MEMORY, 0);
        }
        check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list));
    }
    QStringList quoted = request.quote;
    if (!request.askSize.isEmpty())
        quoted.append(QStringLiteral("*SIZE ") + request.askSize); // "*": a refusal does not fail the transfer
    if (!quoted.isEmpty()) {
        for (const QString& line : std::as_const(quoted)) {
            if (!quote.append(line))
                throw CurlSession::translate(CURLE_OUT_OF_MEMORY, 0);
        }
        check(curl_easy_setopt(h, CURLOPT_QUOTE, quote.list));
    }
    // Larger pieces than libcurl's 16 KiB default: fewer callbacks and system calls per byte.
    check(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024));
    check(brivel_set_write(h, &ctx));
    check(brivel_set_header(h, &ctx));
    check(brivel_set_progress(h, &ctx));
    if (!request.change.isEmpty())
        check(brivel_set_prereq(h, &ctx));
    if (request.deadline) {
        check(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(request.deadline->count())));
        check(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(request.deadline->count())));
    }

    Fd in;
    if (!request.uploadFile.isEmpty()) {
        // Never a FIFO or a device: the upload would wait on it for ever.
        if (const int error = FileOps::openRegularFile(FileOps::pathBytes(request.uploadFile), &in.fd))
            throw RemoteError(fileError(tr("Impossibile leggere il file da caricare: "), error));
        struct stat st {
        };
        ctx.inFileSize = ::fstat(in.fd, &st) == 0 ? qint64(st.st_size) : 0;
        ctx.inFile = in.fd;
        check(curl_easy_setopt(h, CURLOPT_UPLOAD, 1L));
        check(curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(ctx.inFileSize)));
        check(curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024));
        check(brivel_set_read(h, &ctx));
        check(brivel_set_seek(h, &ctx));
    } else if (request.uploadData) {
        ctx.inData = &*request.uploadData;
        check(curl_easy_setopt(h, CURLOPT_UPLOAD, 1L));
        check(curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(request.uploadData->size())));
        check(brivel_set_read(h, &ctx));
        check(brivel_set_seek(h, &ctx));
    }

    const CURLcode code = curl_easy_perform(h);
    // The body's last blocks reach the file before anything looks at it; a transfer that
    // failed drops them with the file.
    if (code == CURLE_OK && !ctx.failed && !ctx.sink.finish())
        ctx.checkSink();
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    if (ctx.thrown)
        std::rethrow_exception(ctx.thrown);
    if (ctx.failed)
        throw RemoteError(*ctx.failed);
    if (isCancelled())
        throw CurlCancelled();
    if (ctx.resendStopped || (ctx.sendings > 0 && !request.change.isEmpty() && diedUnderRequest(code)))
        throw CurlAnswerLost(ctx.resendStopped ? CURLE_GOT_NOTHING : int(code));
    if (code == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
        const QByteArray certificate = presentedCertificate(h);
        const QString pin = pinOfPem(certificate);
        // What the user compares is the certificate's fingerprint, in the notation of
        // `openssl x509 -fingerprint -sha256`; what is kept is the pin of its key.
        const QString shown = fingerprintOfPem(certificate);
        if (request.pinnedKey.isEmpty())
            throw UntrustedCertificate(int(code),
                tr("Il certificato del server non è verificato. Impronta SHA-256 del certificato: %1. "
                   "Confermala solo se corrisponde a quella del server.")
                    .arg(shown),
                pin, shown, false);
        throw UntrustedCertificate(int(code),
            tr("Il certificato del server è cambiato: la sua chiave non è quella accettata "
               "in precedenza. Impronta SHA-256 del nuovo certificato: %1.")
                .arg(shown),
            pin, shown, true);
    }
    if (code != CURLE_OK)
        throw translate(int(code), status);

    CurlResult result;
    result.status = int(status);
    curl_easy_getinfo(h, CURLINFO_HTTPAUTH_AVAIL, &result.httpAuthAvailable);
    result.body = std::move(ctx.memory);
    result.headers = std::move(ctx.headers);
    result.announcedSize = ctx.announcedSize ? ctx.announcedSize : ctx.sizeReply;
    result.contentLength = ctx.contentLength;
    const char* entry = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry)
        result.entryPath = FileOps::pathText(QByteArray(entry));
    return result;
}

namespace
{
constexpr long kStallSeconds = 60;
std::atomic<long> stallSeconds { kStallSeconds };
} // namespace

std::chrono::seconds CurlSession::stallTime()
{
    return std::chrono::seconds(stallSeconds.load(std::memory_order_relaxed));
}

void CurlSession::setStallTime(std::chrono::seconds time)
{
    stallSeconds.store(time.count() > 0 ? long(time.count()) : kStallSeconds, std::memory_order_relaxed);
}

std::optional<qint64> CurlSession::announcedBytes(const QString& line)
{
    static const QRegularExpression bytes(QStringLiteral("\\((\\d{1,18}) bytes?\\)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = bytes.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

void checkNoControlCharacters(const QString& text)
{
    for (QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            throw RemoteError(QCoreApplication::translate("CurlSession",
                "Il nome contiene caratteri di controllo (ritorno a capo o "
                "carattere nullo) e non può essere usato sul server."));
    }
}

QString CurlURL::encode(const QString& path)
{
    checkNoControlCharacters(path);
    static const QByteArray keep = QByteArrayLiteral("-._~:");
    QString out;
    out.reserve(path.size() + 16);
    // A name that is not UTF-8 goes with its own bytes (FileOps::pathText() holds them).
    const QByteArray bytes = FileOps::pathBytes(path);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '/' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || keep.contains(ch)) {
            out += QLatin1Char(ch);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += QLatin1Char('%');
            out += QLatin1Char(hex[c >> 4]);
            out += QLatin1Char(hex[c & 15]);
        }
    }
    return out;
}
