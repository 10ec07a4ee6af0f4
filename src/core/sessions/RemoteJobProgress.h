#pragma once

#include "core/remote/TransferProgress.h"

#include <QList>
#include <QString>

class JobControl;
class RemoteClient;

// The progress of a transfer-queue job that moves files with remote clients. Each client
// call reports per file, starting again from 0 at each file; the job shows the whole: the
// bytes of the files done and of the current one against the bytes of all its items,
// measured before it starts, or, where that is unknown, the current file's own share.
// While it lives, cancelling the job stops the clients' running calls at once, whether
// or not their servers answer. Used by the job's own thread.
class RemoteJobProgress final
{
public:
    RemoteJobProgress(JobControl& control, QList<RemoteClient*> clients);
    ~RemoteJobProgress();
    RemoteJobProgress(const RemoteJobProgress&) = delete;
    RemoteJobProgress& operator=(const RemoteJobProgress&) = delete;

    // The bytes of everything the job moves; 0: unknown.
    void setTotal(qint64 total) { m_total = total; }
    // The handler to give every client call of the job; lives as long as this object.
    ProgressHandler handler();

private:
    void seen(const TransferProgress& progress);

    JobControl& m_control;
    QList<RemoteClient*> m_clients;
    qint64 m_total = 0;
    qint64 m_finished = 0; // bytes of the files done
    qint64 m_current = 0; // bytes of the file in work
    QString m_file;
};
