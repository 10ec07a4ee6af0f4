#pragma once

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <functional>
#include <optional>

class MultiRenameModel;
class QComboBox;
class QLabel;
class QListView;
class QMenu;
class QProgressBar;

class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;
class RuleCard;

// The rename sheet: the rules on the left, one card each; the live preview of every new
// name on the right; below them the presets, a summary and the buttons. It owns its model
// for its whole life. The batch runs off the GUI thread with its progress below the
// preview; meanwhile the rules can't change, and "Annulla" (or closing the sheet) stops it
// and puts back what it moved. A successful rename hands every item's final URL to
// `onFinish` (the window selects them) and closes the sheet; a failure is shown and the
// sheet stays.
class MultiRenameView final : public QDialog
{
    Q_OBJECT
public:
    using FinishAction = std::function<void(const QList<QUrl>&)>;

    MultiRenameView(
        const QList<QUrl>& urls, const std::optional<QString>& presetName, FinishAction onFinish, QWidget* parent = nullptr);
    // A sheet over a model made by the caller (tests give one with their own settings);
    // the sheet takes it over.
    MultiRenameView(MultiRenameModel* model, FinishAction onFinish, QWidget* parent = nullptr);

    // The example patterns every date rule offers.
    static QStringList dateFormats();
    // Whether the batch rename is offered for these items: it renames files of this
    // computer only, so a selection on a server is never offered the sheet.
    static bool offeredFor(const QSet<QUrl>& urls);
    // Why the sheet's items can't be renamed, said before any rule is written; none when
    // they all can.
    static std::optional<QString> refusal(const QList<QUrl>& urls);

    // Registers the sheet for the main windows' rename requests, and lends the menus the
    // undo of the last batch. Called once at start-up.
    static void install();

    MultiRenameModel* model() const { return m_model; }
    QList<RuleCard*> cards() const { return m_cards; }
    QString summary() const;
    QMenu* presetMenu() const { return m_presetMenu; }
    QDialog* savePresetDialog() const { return m_savePreset; }
    QMessageBox* errorAlert() const { return m_errorAlert; }

    // The rename button's action: starts the batch while it may run.
    void rename();
    // While the batch runs, stops it (the sheet closes once all is put back); else closes.
    void reject() override;
    // The preset menu's "Salva le regole come preset…": asks for a name.
    void askPresetName();

private:
    void build();
    QWidget* rulesPanel();
    QWidget* previewPanel();
    QWidget* footer();
    void rebuildCards();
    void rebuildPresetMenu();
    void updateState();
    void showError();

    MultiRenameModel* m_model;
    FinishAction m_onFinish;
    // The items never change while the sheet is open: read once.
    std::optional<QString> m_refusal;
    QVBoxLayout* m_cardColumn = nullptr;
    QList<RuleCard*> m_cards;
    QLabel* m_noRules = nullptr;
    QComboBox* m_order = nullptr;
    QListView* m_preview = nullptr;
    QMenu* m_presetMenu = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_renameButton = nullptr;
    QProgressBar* m_progress = nullptr; // while the batch runs
    QWidget* m_rulesPanel = nullptr;
    QWidget* m_presetsButton = nullptr;
    QTimer* m_slowPreview = nullptr; // runs from the start of a preview until it is slow
    QPointer<QDialog> m_savePreset;
    QPointer<QMessageBox> m_errorAlert;
};
