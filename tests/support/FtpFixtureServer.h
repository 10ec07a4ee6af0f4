#pragma once

#include "LoopbackServer.h"

#include <QByteArray>
#include <QString>

#include <atomic>

// A tiny FTP server of the tests' own, on 127.0.0.1 and a free port, for what a real
// server will not do: it answers LIST with the exact text it is given (any format,
// hostile names, garbage), refuses MLSD, gives the PWD reply it is told, and records every
// command line it receives. Every file it sends (RETR) has the same content, announced
// with the size it is told (SIZE and the 150 reply); what it receives (STOR) is read and
// dropped; DELE and RNFR succeed, RNTO answers as it is told. One client connection at a
// time (or each on its own thread, setConcurrent), passive mode only, in a thread of the
// test process; stop() (or the destructor) ends it.
class FtpFixtureServer final : public LoopbackServer
{
public:
    struct Options {
        QByteArray listing; // the LIST reply's data, sent as it stands
        QByteArray pwdReply = "257 \"/\" is the current directory"; // the PWD reply line, without CRLF
        bool acceptMlsd = false; // false: MLSD gets "500 Unknown command"
        QByteArray file = QByteArray(); // the content of every file RETR sends
        qint64 announcedSize = -1; // the size SIZE and RETR announce; -1: the true one
        bool sizeInRetrReply = true; // false: the 150 reply to RETR names no size (SIZE alone does)
        bool sizeCommand = true; // false: SIZE gets "500 Unknown command"
        // More than 0: RETR sends, and STOR reads, one byte each trickleMs milliseconds (a
        // server that trickles) until the client leaves.
        int trickleMs = 0;
        bool trickleListing = false; // with trickleMs, LIST sends its data so too
        QByteArray rntoReply = "250 Renamed"; // the reply to every RNTO, without CRLF
    };

    FtpFixtureServer() = default;
    ~FtpFixtureServer() override { stop(); }

    bool start(const Options& options);
    QString error() const { return m_error; }
    // From now on (with trickleMs), listings trickle or are sent at once; thread-safe.
    void setListingTrickles(bool trickles) { m_trickleListing = trickles; }

    // Every command line received so far, without CRLF, in order.
    QList<QByteArray> commands() const { return log(); }

private:
    void session(int fd) override;

    Options m_options;
    std::atomic<bool> m_trickleListing { false };
    QString m_error;
};
