/*
 * Offers the applications that can open some URLs and starts the chosen one. addTo() hooks fill()
 * to the submenu's opening; the entries made there, the chooser and openWithDefault() all end in
 * open(), which hands any error to reportFailure(). The message boxes are shown without blocking
 * and delete themselves on closing, while chooseApp() runs its own event loop and returns the
 * choice. The closures carry copies of the URLs, so they don't depend on the caller's list.
 */
#include "OpenWithMenu.h"

#include "core/info/OpenWith.h"
#include "views/base/PlainText.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

QMenu* OpenWithMenu::addTo(QMenu* menu, const QList<QUrl>& urls)
{
    // Callers must be ready for nullptr: with no URLs no submenu is made.
    if (urls.isEmpty())
        return nullptr;
    QMenu* sub = menu->addMenu(QCoreApplication::translate("OpenWithMenu", "Apri con"));
    sub->setObjectName(QStringLiteral("openWithMenu"));
    // Filled once it opens: asking the desktop for its applications costs more than the
    // rest of the context menu.
    QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, urls] { fill(sub, urls); });
    return sub;
}

void OpenWithMenu::fill(QMenu* menu, const QList<QUrl>& urls)
{
    // The same menu is filled at each opening, so the entries of the previous time must go first
    // or they would pile up.
    menu->clear();
    if (urls.isEmpty())
        return;
    // The first URL alone decides which applications are listed, though the chosen one receives
    // all of `urls`.
    for (const OpenWith::AppInfo& app : OpenWith::apps(urls.first())) {
        const QString title
            = app.isDefault ? QCoreApplication::translate("OpenWithMenu", "%1 (predefinita)").arg(app.name) : app.name;
        QAction* action = menu->addAction(app.icon, title);
        const QUrl application = app.url;
        QObject::connect(action, &QAction::triggered, menu, [urls, application] { open(urls, application); });
    }
    menu->addSeparator();
    QAction* other = menu->addAction(QCoreApplication::translate("OpenWithMenu", "Altra…"));
    QObject::connect(other, &QAction::triggered, menu, [urls] {
        // A cancelled chooser returns no value, and then nothing is opened.
        if (const auto chosen = chooseApp(QApplication::activeWindow()))
            open(urls, *chosen);
    });
}

void OpenWithMenu::open(const QList<QUrl>& urls, const QUrl& application)
{
    // A value here is the error text; an empty optional means there is nothing to report.
    if (const auto error = OpenWith::open(urls, application))
        reportFailure(*error);
}

void OpenWithMenu::openWithDefault(const QUrl& url)
{
    const QList<OpenWith::AppInfo> apps = OpenWith::apps(url);
    // Only the first entry is examined, so this relies on the default application heading the
    // list. A list without a default leads to the question below, even if other applications are
    // known.
    if (!apps.isEmpty() && apps.first().isDefault) {
        open({ url }, apps.first().url);
        return;
    }
    // fileName() is empty for a path ending in a slash: "/home/foto/" must become "/home/foto" to
    // give "foto".
    const QString name = url.adjusted(QUrl::StripTrailingSlash).fileName();
    auto* box = new QMessageBox(QMessageBox::Information, QCoreApplication::translate("OpenWithMenu", "Apri con"),
        QCoreApplication::translate("OpenWithMenu", "Nessuna applicazione predefinita apre «%1».").arg(name),
        QMessageBox::NoButton, QApplication::activeWindow());
    box->setObjectName(QStringLiteral("noDefaultApplication"));
    // The file name is part of the text and must appear as it is, not as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QCoreApplication::translate("OpenWithMenu", "Scegli l'applicazione con cui aprirlo."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* choose
        = box->addButton(QCoreApplication::translate("OpenWithMenu", "Scegli un'applicazione…"), QMessageBox::AcceptRole);
    // As the only button with the reject role, it is also what Escape triggers.
    box->addButton(QCoreApplication::translate("OpenWithMenu", "Annulla"), QMessageBox::RejectRole);
    box->setDefaultButton(choose);
    // `button` is compared with the pointer from addButton(), as the box has no standard buttons
    // to tell apart. The URL is copied because the box outlives this call.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [choose, url](QAbstractButton* button) {
        if (button != choose)
            return;
        if (const auto chosen = chooseApp(QApplication::activeWindow()))
            open({ url }, *chosen);
    });
    box->open();
}

void OpenWithMenu::reportFailure(const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::translate("OpenWithMenu", "Apertura non riuscita"),
        message, QMessageBox::Ok, QApplication::activeWindow());
    PlainText::messageBox(*box); // the desktop's error names files: never markup
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Builds the dialog on the stack and blocks in exec(). The search field hides rows instead of
// removing them, so the current row has to be checked for visibility wherever it is used.
std::optional<QUrl> OpenWithMenu::chooseApp(QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("openWithChooser"));
    dialog.setWindowTitle(QCoreApplication::translate("OpenWithMenu", "Apri con"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QCoreApplication::translate("OpenWithMenu", "Scegli l'app con cui aprire"), &dialog));
    auto* search = new QLineEdit(&dialog);
    search->setObjectName(QStringLiteral("search"));
    search->setPlaceholderText(QCoreApplication::translate("OpenWithMenu", "Cerca"));
    search->setClearButtonEnabled(true);
    layout->addWidget(search);
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("applications"));
    list->setIconSize(QSize(16, 16));
    for (const OpenWith::AppInfo& app : OpenWith::allApps()) {
        auto* item = new QListWidgetItem(app.icon, app.name, list);
        // The row carries its application's URL, which is read back after the dialog closes; two
        // applications with the same name thus stay distinct.
        item->setData(Qt::UserRole, app.url);
    }
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QPushButton* confirm = buttons->button(QDialogButtonBox::Open);
    confirm->setText(QCoreApplication::translate("OpenWithMenu", "Apri"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QCoreApplication::translate("OpenWithMenu", "Annulla"));
    // Keeps the confirm button in step with the list: it is enabled only while there is a current
    // row that the search hasn't hidden.
    auto update = [list, confirm] {
        const QListWidgetItem* current = list->currentItem();
        confirm->setEnabled(current && !current->isHidden());
    };
    QObject::connect(search, &QLineEdit::textChanged, list, [list, update](const QString& text) {
        QListWidgetItem* first = nullptr;
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            // Typing " fire " matches "Firefox": spaces at the ends and case don't count. An empty
            // search is contained in every name, so all the rows come back.
            item->setHidden(!item->text().contains(text.trimmed(), Qt::CaseInsensitive));
            if (!first && !item->isHidden())
                first = item;
        }
        // The current row is kept while it still matches; otherwise the first match takes its
        // place. With no match `first` is nullptr, which leaves no current row.
        if (!list->currentItem() || list->currentItem()->isHidden())
            list->setCurrentItem(first);
        // Called directly because the current row may be the same as before, in which case
        // currentItemChanged is not emitted.
        update();
    });
    QObject::connect(list, &QListWidget::currentItemChanged, list, update);
    QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    list->setCurrentRow(0);
    // An empty list emits no change of row, so the button has to be disabled here.
    update();
    dialog.resize(420, 480);
    // Activating a row accepts the dialog without going through the confirm button, so the
    // button's condition is checked again.
    if (dialog.exec() != QDialog::Accepted || !list->currentItem() || list->currentItem()->isHidden())
        return std::nullopt;
    return list->currentItem()->data(Qt::UserRole).toUrl();
}
