#include "views/transfers/QuitGuard.h"

#include "core/sessions/RemoteEditing.h"
#include "core/transfers/TransferQueue.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("QuitGuard", text);
}

QPointer<QMessageBox> g_shown;
} // namespace

int QuitGuard::jobsThatWouldEnd()
{
    // An edit whose upload failed and waits for its next try is in no job until then, yet
    // quitting ends it just the same.
    return TransferQueue::shared().unfinishedCount() + RemoteEditing::shared().waitingEdits();
}

QString QuitGuard::questionText(int count)
{
    return count == 1 ? tr("C'è un'operazione in corso o in attesa.")
                      : tr("Ci sono %1 operazioni in corso o in attesa.").arg(count);
}

QString QuitGuard::informativeText(int count)
{
    return count == 1 ? tr("Se esci adesso verrà annullata: i file già completati restano, quelli a metà no.")
                      : tr("Se esci adesso verranno annullate: i file già completati restano, quelli a metà no.");
}

void QuitGuard::confirm(QWidget* parent, std::function<void()> proceed)
{
    const int count = jobsThatWouldEnd();
    if (count == 0) {
        proceed();
        return;
    }
    if (g_shown && g_shown->isVisible()) {
        g_shown->raise();
        g_shown->activateWindow();
        return;
    }
    auto* box = new QMessageBox(parent);
    g_shown = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(tr("Uscire da Brivel?"));
    box->setText(questionText(count));
    QString informative = informativeText(count);
    if (RemoteEditing::shared().waitingEdits() > 0)
        informative += QLatin1Char(' ')
            + tr("Le modifiche non inviate ai server restano nelle loro copie locali e vengono segnalate al prossimo avvio.");
    box->setInformativeText(informative);
    QPushButton* quit = box->addButton(tr("Esci"), QMessageBox::DestructiveRole);
    QPushButton* stay = box->addButton(tr("Annulla"), QMessageBox::RejectRole);
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    QObject::connect(box, &QMessageBox::finished, box, [box, quit, proceed = std::move(proceed)] {
        g_shown = nullptr; // answered: the next attempt asks anew
        if (box->clickedButton() != quit)
            return;
        TransferQueue::shared().endAll();
        proceed();
    });
    box->open();
}
