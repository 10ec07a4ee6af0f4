#pragma once

#include "LocalSocket.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

// One Brivel runs per user session. The first start listens on a local socket named
// after the application id in the user's runtime folder; a later start hands its URLs
// (or, without URLs, the wish for a new window) to it and exits.
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString socketPath();

    // True when this process is the one that runs; false when the message went to the
    // running instance and this process should exit.
    bool claim(const QList<QUrl>& urls);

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

    LocalServer m_server;
    int m_lockFd = -1;
};
