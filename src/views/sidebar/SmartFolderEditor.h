#pragma once

#include "core/search/SmartFolder.h"

#include <QDialog>

#include <functional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class SmartFolderPreview;

// The sheet that creates or changes a smart folder: its name, where it searches, whether
// all criteria or one must hold, and the criteria, with a live count of the results.
// Nothing reaches the store before "Salva".
class SmartFolderEditor final : public QDialog
{
    Q_OBJECT
public:
    SmartFolderEditor(
        const SmartFolder& draft, bool isNew, std::function<void(const SmartFolder&)> onSave, QWidget* parent = nullptr);
    ~SmartFolderEditor() override;

    const SmartFolder& draft() const { return m_draft; }
    bool canSave() const;
    SmartFolderPreview* preview() const { return m_preview; }

    QLineEdit* nameField() const { return m_name; }
    QComboBox* scopePicker() const { return m_scope; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* addButton() const { return m_add; }
    QLabel* resultLabel() const { return m_result; }
    // The widgets of the criterion rows, in order (kind picker, value control, remove button).
    struct RowWidgets {
        QComboBox* kind = nullptr;
        QWidget* value = nullptr;
        QToolButton* remove = nullptr;
    };
    QList<RowWidgets> rows() const { return m_rows; }
    // Sets the scope as the folder panel does when the user confirms a folder.
    void chooseScope(const QString& path);

private:
    void buildRows();
    void refreshScope();
    void changed();
    void save();

    SmartFolder m_draft;
    SmartFolder m_previewed;
    bool m_previewedOnce = false;
    std::function<void(const SmartFolder&)> m_onSave;
    SmartFolderPreview* m_preview;
    QLineEdit* m_name;
    QComboBox* m_scope;
    QButtonGroup* m_match;
    QVBoxLayout* m_criteria;
    QWidget* m_criteriaBox;
    QPushButton* m_add;
    QLabel* m_result;
    QPushButton* m_save;
    QList<RowWidgets> m_rows;
};
