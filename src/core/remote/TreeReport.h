#pragma once

#include "core/remote/RemoteError.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A folder transfer that copied what it could: some items inside failed, and the message
// names each with its reason, and the items it never reached when it had to stop.
class RemotePartial : public RemoteError
{
public:
    explicit RemotePartial(QString message)
        : RemoteError(std::move(message))
    {
    }

    // The same failure with `edit` applied to its message and to each item it counts (a
    // folder's path written as the user knows it).
    RemotePartial edited(const std::function<QString(QString)>& edit) const;

private:
    friend class TreeReport;
    // What a TreeReport recorded: another report that takes this one in counts its items
    // with its own under one heading.
    struct Items {
        QStringList failed, told, left;
    };
    RemotePartial(QString message, Items items)
        : RemoteError(std::move(message))
        , m_items(std::move(items))
    {
    }
    std::optional<Items> m_items;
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
                take(partial); // a folder that copied what it could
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
        m_failed.append(QStringLiteral("«%1»: %2").arg(path, reason));
        if (alive && !alive())
            throw Stopped();
    }

    // Records an item the walk will not reach, as it stops.
    void left(const QString& path) { m_left.append(path); }
    // Records what another part of the transfer could not copy: the items of a report are
    // counted with these, any other message is told as it stands.
    void take(const RemotePartial& partial);
    // Records a sentence told after the items that failed (a temporary file left behind).
    void tell(const QString& text) { m_told.append(text); }

    // Runs the whole walk; afterwards throws RemotePartial when anything was recorded.
    void run(const std::function<void()>& walk);
    // Throws RemotePartial with the message when anything was recorded.
    void throwIfAny() const;
    // Runs `walk` (a run() of a folder upload) and tells `notices` at its end, the messages
    // of items that went through with one (RemoteLeftover): after the walk's RemotePartial,
    // or as a RemoteLeftover of their own.
    static void tellingNotices(const QStringList& notices, const std::function<void()>& walk);

    bool isEmpty() const { return m_failed.isEmpty() && m_left.isEmpty() && m_told.isEmpty(); }
    // Every item that failed with its reason ("«a/b.txt»: Permesso negato."), as a copy
    // job says them: one a line under a heading that counts them when there are several;
    // then what else is told, and every item left, one a line. Nothing is cut: the job's
    // entry in the activity log keeps it all.
    QString message() const;

private:
    struct Stopped {
    };
    QStringList m_failed; // "«path»: reason"
    QStringList m_told; // whole messages: of items copied in part, of what stayed behind
    QStringList m_left;
};
