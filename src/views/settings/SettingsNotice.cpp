/*
 * Turns the error state of the settings store into warning boxes. install() first reports what the
 * store already holds (a copy put aside, a load error, a save error), then connects to saveFailed
 * for later failures. The text functions word the messages and tell() shows them.
 */
#include "views/settings/SettingsNotice.h"
#include "views/base/PlainText.h"

#include "platform/UserDefaults.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("SettingsNotice", text);
}

void tell(QWidget* window, const QString& text)
{
    // open() returns at once, so the box must live on the heap; it deletes itself on closing.
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Impostazioni"), text, QMessageBox::Ok, window);
    box->setObjectName(QStringLiteral("settingsNotice"));
    // The path is the user's own text.
    PlainText::messageBox(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
} // namespace

QString SettingsNotice::damagedText(const QString& copy)
{
    return tr("Il file delle impostazioni era danneggiato e non si poteva leggere: Brivel è partito con le impostazioni "
              "predefinite. Il file danneggiato è stato messo da parte come «%1».")
        .arg(copy);
}

// Both values go into one arg() call, which fills the places in a single pass: a path containing
// "%2" is kept as it is instead of receiving the reason.
QString SettingsNotice::unreadableText(const QString& path, const QString& reason)
{
    return tr("Impossibile leggere le impostazioni da «%1»: %2\nBrivel è partito con le impostazioni predefinite; il "
              "file sarà messo da parte alla prima modifica.")
        .arg(path, reason);
}

QString SettingsNotice::saveFailedText(const QString& path, const QString& reason)
{
    return tr("Impossibile salvare le impostazioni in «%1»: %2\nLe modifiche valgono solo finché Brivel resta aperto.")
        .arg(path, reason);
}

void SettingsNotice::install(UserDefaults& defaults, QWidget* window)
{
    // Weak, because a save may fail after the window is gone: the box then opens without a parent.
    QPointer<QWidget> over(window);
    if (!defaults.damagedCopy().isEmpty())
        tell(over, damagedText(defaults.damagedCopy()));
    if (!defaults.loadError().isEmpty())
        tell(over, unreadableText(defaults.filePath(), defaults.loadError()));
    if (!defaults.saveError().isEmpty())
        tell(over, saveFailedText(defaults.filePath(), defaults.saveError()));
    QObject::connect(&defaults, &UserDefaults::saveFailed, qApp,
        [over, &defaults](const QString& reason) { tell(over, saveFailedText(defaults.filePath(), reason)); });
}
