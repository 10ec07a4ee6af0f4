#pragma once

#include "core/remote/RemoteError.h"

#include <QString>
#include <QStringList>

#include <functional>

// A folder transfer that copied what it could: some items inside failed, and the message
// names each with its reason, and the items it never reached when it had to stop.
class RemotePartial : public RemoteError
{
public:
    explicit RemotePartial(QString message)
        : RemoteError(std::move(message))
    {
    }
};

// What a folder transfer could not copy. An item that fails is recorded with its reason
// and the walk goes on with the rest of its folder; when the walk has to stop (the
// connection is gone), every item it never reached, at every level, is recorded as left.
// A cancellation is no failure of an item: it ends the walk at once, unrecorded.
//
//   TreeReport report;
//   report.run([&] { walk(top, report); });   // throws RemotePartial when anything failed
//   … inside walk: report.forEach(entries, pathOf, [&](const RemoteEntry& e) { … }, alive);
class TreeReport final
{
public:
    // Runs `step` for each item in order; `pathOf(item)` names it. A failure of an item is
    // recorded; when `alive` then answers false, the rest are recorded as left and the
    // walk stops.
    template <typename Items, typename PathOf, typename Step>
    void forEach(const Items& items, PathOf pathOf, Step step, const std::function<bool()>& alive = {})
    {
        for (qsizetype i = 0; i < qsizetype(items.size()); ++i) {
            const auto& item = items[i];
            try {
                step(item);
            } catch (const Stopped&) {
                for (qsizetype j = i + 1; j < qsizetype(items.size()); ++j)
                    m_left.append(pathOf(items[j]));
                throw;
            } catch (const CancelledError&) {
                throw;
            } catch (const RemotePartial& partial) {
                m_partial.append(partial.message()); // a folder that copied what it could says so itself
            } catch (const AppError& error) {
                try {
                    failed(pathOf(item), error.message(), alive);
                } catch (const Stopped&) {
                    for (qsizetype j = i + 1; j < qsizetype(items.size()); ++j)
                        m_left.append(pathOf(items[j]));
                    throw;
                }
            }
        }
    }

    // Records an item that failed elsewhere (on another thread of the walk); when `alive`
    // then answers false, the walk stops.
    void failed(const QString& path, const QString& reason, const std::function<bool()>& alive = {})
    {
        // The reason is a sentence of its own: its full stop would close the parentheses
        // and then the list's sentence a second time.
        m_failed.append(QStringLiteral("«%1» (%2)").arg(path, clauseOf(reason)));
        if (alive && !alive())
            throw Stopped();
    }

    // Records an item the walk will not reach, as it stops.
    void left(const QString& path) { m_left.append(path); }

    // Runs the whole walk; afterwards throws RemotePartial when anything was recorded.
    void run(const std::function<void()>& walk);
    // Runs `walk` (a run() of a folder upload) and tells `notices` at its end, the messages
    // of items that went through with one (RemoteLeftover): after the walk's RemotePartial,
    // or as a RemoteLeftover of their own.
    static void tellingNotices(const QStringList& notices, const std::function<void()>& walk);

    bool isEmpty() const { return m_failed.isEmpty() && m_left.isEmpty() && m_partial.isEmpty(); }
    // The items that failed with their reasons, then those left; a few of each by name.
    QString message() const;

private:
    struct Stopped {
    };
    QStringList m_failed; // "«path» (reason)"
    QStringList m_left;
    QStringList m_partial; // the messages of items that were copied in part
};
