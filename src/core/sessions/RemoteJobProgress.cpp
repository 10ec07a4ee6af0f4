/*
 * Turns the figures clients report file by file into one fraction for the whole job, and passes a
 * cancel of the job on to its clients.
 */
#include "RemoteJobProgress.h"

#include "core/remote/RemoteClient.h"
#include "core/transfers/JobControl.h"

RemoteJobProgress::RemoteJobProgress(JobControl& control, QList<RemoteClient*> clients)
    : m_control(control)
    , m_clients(std::move(clients))
{
    m_control.setOnCancel([clients = m_clients] {
        for (RemoteClient* client : clients)
            client->cancel();
    });
}

RemoteJobProgress::~RemoteJobProgress()
{
    // The callback holds raw pointers to the clients, so it must not outlast this object.
    m_control.setOnCancel({});
}

ProgressHandler RemoteJobProgress::handler()
{
    return [this](const TransferProgress& progress) { seen(progress); };
}

void RemoteJobProgress::seen(const TransferProgress& progress)
{
    if (m_control.cancelled()) {
        for (RemoteClient* client : m_clients)
            client->cancel();
        return;
    }
    // A new file: by name, or by its figures starting again.
    if (progress.file != m_file || progress.done < m_current) {
        // With a total of 300, a file that ended at 100 and a next one at 50 give (100 + 50) / 300
        // = 0.5.
        m_finished += m_current;
        m_file = progress.file;
    }
    m_current = progress.done;
    double fraction = 0;
    if (m_total > 0)
        fraction = double(m_finished + m_current) / double(m_total);
    else if (progress.total > 0)
        fraction = double(progress.done) / double(progress.total);
    m_control.reportProgress(fraction, progress.file);
}
