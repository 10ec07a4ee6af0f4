#pragma once

#include <QString>

class QDialog;
class QLineEdit;
class QWidget;

// A small window-modal dialog that asks for a name: a bold title, an optional message, a
// name field, "Salva" (the default, objectName "saveButton") and "Annulla"
// ("cancelButton"). It deletes itself when closed; the caller connects to its accepted
// signal and opens it.
namespace NamePrompt
{
struct Parts {
    QDialog* dialog;
    QLineEdit* name;
};
Parts make(QWidget* parent, const QString& objectName, const QString& title, const QString& message, const QString& fieldName,
    const QString& placeholder);
} // namespace NamePrompt
