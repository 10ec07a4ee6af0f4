#pragma once

#include "LocalSocket.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

// One Brivel runs per user session. The first start listens on a local socket named
// after the application id in the user's runtime folder, and holds a lock beside it for as
// long as it lives; a later start hands its URLs (or, without URLs, the wish for a new
// window) to it and exits. A later start that gets no answer takes the socket over only
// when that lock is free (the instance that held it has ended): an instance that is alive
// but does not answer (stopped, hung) keeps its place, and the later start says so.
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString socketPath();

    enum class Claim {
        run, // this process is the one that runs
        handedOver, // the message went to the running instance: this process should exit
        busy, // an instance runs but does not answer: this process should say so and exit
    };
    Claim claim(const QList<QUrl>& urls);

    // What a start that found the running instance silent tells the user.
    static QString busyText();

signals:
    // A later start asked for these URLs; none means it asked for a new window.
    void requested(const QList<QUrl>& urls);

private:
    bool listen();
    bool handOver(const QList<QUrl>& urls);
    void accept();
    void serve(const QList<QUrl>& urls);
    // The lock that makes simultaneous starts claim one after the other.
    bool lockClaim();
    void releaseClaim();
    // The running instance's proof of life, held from its claim to its end. Taken: this
    // process runs; held: an instance lives; unknown: the lock can't be used.
    enum class Ownership { taken, held, unknown };
    Ownership takeOwnership();

    LocalServer m_server;
    int m_lockFd = -1;
    int m_ownerFd = -1;
};
