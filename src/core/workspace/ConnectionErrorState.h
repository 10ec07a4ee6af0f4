#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The text of the last failed connection (or of a link to a connection that no longer
// exists), shared by every main window: each shows it in its alert "Connessione di rete"
// while it is set, and closing the alert in one window clears it for all. The layer of
// saved connections publishes its own failures here too. GUI thread only.
class ConnectionErrorState final : public QObject
{
    Q_OBJECT
public:
    static ConnectionErrorState& shared();

    const std::optional<QString>& lastError() const { return m_lastError; }
    void setLastError(const std::optional<QString>& text);

signals:
    void lastErrorChanged();

private:
    ConnectionErrorState() = default;
    std::optional<QString> m_lastError;
};
