/*
 * Builds a dialog with a heading, an optional message, a name field and two buttons in one column,
 * and returns it unopened together with its field. The buttons end in accept() or reject(), and
 * the caller reads the name from the returned field.
 */
#include "views/base/NamePrompt.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NamePrompt::Parts NamePrompt::make(QWidget* parent, const QString& objectName, const QString& title, const QString& message,
    const QString& fieldName, const QString& placeholder)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    // The returned pointers are valid only until the closed dialog is deleted, so the name has to
    // be read while its accepted signal is handled.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title, dialog);
    heading->setTextFormat(Qt::PlainText); // titles and messages may hold names
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    // An empty message adds no label, so it leaves no gap between heading and field.
    if (!message.isEmpty()) {
        auto* text = new QLabel(message, dialog);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        column->addWidget(text);
    }
    auto* name = new QLineEdit(dialog);
    name->setObjectName(fieldName);
    name->setPlaceholderText(placeholder);
    column->addWidget(name);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* save = buttons->addButton(QDialog::tr("Salva"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("saveButton"));
    // Enter in the name field then presses this button.
    save->setDefault(true);
    buttons->addButton(QDialog::tr("Annulla"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancelButton"));
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return { dialog, name };
}
