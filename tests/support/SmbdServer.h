#pragma once

#include "TestUser.h"

#include <QProcess>
#include <QString>

#include <memory>

// A Samba smbd of the test's own on 127.0.0.1 and a free port, serving one share
// "share" to the test account (password sign-in, SMB2 and later). Its configuration,
// databases and the shared folder live in a fresh folder under the test's root; it is
// stopped by its own pid when the object goes away.
class SmbdServer final
{
public:
    SmbdServer() = default;
    ~SmbdServer();
    SmbdServer(const SmbdServer&) = delete;
    SmbdServer& operator=(const SmbdServer&) = delete;

    // False with error() when smbd is missing or does not come up.
    bool start();
    void stop();

    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    // The pid of the listening smbd (its children serve the connections).
    qint64 pid() const;
    const TestUser& user() const { return m_user; }
    QString shareName() const { return QStringLiteral("share"); }
    // The folder served as the share, owned by the test account.
    QString shareDir() const { return m_dir + QStringLiteral("/share"); }
    // Hands a file the test wrote as root to the test account.
    void giveToUser(const QString& path) const;

private:
    TestUser m_user;
    QString m_dir;
    QString m_error;
    quint16 m_port = 0;
    std::unique_ptr<QProcess> m_process;
};
