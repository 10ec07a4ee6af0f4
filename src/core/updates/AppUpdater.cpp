#include "AppUpdater.h"

#include "core/base/AppError.h"
#include "platform/AppInfo.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <curl/curl.h>

#include <memory>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("AppUpdater", text);
}

// A feed is a few hundred bytes; anything past this is not a feed.
constexpr size_t kMaxFeedBytes = 256 * 1024;

struct Download {
    QByteArray body;
    bool tooLarge = false;
    const std::atomic<bool>* cancel = nullptr;
};

int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Download*>(context)->cancel->load() ? 1 : 0;
}

size_t receive(char* data, size_t size, size_t count, void* context)
{
    auto* download = static_cast<Download*>(context);
    const size_t bytes = size * count;
    if (size_t(download->body.size()) + bytes > kMaxFeedBytes) {
        download->tooLarge = true;
        return 0; // ends the transfer
    }
    download->body.append(data, qsizetype(bytes));
    return bytes;
}

// Fetches the feed on the calling (worker) thread. Only https, also after a redirect;
// the server's certificate and name are always verified. Throws AppError.
QByteArray fetch(const QString& url, const QString& caFile, const std::atomic<bool>& cancel)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty())
        throw AppError(tr("L'indirizzo degli aggiornamenti non è un indirizzo https valido."));
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle)
        throw AppError(tr("Impossibile controllare gli aggiornamenti."));
    CURL* h = handle.get();
    Download download;
    download.cancel = &cancel;
    char error[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = parsed.toString(QUrl::FullyEncoded).toUtf8();
    const QByteArray ca = QFile::encodeName(caFile);
    const QByteArray agent = QByteArrayLiteral("Brivel/") + AppInfo::version().toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &download);
    const CURLcode code = curl_easy_perform(h);
    if (download.tooLarge)
        throw AppError(tr("Il server degli aggiornamenti ha risposto con un documento troppo grande."));
    switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
        throw CancelledError();
    case CURLE_OK:
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
        throw AppError(tr("Il certificato del server degli aggiornamenti non è valido: la connessione è stata rifiutata."));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        throw AppError(tr("Il server degli aggiornamenti non è raggiungibile."));
    default:
        throw AppError(tr("Impossibile controllare gli aggiornamenti: %1").arg(QString::fromUtf8(error).trimmed()));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        throw AppError(tr("Il server degli aggiornamenti ha risposto con l'errore %1.").arg(status));
    return download.body;
}
} // namespace

AppUpdater& AppUpdater::shared()
{
    static AppUpdater* instance = new AppUpdater(UserDefaults::shared(), {});
    return *instance;
}

AppUpdater::AppUpdater(UserDefaults& defaults, Options options, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_options(std::move(options))
    , m_cancel(std::make_shared<std::atomic<bool>>(false))
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        std::shared_ptr<std::atomic<bool>> cancel = m_cancel;
        connect(app, &QCoreApplication::aboutToQuit, this, [cancel] { *cancel = true; });
        connect(app, &QObject::destroyed, [cancel] { *cancel = true; });
    }
    qRegisterMetaType<UpdateCheckResult>();
    // Looked at hourly, so a computer that slept through the due time checks soon after.
    m_schedule.setInterval(60 * 60 * 1000);
    connect(&m_schedule, &QTimer::timeout, this, &AppUpdater::scheduleTick);
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == automaticChecksKey()) {
            if (automaticallyChecks())
                start();
            else
                m_schedule.stop();
        }
        if (key == automaticChecksKey() || key == lastCheckKey())
            emit settingsChanged();
    });
}

AppUpdater::~AppUpdater()
{
    *m_cancel = true;
}

QString AppUpdater::defaultFeedURL()
{
    return QStringLiteral("https://brivel.org/aggiornamenti/feed.json");
}

QString AppUpdater::defaultPublicKey()
{
    // The public half of the release signing key; its private half never leaves the
    // machine that signs the feed.
    return QStringLiteral("EnZuqPokfU+hfJVv1Oc5D+cSVPc/gdIiHLtgOH2OG6I=");
}

QString AppUpdater::feedURL() const
{
    return m_defaults.stringValue(feedURLKey(), defaultFeedURL());
}

QString AppUpdater::currentVersion() const
{
    return m_options.currentVersion.isEmpty() ? AppInfo::version() : m_options.currentVersion;
}

QString AppUpdater::versionText() const
{
    const QString version = currentVersion();
    const QString build = m_options.buildNumber ? *m_options.buildNumber : QStringLiteral(BRIVEL_BUILD_NUMBER);
    const QString shown = version.isEmpty() ? QStringLiteral("?") : version;
    // A build made without a number (from source, by hand) shows its version alone.
    if (build.isEmpty())
        return tr("Versione %1").arg(shown);
    return tr("Versione %1 (build %2)").arg(shown, build);
}

bool AppUpdater::automaticallyChecks() const
{
    return m_defaults.boolValue(automaticChecksKey(), true);
}

void AppUpdater::setAutomaticallyChecks(bool on)
{
    m_defaults.setBool(automaticChecksKey(), on);
}

std::optional<QDateTime> AppUpdater::lastCheck() const
{
    const QDateTime date = QDateTime::fromString(m_defaults.stringValue(lastCheckKey()), Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

bool AppUpdater::packageManaged() const
{
    if (m_options.packageManaged)
        return *m_options.packageManaged;
    // Debian's packages put programs in /usr/bin; a build of one's own lives elsewhere
    // (/usr/local, the home folder, a build folder).
    return QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath() == QLatin1String("/usr/bin");
}

bool AppUpdater::checkDue() const
{
    if (!automaticallyChecks())
        return false;
    const auto last = lastCheck();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A date in the future (a clock set back) counts as no check at all.
    return !last || *last > now || last->secsTo(now) >= checkIntervalSeconds;
}

void AppUpdater::start()
{
    if (!automaticallyChecks())
        return;
    if (!m_schedule.isActive())
        m_schedule.start();
    if (m_options.firstCheckDelayMs < 0)
        scheduleTick();
    else
        QTimer::singleShot(m_options.firstCheckDelayMs, this, &AppUpdater::scheduleTick);
}

void AppUpdater::scheduleTick()
{
    if (checkDue() && !m_running)
        check(false);
}

void AppUpdater::checkNow()
{
    check(true);
}

UpdateCheckResult AppUpdater::evaluate(const QByteArray& document, const QByteArray& publicKey, const QString& currentVersion)
{
    UpdateCheckResult result;
    const UpdateOffer offer = UpdateFeed::verify(document, publicKey);
    const auto running = UpdateFeed::parseVersion(currentVersion);
    const auto offered = UpdateFeed::parseVersion(offer.version);
    // An older or equal version offers nothing: a feed replayed from the past cannot lead
    // the user back to a version with known faults.
    if (running && offered && UpdateFeed::compareVersions(*offered, *running) > 0) {
        result.outcome = UpdateCheckResult::Outcome::available;
        result.offer = offer;
    } else {
        result.outcome = UpdateCheckResult::Outcome::upToDate;
    }
    return result;
}

void AppUpdater::check(bool userInitiated)
{
    if (m_running) {
        // The user asked while an automatic check runs: its result is told to the user.
        m_userWaiting = m_userWaiting || userInitiated;
        return;
    }
    m_userWaiting = userInitiated;
    const auto key = UpdateFeed::decodePublicKey(m_defaults.stringValue(publicKeyKey(), defaultPublicKey()));
    if (!key) {
        UpdateCheckResult result;
        result.outcome = UpdateCheckResult::Outcome::failed;
        result.userInitiated = userInitiated;
        result.message = tr("La chiave pubblica per gli aggiornamenti non è una chiave Ed25519 valida.");
        // Reported as every other result is: later, from the event loop.
        QMetaObject::invokeMethod(
            this, [this, result] { emit checkFinished(result); }, Qt::QueuedConnection);
        return;
    }
    m_running = true;
    emit canCheckChanged(false);
    const QString url = feedURL();
    const QString caFile = m_options.caFile;
    QPointer<AppUpdater> self(this);
    std::shared_ptr<std::atomic<bool>> cancel = m_cancel;
    const QByteArray publicKey = *key;
    const QString running = currentVersion();
    // The network is only touched on a worker thread; the verdict comes back to the GUI thread.
    (void)QtConcurrent::run([self, cancel, url, caFile, publicKey, running] {
        UpdateCheckResult result;
        bool verified = false;
        try {
            const QByteArray document = fetch(url, caFile, *cancel);
            result = evaluate(document, publicKey, running);
            verified = true;
        } catch (const AppError& error) {
            result.outcome = UpdateCheckResult::Outcome::failed;
            result.message = error.message();
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, result, verified] {
                if (self)
                    self->finish(result, verified);
            },
            Qt::QueuedConnection);
    });
}

void AppUpdater::finish(UpdateCheckResult result, bool verified)
{
    m_running = false;
    result.userInitiated = m_userWaiting;
    m_userWaiting = false;
    // Only a feed that was fetched and verified counts as a check; a failure is tried
    // again at the next hourly look.
    if (verified)
        m_defaults.setString(lastCheckKey(), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    emit canCheckChanged(true);
    emit checkFinished(result);
}
