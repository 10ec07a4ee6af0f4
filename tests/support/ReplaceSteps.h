#pragma once

#include "core/remote/RemoteClient.h"

#include <QStringList>

#include <functional>

// For tests of replacements and other changes on servers: hooks on the steps of a
// replacement (RemoteClient::setReplaceHook) and on the requests that change a server
// (RemoteClient::setSendHook), and the hidden names those steps leave.
namespace ReplaceSteps
{
// Calls `act` once, on the client's thread, when a replacement reaches `step` while this
// object lives.
class AtStep
{
public:
    AtStep(RemoteClient::ReplaceStep step, std::function<void()> act)
    {
        RemoteClient::setReplaceHook([this, step, act = std::move(act)](RemoteClient::ReplaceStep reached, RemoteClient&) {
            if (reached == step && !m_done) {
                m_done = true;
                act();
            }
        });
    }
    ~AtStep() { RemoteClient::setReplaceHook({}); }
    AtStep(const AtStep&) = delete;
    AtStep& operator=(const AtStep&) = delete;
    bool done() const { return m_done; }

private:
    bool m_done = false;
};

// Calls `act` once, on the client's thread, right before the `nth` request named `request`
// (RemoteClient::sending) that a client sends while this object lives.
class AtRequest
{
public:
    AtRequest(QString request, int nth, std::function<void()> act)
    {
        RemoteClient::setSendHook([this, request = std::move(request), nth, act = std::move(act)](const QString& sent) {
            if (sent == request && ++m_seen == nth)
                act();
        });
    }
    ~AtRequest() { RemoteClient::setSendHook({}); }
    AtRequest(const AtRequest&) = delete;
    AtRequest& operator=(const AtRequest&) = delete;
    bool done(int nth) const { return m_seen >= nth; }

private:
    int m_seen = 0;
};

// The name in `names` that is hidden and ends with `suffix` (".part", ".old"); empty when none is.
inline QString hiddenName(const QStringList& names, const QString& suffix)
{
    for (const QString& name : names) {
        if (name.startsWith(QLatin1Char('.')) && name.endsWith(suffix))
            return name;
    }
    return {};
}
} // namespace ReplaceSteps
