#pragma once

#include "core/remote/RemoteClient.h"

#include <QStringList>

#include <functional>

// For tests of replacements on servers: a hook on the steps of a replacement
// (RemoteClient::setReplaceHook), and the hidden names those steps leave.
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
