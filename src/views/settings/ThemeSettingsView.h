#pragma once

#include "core/themes/AppTheme.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class ThemePreview;
class ThemeStore;

// The "Temi" tab of the settings: the list of themes, a live preview of the selected one,
// and either the editor of a custom theme or, for a built-in one, a note and a button that
// duplicates it. The tab keeps no copy of any theme: every choice and every edit (each
// keystroke of the name included) goes to the store at once, and every window follows.
class ThemeSettingsView final : public QWidget
{
    Q_OBJECT
public:
    explicit ThemeSettingsView(ThemeStore& store, QWidget* parent = nullptr);

    // The file panels: given the suggested name (empty when opening), the chosen path, or
    // empty when the user cancelled. Tests put their own in place of the dialogs.
    using FileChooser = std::function<QString(QWidget* parent, const QString& suggested)>;
    void setOpenChooser(FileChooser chooser) { m_chooseOpen = std::move(chooser); }
    void setSaveChooser(FileChooser chooser) { m_chooseSave = std::move(chooser); }
    // The colour well's picker: the colour chosen, or an invalid one when cancelled.
    using ColourPicker = std::function<QColor(QWidget* parent, const QColor& initial)>;
    void setColourPicker(ColourPicker picker) { m_pickColour = std::move(picker); }

    // Imports the file the user chooses / exports the current theme to one.
    void importTheme();
    void exportTheme();
    // The same without the panel; false when it failed (the message line says why).
    bool importFile(const QString& path);
    bool exportFile(const QString& path);
    // The theme's name with "/", NUL and other control characters replaced, followed by
    // ".briveltheme.json": an imported theme's name comes from outside.
    static QString suggestedFileName(const AppTheme& theme);

    // The last failed import or export, or empty.
    QString message() const { return m_message; }

    // The parts, for the window and for tests.
    QListWidget* list() const { return m_list; }
    ThemePreview* preview() const { return m_preview; }
    QLineEdit* nameField() const { return m_name; }
    QComboBox* appearanceChoice() const { return m_appearance; }
    QCheckBox* colourSwitch(AppTheme::Field field) const;
    QPushButton* colourWell(AppTheme::Field field) const;
    QWidget* editor() const { return m_editor; }
    QLabel* builtinNote() const { return m_builtinNote; }
    QPushButton* duplicateBuiltinButton() const { return m_duplicateBuiltin; }
    QPushButton* duplicateButton() const { return m_duplicate; }
    QPushButton* deleteButton() const { return m_delete; }

protected:
    void changeEvent(QEvent* event) override;

private:
    struct ColourRow {
        AppTheme::Field field;
        QCheckBox* toggle;
        QPushButton* well;
        QLabel* systemText;
    };

    void buildEditor();
    void refresh();
    void rebuildList();
    void listSelectionChanged();
    void showTheme(const AppTheme& theme);
    // Reads the edited theme from the store, changes it and saves it whole.
    void edit(const std::function<void(AppTheme&)>& change);
    AppTheme editedTheme() const;
    void pickColour(AppTheme::Field field);
    void setMessage(const QString& text);
    void showSelectionReadably();

    ThemeStore& m_store;
    QString m_message;
    QString m_editedID;
    QList<QPair<QString, QString>> m_listed; // id and name of each row shown
    FileChooser m_chooseOpen;
    FileChooser m_chooseSave;
    ColourPicker m_pickColour;

    QListWidget* m_list;
    ThemePreview* m_preview;
    QWidget* m_builtin;
    QLabel* m_builtinNote;
    QPushButton* m_duplicateBuiltin;
    QWidget* m_editor;
    QLineEdit* m_name = nullptr;
    QComboBox* m_appearance = nullptr;
    QList<ColourRow> m_colourRows;
    QPushButton* m_duplicate = nullptr;
    QPushButton* m_delete = nullptr;
    QWidget* m_messageRow;
    QLabel* m_messageSymbol;
    QLabel* m_messageText;
};
