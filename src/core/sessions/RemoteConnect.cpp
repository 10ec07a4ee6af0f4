#include "RemoteConnect.h"

#include "RemoteEditing.h"
#include "RemotePool.h"
#include "RemoteProvider.h"
#include "RemoteTransfers.h"
#include "core/files/PaneHooks.h"
#include "core/remote/CurlSession.h"
#include "core/remote/RemoteConfig.h"
#include "core/remote/RemoteKeychain.h"
#include "core/remote/RemoteScheme.h"
#include "core/remote/SFTPKnownHosts.h"
#include "core/remote/WebDAVClient.h"
#include "core/sftp/SSH2Connection.h"
#include "core/shares/NetworkShareStore.h"
#include "core/workspace/WorkspaceHooks.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <curl/curl.h>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("RemoteConnect", text);
}

// Runs `work` on a background thread, then `then` with its outcome on the GUI thread.
// Keyring calls go to the keyring's own queue, in the order they were made; the rest to
// the thread pool.
enum class Where { pool, keyring };

template <typename T>
void inBackground(
    std::function<T()> work, std::function<void(std::optional<T>, std::exception_ptr)> then, Where where = Where::pool)
{
    auto task = [work = std::move(work), then = std::move(then)] {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value = work();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            qApp, [then, value, error] { then(value, error); }, Qt::QueuedConnection);
    };
    if (where == Where::keyring)
        RemoteKeychain::post(std::move(task));
    else
        QThreadPool::globalInstance()->start(std::move(task));
}

// One call of connectRemote, from the first step to `done`.
struct Flow : std::enable_shared_from_this<Flow> {
    NetworkShare share;
    RemoteEndpoint endpoint;
    NetworkShareHooks::Done done;
    QString secret;
    bool needs = false;
    bool keyed = false;
    bool prompted = false;
    bool savedNow = false; // a secret was stored in the keyring by this call
    bool finished = false;

    void finish(const NetworkShareHooks::Outcome& outcome)
    {
        if (finished)
            return;
        finished = true;
        done(outcome);
    }
    void fail(const NetworkShareError& error) { finish({ std::nullopt, error }); }

    RemoteConfig config() const
    {
        RemoteConfig c;
        c.endpoint = endpoint;
        c.auth = share.sftpAuth;
        c.keyPath = share.keyPath;
        c.secret = secret;
        c.region = share.region;
        c.secure = share.secure;
        c.allowInvalidCertificate = share.allowInvalidCertificate;
        c.pinnedKey = share.pinnedKey;
        return c;
    }

    void start()
    {
        auto self = shared_from_this();
        const QUuid id = share.id;
        inBackground<QString>(
            [id]() -> QString {
                QString unreachable;
                return RemoteKeychain::get(id, &unreachable).value_or(QString());
            },
            [self](std::optional<QString> stored, std::exception_ptr) {
                self->secret = stored.value_or(QString());
                if (!self->needs || self->keyed || !self->secret.isEmpty()) {
                    self->attempt();
                    return;
                }
                // As ssh does: the server's host key is shown (when new) before anyone
                // types a password for it. Any server is reached first: a password asked
                // for a port where nothing answers would be typed for nothing.
                auto askThenAttempt = [self] { self->ask(false, [self] { self->attempt(); }); };
                if (self->endpoint.scheme == QLatin1String("sftp"))
                    self->checkHostKeyFirst(askThenAttempt);
                else
                    self->reachFirst(askThenAttempt);
            },
            Where::keyring);
    }

    // Opens a TCP connection to the server of a libcurl protocol, and `then` runs once
    // something answered; otherwise the flow fails as a request would have.
    void reachFirst(std::function<void()> then)
    {
        auto self = shared_from_this();
        const QString host = endpoint.host;
        const int port = endpoint.port;
        inBackground<bool>(
            [host, port] {
                CurlSession::reach(host, port);
                return true;
            },
            [self, then](std::optional<bool> reached, std::exception_ptr error) {
                if (reached)
                    then();
                else
                    self->fail(NetworkShareError::message(messageOf(error, QString())));
            });
    }

    // Checks the SFTP server's host key without signing in; an unknown key is shown for
    // the user to accept, and `then` runs once the key is trusted.
    void checkHostKeyFirst(std::function<void()> then)
    {
        auto self = shared_from_this();
        const RemoteConfig c = config();
        inBackground<bool>(
            [c] {
                RemotePool::checkHostKey(c);
                return true;
            },
            [self, then](std::optional<bool> checked, std::exception_ptr error) {
                if (checked) {
                    then();
                    return;
                }
                try {
                    std::rethrow_exception(error);
                } catch (const SFTPKnownHosts::Unknown& unknown) {
                    self->trustHostKey(unknown, then);
                    return;
                } catch (...) {
                }
                // Unreachable, or a key that changed: asking for a password would not help.
                self->fail(NetworkShareError::message(messageOf(error, QString())));
            });
    }

    // Shows the fingerprint of a host key seen for the first time; accepted, it is kept
    // and `then` runs.
    void trustHostKey(const SFTPKnownHosts::Unknown& unknown, std::function<void()> then)
    {
        const QString host = unknown.host();
        const int port = unknown.port();
        const int type = unknown.type();
        const QByteArray key = unknown.key();
        trust(
            tr("Chiave host sconosciuta"),
            tr("È la prima connessione a %1 (porta %2). Il server si presenta con la chiave host:\n\n%3\n\nSe "
               "corrisponde a quella del server, accettala: Brivel la ricorderà e rifiuterà ogni chiave diversa.")
                .arg(host)
                .arg(port)
                .arg(unknown.fingerprint()),
            [host, port, type, key, self = shared_from_this()] {
                try {
                    SFTPKnownHosts::accept(host, port, type, key);
                } catch (const AppError& e) {
                    self->fail(NetworkShareError::message(e.message()));
                }
            },
            std::move(then));
    }

    // The prompt of this call; `then` runs once the answer is in. After the server refused
    // the saved secret, the prompt says so: it would otherwise read as the first one.
    void ask(bool passphrase, std::function<void()> then, bool savedRefused = false)
    {
        QString title;
        QString message;
        if (passphrase) {
            title = tr("Passphrase della chiave");
            message = tr("La chiave %1 è protetta: scrivi la passphrase.").arg(share.keyPath);
        } else if (share.proto == NetworkShare::Proto::s3) {
            title = tr("Chiave segreta di %1").arg(endpoint.user);
            message = tr("Servizio %1. La chiave di accesso è «%2».").arg(endpoint.host, endpoint.user);
        } else {
            title = tr("Password di %1").arg(endpoint.user + QLatin1Char('@') + endpoint.host);
            message
                = tr("Server %1, porta %2 (%3).").arg(endpoint.host).arg(endpoint.port).arg(RemoteScheme::title(endpoint.scheme));
        }
        // An S3 service's secret is its secret key, never called a password.
        const bool s3 = !passphrase && share.proto == NetworkShare::Proto::s3;
        if (savedRefused) {
            QString refused = tr("Il server non ha accettato la password salvata: scrivila di nuovo.");
            if (passphrase)
                refused = tr("La passphrase salvata non è stata accettata: scrivila di nuovo.");
            else if (s3)
                refused = tr("Il server non ha accettato la chiave segreta salvata: scrivila di nuovo.");
            message = refused + QLatin1Char(' ') + message;
        }
        const auto& askSecret = RemoteConnect::questions().askSecret;
        if (!askSecret) {
            fail(NetworkShareError::canceled());
            return;
        }
        auto self = shared_from_this();
        QString notSaved = tr("La password non è stata salvata: %1");
        if (passphrase)
            notSaved = tr("La passphrase non è stata salvata: %1");
        else if (s3)
            notSaved = tr("La chiave segreta non è stata salvata: %1");
        askSecret(title, message, [self, then, notSaved](std::optional<RemoteConnect::Answer> answer) {
            if (!answer) {
                self->fail(NetworkShareError::canceled());
                return;
            }
            self->secret = answer->secret;
            self->prompted = true;
            if (!answer->save) {
                then();
                return;
            }
            const QUuid id = self->share.id;
            const QString typed = answer->secret;
            const QString label = self->share.displayName();
            inBackground<QString>(
                [id, typed, label]() -> QString {
                    const Keychain::Result result = RemoteKeychain::set(typed, id, label);
                    return result.ok ? QString() : result.error;
                },
                [self, then, notSaved](std::optional<QString> error, std::exception_ptr) {
                    if (error && !error->isEmpty()) {
                        // Said once, here; the typed secret still serves this connection.
                        if (RemoteConnect::questions().tell)
                            RemoteConnect::questions().tell(notSaved.arg(*error));
                    } else {
                        self->savedNow = true;
                    }
                    then();
                },
                Where::keyring);
        });
    }

    void attempt()
    {
        auto self = shared_from_this();
        const RemoteConfig c = config();
        const QString probe = RemoteConnect::startPath(share, QString());
        inBackground<QString>([c, probe]() -> QString { return RemotePool::shared().connect(c, probe); },
            [self](std::optional<QString> home, std::exception_ptr error) {
                if (home)
                    self->finish({ self->endpoint.url(RemoteConnect::startPath(self->share, *home)), std::nullopt });
                else
                    self->failed(error);
            });
    }

    // Asks to trust a key; accepted, `accept` keeps it and `then` (by default a new
    // attempt) goes on.
    void trust(const QString& title, const QString& message, std::function<void()> accept, std::function<void()> then = {})
    {
        const auto& askTrust = RemoteConnect::questions().askTrust;
        if (!askTrust) {
            fail(NetworkShareError::canceled());
            return;
        }
        auto self = shared_from_this();
        askTrust(title, message, [self, accept, then](bool yes) {
            if (!yes) {
                self->fail(NetworkShareError::canceled());
                return;
            }
            accept();
            if (self->finished)
                return;
            if (then)
                then();
            else
                self->attempt();
        });
    }

    void failed(const std::exception_ptr& error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const SFTPKnownHosts::Unknown& unknown) {
            trustHostKey(unknown, [self = shared_from_this()] { self->attempt(); });
            return;
        } catch (const UntrustedCertificate& certificate) {
            if (!certificate.changed() && share.allowInvalidCertificate) {
                const QString pin = certificate.fingerprint();
                trust(tr("Certificato non verificato"),
                    RemoteConnect::untrustedCertificateText(endpoint.host, certificate.shownFingerprint()),
                    [pin, self = shared_from_this()] {
                        self->share.pinnedKey = pin;
                        if (NetworkShareStore::shared().share(self->share.id)) {
                            NetworkShare stored = *NetworkShareStore::shared().share(self->share.id);
                            stored.pinnedKey = pin;
                            NetworkShareStore::shared().save(stored);
                        }
                    });
                return;
            }
        } catch (...) {
        }
        if (needs && !prompted && RemoteConnect::isAuthenticationRefusal(error)) {
            auto self = shared_from_this();
            ask(
                keyed, [self] { self->attempt(); }, !secret.isEmpty());
            return;
        }
        const NetworkShareError failure = NetworkShareError::message(messageOf(error, QString()));
        if (prompted && savedNow && RemoteConnect::isAuthenticationRefusal(error)) {
            // Only a secret the server refused goes, and only the one saved by this very
            // attempt: an older one stays, and so does one that met an unreachable or
            // silent server. The outcome is told once it is gone.
            const QUuid id = share.id;
            auto self = shared_from_this();
            inBackground<bool>([id] { return RemoteKeychain::remove(id).ok; },
                [self, failure](std::optional<bool>, std::exception_ptr) { self->fail(failure); }, Where::keyring);
            return;
        }
        fail(failure);
    }
};
} // namespace

namespace RemoteConnect
{
Questions& questions()
{
    static Questions q;
    return q;
}

QString startPath(const NetworkShare& share, const QString& home)
{
    const QString trimmed = NetworkShare::pathTrimmed(share.path);
    return trimmed.isEmpty() ? home : QLatin1Char('/') + trimmed;
}

QString untrustedCertificateText(const QString& host, const QString& fingerprint)
{
    // The command stands on a line of its own, as the fingerprint does: inside the
    // paragraph the wrapping would split it at one of its hyphens.
    return tr("Il certificato di %1 non può essere verificato. La sua impronta SHA-256 è:\n\n%2\n\n"
              "Se corrisponde a quella del server, accettala: Brivel la userà per questa connessione e rifiuterà ogni "
              "certificato con una chiave diversa. Sul server l'impronta si legge con:\n\n%3")
        .arg(host, fingerprint, fingerprintCommand());
}

QString fingerprintCommand()
{
    return QStringLiteral("openssl x509 -noout -fingerprint -sha256 -in certificato.pem");
}

bool isAuthenticationRefusal(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SFTPKnownHosts::Changed&) {
        return false;
    } catch (const SFTPKnownHosts::Unknown&) {
        return false;
    } catch (const SSH2Connection::Failure& e) {
        // The sign-in refusals, and only they, list the methods the server accepts.
        return e.message().contains(QStringLiteral(" Metodi accettati dal server: "));
    } catch (const UntrustedCertificate&) {
        return false;
    } catch (const CurlFailure& e) {
        return e.code() == CURLE_LOGIN_DENIED; // FTP 530
    } catch (const RemoteError& e) {
        const QString& text = e.message();
        if (text == WebDAVClient::httpError(401) || text == WebDAVClient::httpError(403))
            return true;
        return text.contains(QStringLiteral("(InvalidAccessKeyId)")) || text.contains(QStringLiteral("(SignatureDoesNotMatch)"));
    } catch (...) {
    }
    return false;
}

void connectRemote(const NetworkShare& share, NetworkShareHooks::Done done)
{
    auto flow = std::make_shared<Flow>();
    flow->share = share;
    flow->done = std::move(done);
    const std::optional<RemoteEndpoint> endpoint = share.endpoint();
    if (!endpoint) {
        flow->fail(NetworkShareError::invalid());
        return;
    }
    flow->endpoint = RemotePool::canonical(*endpoint);
    // A server out of reach is connected again, through the whole flow.
    if (const std::shared_ptr<RemoteSession> live = RemotePool::shared().session(flow->endpoint); live && live->isReachable()) {
        flow->finish({ flow->endpoint.url(startPath(share, live->home())), std::nullopt });
        return;
    }
    flow->keyed = share.proto == NetworkShare::Proto::sftp && share.sftpAuth == AuthMethod::privateKey;
    flow->needs = share.needsPassword();
    flow->start();
}

void install()
{
    RemoteProvider::install();

    PaneHooks& pane = PaneHooks::shared();
    pane.remoteTransfer = [](const QList<QUrl>& sources, const QUrl& destination, bool move) {
        return RemoteTransfers::transfer(sources, destination, move);
    };
    pane.remoteEdit = [](const QUrl& url) { RemoteEditing::shared().open(url); };
    pane.serverDown = [](const QUrl& folder) {
        const std::optional<RemoteEndpoint> endpoint = RemoteEndpoint::fromUrl(folder);
        return endpoint && RemotePool::shared().isDown(*endpoint);
    };

    NetworkShareHooks& shares = NetworkShareHooks::shared();
    shares.connectRemote = [](const NetworkShare& share, NetworkShareHooks::Done done) { connectRemote(share, std::move(done)); };
    shares.hasSession = [](const RemoteEndpoint& endpoint) { return RemotePool::shared().isConnected(endpoint); };
    shares.disconnect = [](const RemoteEndpoint& endpoint) { RemotePool::shared().disconnect(endpoint); };

    // Saved connections reach workspaces through the store's own hooks; the first
    // workspace of a run leaves unsent edits in place.
    WorkspaceHooks::shared().purgeRemoteEditing = [] { RemoteEditing::shared().purgeCache(); };

    // The store recomputes which saved connections are live.
    QObject::connect(
        &RemotePool::shared(), &RemotePool::changed, &RemotePool::shared(), [] { NetworkShareStore::shared().refreshMounts(); });
}
} // namespace RemoteConnect
