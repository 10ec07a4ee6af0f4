#pragma once

#include "UpdateFeed.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>

class UserDefaults;

// The result of one check for updates.
struct UpdateCheckResult {
    enum class Outcome { upToDate, available, failed };
    Outcome outcome = Outcome::upToDate;
    std::optional<UpdateOffer> offer; // set when available
    QString message; // the Italian reason of a failure
    bool userInitiated = false;
};

// Looks for new versions of the program: fetches the signed feed over HTTPS (certificate
// and host verified), checks its Ed25519 signature against the key of the setting
// "updatePublicKey", and offers a version only when it is newer than the running one.
// Nothing is ever downloaded beyond the feed, and nothing is run or installed: a newer
// version is shown with its release page, and a build the package manager installed is
// told to update through it. With "updateAutomaticChecks" on, checks start at launch and
// then run whenever a day has passed since the last one.
class AppUpdater final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
public:
    // For tests: another trust store and running version.
    struct Options {
        QString caFile; // empty: the system's certificate authorities
        QString currentVersion; // empty: the program's own
        std::optional<QString> buildNumber; // none: the program's own (empty when it has none)
        std::optional<bool> packageManaged; // none: decided from where the program lives
        int firstCheckDelayMs = 5000; // after start(), so the launch is not slowed; < 0: within start()
    };

    static AppUpdater& shared();
    AppUpdater(UserDefaults& defaults, Options options, QObject* parent = nullptr);
    ~AppUpdater() override;

    static QString feedURLKey() { return QStringLiteral("updateFeedURL"); }
    static QString publicKeyKey() { return QStringLiteral("updatePublicKey"); }
    static QString automaticChecksKey() { return QStringLiteral("updateAutomaticChecks"); }
    static QString lastCheckKey() { return QStringLiteral("updateLastCheck"); }
    static QString defaultFeedURL();
    static QString defaultPublicKey();
    // Between two automatic checks.
    static constexpr qint64 checkIntervalSeconds = 24 * 60 * 60;

    bool canCheck() const { return !m_running; }
    // A check the user asked for: its result is reported whatever it is. Asked while an
    // automatic check runs, that check's result is reported instead.
    void checkNow();
    // Starts the schedule: a check shortly after when one is due, then every hour a look at
    // whether one is due. Does nothing while automatic checks are off.
    void start();

    QString feedURL() const;
    QString versionText() const;
    QString currentVersion() const;
    bool automaticallyChecks() const;
    void setAutomaticallyChecks(bool on);
    std::optional<QDateTime> lastCheck() const;
    // Installed by the system's package manager: an update comes from there, never from us.
    bool packageManaged() const;
    // Whether an automatic check is due now.
    bool checkDue() const;

signals:
    void canCheckChanged(bool canCheck);
    // The switch or the date of the last check changed.
    void settingsChanged();
    void checkFinished(const UpdateCheckResult& result);

private:
    void check(bool userInitiated);
    void finish(UpdateCheckResult result, bool verified);
    void scheduleTick();
    // The verdict on a fetched feed; who asked for it is set when it is reported.
    static UpdateCheckResult evaluate(const QByteArray& document, const QByteArray& publicKey, const QString& currentVersion);

    UserDefaults& m_defaults;
    Options m_options;
    bool m_running = false;
    bool m_userWaiting = false; // the running check's result goes to the user
    QTimer m_schedule;
    // Set when the application ends: a check still under way gives up at once.
    std::shared_ptr<std::atomic<bool>> m_cancel;
};

Q_DECLARE_METATYPE(UpdateCheckResult)
