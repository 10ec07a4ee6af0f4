#pragma once

#include "RenamePreset.h"
#include "RenameResult.h"
#include "RenameRule.h"
#include "RenameSource.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class MultiRenameHistory;
class UserDefaults;

// The model of one rename sheet: the items, the editable rules, the listing order, the
// live preview with its problems and the saved presets; it carries out the batch.
// Nothing of the disk is read or written on the GUI thread: the items' facts (type, dates,
// size) are read on a worker thread as the sheet opens, every change of the rules or the
// order starts a new preview on a worker thread and stops the one still running (typing
// never waits for a preview), and the batch runs on a worker thread with its progress.
// The results are those of the newest rules once `isPreviewing()` is false again. GUI
// thread only.
class MultiRenameModel final : public QObject
{
    Q_OBJECT
public:
    // The order in which items are listed and numbered.
    enum class Order { name, modified, size };
    static QList<Order> allOrders();
    static QString title(Order order);

    // `defaults` holds the presets and `history` receives a successful batch; both are
    // the program's own unless a test gives others.
    MultiRenameModel(const QList<QUrl>& urls, const std::optional<QString>& presetName, QObject* parent = nullptr);
    MultiRenameModel(const QList<QUrl>& urls, const std::optional<QString>& presetName, UserDefaults& defaults,
        MultiRenameHistory& history, QObject* parent = nullptr);
    ~MultiRenameModel() override;

    // The items in the order given; their facts are in once the first preview has landed
    // (until then only their names and folders).
    const QList<RenameSource>& sources() const { return m_sources; }
    QDateTime now() const { return m_now; }

    const QList<RenameRule>& rules() const { return m_rules; }
    void setRules(const QList<RenameRule>& rules);
    // Replaces the rule with the same id (one field edited in a card).
    void setRule(const RenameRule& rule);

    Order order() const { return m_order; }
    void setOrder(Order order);

    // Until the first preview lands, every item with its current name, unchanged, in the
    // order given.
    const QList<RenameResult>& results() const { return m_results; }
    // A preview of the current rules and order is still being made: the results are
    // those of earlier ones, and the batch may not run.
    bool isPreviewing() const { return m_previewing; }
    const QSet<QUuid>& invalidRules() const { return m_invalidRules; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString>& message);
    const QList<RenamePreset>& presets() const { return m_presets; }

    // Results that change (problems included), results with a problem, and whether the
    // batch may run (never while a preview is being made or a batch runs).
    int changedCount() const;
    int problemCount() const;
    bool canApply() const;

    void addRule(RenameRule::Kind kind);
    void remove(const QUuid& rule);
    // Exchanges the rule with the one `offset` places away; nothing when there is none.
    void move(const QUuid& rule, int offset);

    // Starts renaming every result that is ok, on a worker thread, and returns true. Once
    // done, `applied` hands every item's URL in listing order (the new one where it
    // changed) and the batch goes to the history; a failure sets errorMessage instead, and
    // a batch stopped by stopApplying() with everything put back emits `stopped`. While a
    // preview is being made (the results are not yet those of the rules) or a batch runs,
    // it starts nothing and returns false.
    bool apply();
    bool isApplying() const { return m_applying; }
    // How far the batch is, from 0 to 1.
    double applyProgress() const { return m_applyProgress; }
    // Stops the batch before its next move; what it moved is put back.
    void stopApplying();

    // Saves the rules under `name` (trimmed of blanks and tabs; a blank name does nothing),
    // replacing a preset of exactly that name; the new preset goes at the end.
    void savePreset(const QString& name);
    // Takes copies of the preset's rules with new ids.
    void load(const RenamePreset& preset);
    void deletePreset(const RenamePreset& preset);

signals:
    void rulesChanged();
    void orderChanged();
    void resultsChanged();
    void errorMessageChanged();
    void presetsChanged();
    void previewingChanged();
    void applyingChanged();
    void applyProgressChanged();
    void applied(const QList<QUrl>& finals);
    void stopped();

private:
    struct Facts;
    void recompute();
    void setPreviewing(bool previewing);
    void setApplyProgress(double progress);

    UserDefaults& m_defaults;
    MultiRenameHistory& m_history;
    // The items' facts, read once on a worker thread; every preview waits for them.
    QFuture<std::shared_ptr<Facts>> m_facts;
    QList<RenameSource> m_sources;
    QDateTime m_now;
    QList<RenameRule> m_rules;
    Order m_order = Order::name;
    QList<RenameResult> m_results;
    QSet<QUuid> m_invalidRules;
    std::optional<QString> m_errorMessage;
    QList<RenamePreset> m_presets;
    // The preview being made, stopped when a newer one starts or the model goes.
    std::shared_ptr<std::atomic_bool> m_previewCancel;
    bool m_previewing = false;
    // The batch being made; it runs to its end even when the model goes.
    std::shared_ptr<std::atomic_bool> m_applyCancel;
    bool m_applying = false;
    double m_applyProgress = 0;
};
