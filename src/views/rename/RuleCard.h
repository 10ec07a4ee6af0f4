#pragma once

#include "core/rename/RenameRule.h"

#include <QFrame>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QToolButton;
class QVBoxLayout;

// The editor of one rename rule in the rename sheet: a header with the enable checkbox,
// the kind and the buttons to move or remove the rule, then the controls of the fields
// its kind reads. Every edit is handed on at once as the whole changed rule; the sheet
// writes it into its model, which recomputes the preview and hands the rule back.
class RuleCard final : public QFrame
{
    Q_OBJECT
public:
    RuleCard(const RenameRule& rule, const QStringList& dateFormats, QWidget* parent = nullptr);

    const RenameRule& rule() const { return m_rule; }
    // Shows `rule` (same id) as it now is, leaving alone the control being typed in.
    void setRule(const RenameRule& rule);
    bool isInvalid() const { return m_invalid; }
    void setInvalid(bool invalid);

signals:
    void edited(const RenameRule& rule);
    void moveUp();
    void moveDown();
    void remove();

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildFields(QVBoxLayout* column);
    QLineEdit* textField(QVBoxLayout* column, const QString& name, const QString& placeholder, QString RenameRule::*field);
    // A text field with its label in front: for values whose default is not empty (a
    // separator of blanks), where a placeholder would never show.
    QLineEdit* labelledField(QVBoxLayout* column, const QString& name, const QString& label, QString RenameRule::*field);
    QCheckBox* checkBox(QVBoxLayout* column, const QString& name, const QString& label, bool RenameRule::*field);
    QSpinBox* stepper(
        QVBoxLayout* column, const QString& name, const QString& label, int minimum, int maximum, qint64 RenameRule::*field);
    template <typename E>
    QComboBox* picker(
        QVBoxLayout* column, const QString& name, const QString& label, const QList<E>& cases, E RenameRule::*field);
    void targetPicker(QVBoxLayout* column);
    void positionPicker(QVBoxLayout* column, bool allowIndex);
    void change(const std::function<void(RenameRule&)>& edit);
    void refresh();
    // Gives the fields, out of reach while the rule is off, the card's own text colours.
    void fadeFields();

    RenameRule m_rule;
    QStringList m_dateFormats;
    bool m_invalid = false;
    QCheckBox* m_enabled = nullptr;
    QWidget* m_fields = nullptr;
    QLabel* m_invalidCaption = nullptr;
    QSpinBox* m_indexStepper = nullptr;
    QLineEdit* m_replacement = nullptr;
    // Brings every control back to the rule's values (the kind's own ones).
    QList<std::function<void()>> m_refreshers;
};
