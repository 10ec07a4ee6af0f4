/*
 * Setting a different text, or none, notifies listeners; setting the same text again emits
 * nothing.
 */
#include "ConnectionErrorState.h"

ConnectionErrorState& ConnectionErrorState::shared()
{
    static ConnectionErrorState* instance = new ConnectionErrorState();
    return *instance;
}

void ConnectionErrorState::setLastError(const std::optional<QString>& text)
{
    if (text == m_lastError)
        return;
    m_lastError = text;
    emit lastErrorChanged();
}
