/*
 * Runs a rename sheet from its list of URLs to the finished batch. A worker reads the items' facts
 * once; each change of rules or order then starts a preview that waits for those facts, sorts
 * them, applies the rules and posts its results back to the GUI thread. A cancel flag made for
 * each preview both stops it and identifies it, so that only the newest one is published. Applying
 * turns the ok results into pairs, renames them on a worker and posts back progress and outcome,
 * with the history receiving a successful batch even if the sheet has closed.
 */
#include "MultiRenameModel.h"

#include "MultiRename.h"
#include "MultiRenameError.h"
#include "MultiRenameHistory.h"
#include "RenamePresetStore.h"
#include "core/base/AppEvents.h"
#include "core/base/NaturalOrder.h"
#include "platform/FileOps.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <numeric>

QList<MultiRenameModel::Order> MultiRenameModel::allOrders()
{
    return { Order::name, Order::modified, Order::size };
}

QString MultiRenameModel::title(Order order)
{
    switch (order) {
    case Order::name:
        return tr("Nome");
    case Order::modified:
        return tr("Data di modifica");
    case Order::size:
        return tr("Dimensione");
    }
    return {};
}

MultiRenameModel::MultiRenameModel(const QList<QUrl>& urls, const std::optional<QString>& presetName, QObject* parent)
    : MultiRenameModel(urls, presetName, UserDefaults::shared(), MultiRenameHistory::shared(), parent)
{
}

// The facts of the sheet's items, read once, and their listing order for each order,
// computed once by whichever preview first needs it: the facts never change while the
// sheet is open. Shared by the previews' worker threads.
struct MultiRenameModel::Facts {
    // In the order given; the sorted lists hold indices into this one, so it must not be
    // reordered.
    QList<RenameSource> sources;
    // Both arrays are indexed by int(Order) and have one place per enumerator, so a new order
    // needs a larger size here.
    std::once_flag sortedOnce[3];
    std::vector<qsizetype> sorted[3];

    const std::vector<qsizetype>& order(Order by)
    {
        // Previews that need the same order at once wait for a single sort. Sizes 30, 10 and 20
        // give the indices 1, 2, 0.
        std::call_once(sortedOnce[int(by)], [this, by] {
            std::vector<qsizetype>& order = sorted[int(by)];
            order.resize(size_t(sources.size()));
            std::iota(order.begin(), order.end(), 0);
            switch (by) {
            case Order::name:
                NaturalOrder::sort(order, [this](qsizetype i) { return sources.at(i).name; });
                break;
            case Order::modified: {
                // Items without a date count as the distant past, so they come first.
                auto time = [this](qsizetype i) {
                    const auto& d = sources.at(i).modified;
                    return d && d->isValid() ? d->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
                };
                // Stable, so items with the same time stay in the order given.
                std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return time(a) < time(b); });
                break;
            }
            case Order::size:
                // Items that could not be read have size 0 and so come among the first; equal
                // sizes keep the order given.
                std::stable_sort(order.begin(), order.end(),
                    [this](qsizetype a, qsizetype b) { return sources.at(a).size < sources.at(b).size; });
                break;
            }
        });
        // call_once makes the filled list visible to every thread that passes it, and nothing
        // writes to it later, so no lock is needed to read it. The reference lasts as long as the
        // Facts.
        return sorted[int(by)];
    }
};

MultiRenameModel::MultiRenameModel(const QList<QUrl>& urls, const std::optional<QString>& presetName, UserDefaults& defaults,
    MultiRenameHistory& history, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_history(history)
    , m_now(QDateTime::currentDateTime())
{
    // The starting rule, which stays unless a preset with the requested name is found below.
    m_rules = { RenameRule(RenameRule::Kind::replace) };
    m_presets = RenamePresetStore::load(m_defaults);
    // Looking at every item takes long on a slow volume or for many items: the facts are
    // read on a worker thread, and the first preview lands with them.
    m_facts = QtConcurrent::run([urls] {
        // Held by a shared pointer, so each preview takes the same facts and the same sorted lists
        // out of the future, without copying them.
        auto facts = std::make_shared<Facts>();
        facts->sources = MultiRename::sources(urls);
        return facts;
    });
    // Every row shows at once, by its name; the first preview fills in the new names.
    m_sources.reserve(urls.size());
    m_results.reserve(urls.size());
    for (const QUrl& url : urls) {
        m_sources.append(RenameSource(url));
        m_results.append(RenameResult { m_sources.last(), m_sources.last().name, RenameStatus::unchanged() });
    }
    if (presetName) {
        const auto preset
            = std::find_if(m_presets.cbegin(), m_presets.cend(), [&](const RenamePreset& p) { return p.name == *presetName; });
        if (preset != m_presets.cend()) {
            const RenamePreset chosen = *preset;
            load(chosen);
            // load() has already started a preview through setRules(); going on to recompute()
            // would only cancel it and start another.
            return;
        }
    }
    recompute();
}

MultiRenameModel::~MultiRenameModel()
{
    // Only the preview is stopped. Its thread shares ownership of the flag, so it can go on
    // reading it after the model is gone. A running batch is deliberately left alone.
    if (m_previewCancel)
        m_previewCancel->store(true);
}

void MultiRenameModel::setRules(const QList<RenameRule>& rules)
{
    m_rules = rules;
    emit rulesChanged();
    recompute();
}

void MultiRenameModel::setRule(const RenameRule& rule)
{
    for (RenameRule& r : m_rules) {
        if (r.id == rule.id) {
            // An edit that changes nothing emits no signal and leaves the running preview alone.
            // An id that is not in the list does nothing either.
            if (r == rule)
                return;
            r = rule;
            emit rulesChanged();
            recompute();
            return;
        }
    }
}

void MultiRenameModel::setOrder(Order order)
{
    m_order = order;
    emit orderChanged();
    recompute();
}

void MultiRenameModel::setErrorMessage(const std::optional<QString>& message)
{
    m_errorMessage = message;
    emit errorMessageChanged();
}

int MultiRenameModel::changedCount() const
{
    return int(std::count_if(m_results.cbegin(), m_results.cend(),
        [](const RenameResult& r) { return r.status.kind != RenameStatus::Kind::unchanged; }));
}

int MultiRenameModel::problemCount() const
{
    return int(std::count_if(m_results.cbegin(), m_results.cend(), [](const RenameResult& r) { return r.status.isProblem(); }));
}

bool MultiRenameModel::canApply() const
{
    // While no preview is running the counts belong to the current rules. With 10 results, 7
    // unchanged and 3 changed, the batch may run; if one of those 3 has a problem, it may not.
    return !m_previewing && !m_applying && changedCount() > 0 && problemCount() == 0 && m_invalidRules.isEmpty();
}

void MultiRenameModel::recompute()
{
    // A heavy expression over many names takes seconds: typing goes on meanwhile, and each
    // keystroke stops the preview of the one before.
    if (m_previewCancel)
        m_previewCancel->store(true);
    // A new flag each time, not the old one reset: the earlier thread may not have looked at it
    // yet and would carry on. Its address also tells this preview from later ones when the results
    // arrive.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_previewCancel = cancel;
    setPreviewing(true);
    QPointer<MultiRenameModel> self(this);
    (void)QtConcurrent::run([self, cancel, facts = m_facts, rules = m_rules, order = m_order, now = m_now]() mutable {
        // The facts, once they are read (by this thread when no other has begun).
        const std::shared_ptr<Facts> known = facts.result();
        // Of several previews that waited for the facts, the outdated ones end here before sorting
        // or applying rules.
        if (cancel->load())
            return;
        QList<RenameSource> sorted;
        sorted.reserve(known->sources.size());
        // Sorted before the rules run, because preview() numbers the items by their place in the
        // list it gets.
        for (qsizetype i : known->order(order))
            sorted.append(known->sources.at(i));
        MultiRename::PreviewControl control;
        control.cancelled = cancel.get();
        auto preview = std::make_shared<MultiRename::Preview>(MultiRename::preview(sorted, rules, now, control));
        // A cancelled preview returns meaningless results, so they must not be handed over.
        if (cancel->load())
            return;
        // Handed over through the program-wide events object, which outlives every model:
        // this thread never looks at the model itself, which the GUI thread may be deleting.
        MainThread::post(&AppEvents::shared(), [self, cancel, preview, known] {
            // Only the newest preview is published.
            if (!self || cancel->load() || self->m_previewCancel != cancel)
                return;
            // The sources keep the order given while the results follow the listing order, so the
            // same index can mean different items in the two lists.
            self->m_sources = known->sources;
            self->m_results = std::move(preview->results);
            self->m_invalidRules = std::move(preview->invalidRules);
            // Cleared once the new results are in place, so that listeners of either signal find
            // canApply() already up to date.
            self->setPreviewing(false);
            emit self->resultsChanged();
        });
    });
}

void MultiRenameModel::setPreviewing(bool previewing)
{
    // A preview that replaces a running one emits nothing here, as the state stays the same.
    if (m_previewing == previewing)
        return;
    m_previewing = previewing;
    emit previewingChanged();
}

void MultiRenameModel::addRule(RenameRule::Kind kind)
{
    // Rules run in list order, so a new one works on what the earlier ones made of the name.
    m_rules.append(RenameRule(kind));
    emit rulesChanged();
    recompute();
}

void MultiRenameModel::remove(const QUuid& rule)
{
    m_rules.removeIf([&](const RenameRule& r) { return r.id == rule; });
    emit rulesChanged();
    recompute();
}

void MultiRenameModel::move(const QUuid& rule, int offset)
{
    const auto it = std::find_if(m_rules.cbegin(), m_rules.cend(), [&](const RenameRule& r) { return r.id == rule; });
    if (it == m_rules.cend())
        return;
    const qsizetype from = it - m_rules.cbegin();
    const qsizetype to = from + offset;
    // Of 3 rules, the last one (2) moved by 1 would go to 3, which is outside the list, so nothing
    // happens and no signal is sent.
    if (to < 0 || to >= m_rules.size())
        return;
    // An exchange, not a shift: moving the first of a, b, c by 2 gives c, b, a.
    m_rules.swapItemsAt(from, to);
    emit rulesChanged();
    recompute();
}

bool MultiRenameModel::apply()
{
    if (m_previewing || m_applying)
        return false;
    QList<RenamePair> pairs;
    QList<QUrl> finals;
    finals.reserve(m_results.size());
    for (const RenameResult& r : std::as_const(m_results)) {
        // `finals` gets one URL per result, in listing order, while `pairs` gets only the items to
        // rename, so the two may differ in length.
        if (r.status.kind == RenameStatus::Kind::ok) {
            // A slash is added only where the folder lacks one: "/" and "a" give "/a", "/tmp" and
            // "a" give "/tmp/a".
            const QUrl to = FileOps::localUrl(FileOps::pathBytes(
                (r.source.folder.endsWith(QLatin1Char('/')) ? r.source.folder : r.source.folder + QLatin1Char('/')) + r.newName));
            pairs.append({ r.source.url, to });
            finals.append(to);
        } else {
            finals.append(r.source.url);
        }
    }
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_applyCancel = cancel;
    m_applying = true;
    // Reset before applyingChanged, so that listeners don't see the 1 left by an earlier batch.
    setApplyProgress(0);
    emit applyingChanged();
    // The batch may outlast both the model and the history, so the worker only carries these
    // guarded pointers along, and they are tested on the GUI thread.
    QPointer<MultiRenameModel> self(this);
    QPointer<MultiRenameHistory> history(&m_history);
    // 200 items on a stick take about a second: the window goes on meanwhile. The batch
    // runs to its end (or stops, on request, with everything put back) whatever becomes of
    // the sheet, and goes to the history.
    (void)QtConcurrent::run([self, history, cancel, pairs, finals] {
        MultiRename::PerformControl control;
        control.cancelled = cancel.get();
        // The progress reaches the window at most every 50 ms.
        auto reported = std::chrono::steady_clock::now();
        // Capturing `reported` by reference works because perform() makes its calls before it
        // returns, while the variable still exists.
        control.progress = [self, &reported](qsizetype done, qsizetype total) {
            const auto now = std::chrono::steady_clock::now();
            // The last move passes whatever the time, so the bar gets to the end even in a batch
            // shorter than 50 ms.
            if (done < total && now < reported + std::chrono::milliseconds(50))
                return;
            reported = now;
            // 3 moves of 12 give 0.25; a total of 0 counts as complete and avoids the division.
            const double progress = total > 0 ? double(done) / double(total) : 1.0;
            MainThread::post(&AppEvents::shared(), [self, progress] {
                // A report that arrives when no batch is running is dropped.
                if (self && self->m_applying)
                    self->setApplyProgress(progress);
            });
        };
        // Filled by the worker before it posts and read by the GUI thread only afterwards, so
        // these two need no lock.
        auto error = std::make_shared<std::optional<MultiRenameError>>();
        auto items = std::make_shared<QList<std::optional<RenamedItem>>>();
        try {
            MultiRename::perform(pairs, {}, control);
            *items = MultiRenameHistory::itemsAfter(pairs);
        } catch (const MultiRenameError& e) {
            *error = e;
        }
        MainThread::post(&AppEvents::shared(), [self, history, pairs, finals, error, items] {
            // Comes before the check of the model: the batch is recorded and the panes reload even
            // when the sheet has been closed.
            if (!*error) {
                if (history)
                    history->setLast(pairs, *items);
                AppEvents::postFilesChanged();
            }
            if (!self)
                return;
            // Cleared before any outcome is signalled, so that a listener finds the model ready
            // for another batch.
            self->m_applying = false;
            self->m_applyCancel.reset();
            emit self->applyingChanged();
            if (!*error) {
                self->setApplyProgress(1);
                emit self->applied(finals);
            } else if ((*error)->cancelled() && (*error)->leftBehind().isEmpty()) {
                // A requested stop that put everything back is no error and shows no message. One
                // that left items behind goes on to the last branch, since the user must learn
                // where they are.
                emit self->stopped();
            } else if ((*error)->leftBehind().isEmpty()) {
                self->setErrorMessage(tr("Rinomina non riuscita, non è stato cambiato nulla: %1").arg((*error)->message()));
            } else {
                self->setErrorMessage(tr("Rinomina non riuscita: %1 Non è stato possibile rimettere a posto: %2")
                                          .arg((*error)->message(), (*error)->leftBehindText()));
            }
        });
    });
    return true;
}

void MultiRenameModel::stopApplying()
{
    // Only raises the flag: isApplying() stays true until the worker has put things back and
    // reported. Without a batch there is no flag and nothing happens.
    if (m_applyCancel)
        m_applyCancel->store(true);
}

void MultiRenameModel::setApplyProgress(double progress)
{
    if (m_applyProgress == progress)
        return;
    m_applyProgress = progress;
    emit applyProgressChanged();
}

void MultiRenameModel::savePreset(const QString& name)
{
    // Narrows the range from both ends: " a b " has `from` at 1 and `to` at 4, which gives "a b".
    // Blanks inside the name stay, and a name made only of blanks ends up empty.
    qsizetype from = 0;
    qsizetype to = name.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(name.at(from)))
        ++from;
    while (to > from && blank(name.at(to - 1)))
        --to;
    const QString trimmed = name.mid(from, to - from);
    if (trimmed.isEmpty())
        return;
    // The match is exact, so names that differ in letter case are separate presets. The
    // replacement gets a new id.
    m_presets.removeIf([&](const RenamePreset& p) { return p.name == trimmed; });
    m_presets.append(RenamePreset { QUuid::createUuid(), trimmed, m_rules });
    RenamePresetStore::save(m_presets, m_defaults);
    emit presetsChanged();
}

void MultiRenameModel::load(const RenamePreset& preset)
{
    QList<RenameRule> copies = preset.rules;
    // Rules are found by id when edited, moved or removed, so the sheet's copies must not share
    // theirs with the stored preset.
    for (RenameRule& rule : copies)
        rule.id = QUuid::createUuid();
    setRules(copies);
}

void MultiRenameModel::deletePreset(const RenamePreset& preset)
{
    // Matched by id, so a copy of the preset held by the caller will do.
    m_presets.removeIf([&](const RenamePreset& p) { return p.id == preset.id; });
    RenamePresetStore::save(m_presets, m_defaults);
    emit presetsChanged();
}
