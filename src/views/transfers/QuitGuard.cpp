#include "views/transfers/QuitGuard.h"

#include "core/sessions/RemoteEditing.h"
#include "core/transfers/TransferQueue.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace
{
QString tr(const char* text)
{
    return QApplication::translate("QuitGuard", text);
}

QPointer<QMessageBox> g_shown;
bool g_quitting = false;

// Ends the jobs, then runs `proceed` (which closes the windows) as the quit already agreed.
void endAllThen(const std::function<void()>& proceed)
{
    TransferQueue::shared().endAll();
    const bool before = g_quitting;
    g_quitting = true;
    proceed();
    g_quitting = before;
}
} // namespace

namespace
{
// The jobs of the queue that are no edit's upload, and the edits not yet on their servers:
// an edit being sent is told as an edit (quitting keeps it in its copy), not as a job, and
// one whose upload failed and waits for its next try is in no job until then.
std::pair<int, int> jobsAndEdits()
{
    const RemoteEditing& editing = RemoteEditing::shared();
    const int transfers = std::max(0, TransferQueue::shared().unfinishedCount() - editing.uploadingEdits());
    return { transfers, editing.waitingEdits() };
}
} // namespace

int QuitGuard::jobsThatWouldEnd()
{
    const auto [transfers, edits] = jobsAndEdits();
    return transfers + edits;
}

QString QuitGuard::questionText(int transfers, int edits)
{
    // What waits is named as it is: an edit kept in its local copy is no transfer half done.
    if (edits == 0)
        return transfers == 1 ? tr("C'è un'operazione in corso o in attesa.")
                              : tr("Ci sono %1 operazioni in corso o in attesa.").arg(transfers);
    if (transfers == 0)
        return edits == 1 ? tr("C'è una modifica non ancora inviata al server.")
                          : tr("Ci sono %1 modifiche non ancora inviate ai server.").arg(edits);
    const QString jobs
        = transfers == 1 ? tr("un'operazione in corso o in attesa") : tr("%1 operazioni in corso o in attesa").arg(transfers);
    const QString unsent = edits == 1 ? tr("una modifica non ancora inviata al server")
                                      : tr("%1 modifiche non ancora inviate ai server").arg(edits);
    return tr("Ci sono %1 e %2.").arg(jobs, unsent);
}

QString QuitGuard::informativeText(int transfers, int edits, int sending)
{
    QStringList lines;
    if (transfers > 0)
        lines << (transfers == 1 ? tr("Se esci adesso verrà annullata: i file già completati restano, quelli a metà no.")
                                 : tr("Se esci adesso verranno annullate: i file già completati restano, quelli a metà no."));
    // An edit being sent is not lost with its upload: it stays in its copy as any other.
    if (sending > 0)
        lines << (sending == 1 ? tr("L'invio in corso verrà interrotto.") : tr("Gli invii in corso verranno interrotti."));
    if (edits > 0)
        lines << (edits == 1 ? tr("La modifica non inviata resta nella sua copia locale e viene segnalata al prossimo avvio.")
                             : tr("Le modifiche non inviate restano nelle loro copie locali e vengono segnalate al prossimo "
                                  "avvio."));
    return lines.join(QLatin1Char(' '));
}

void QuitGuard::confirm(QWidget* parent, std::function<void()> proceed)
{
    const auto [transfers, edits] = jobsAndEdits();
    if (transfers + edits == 0 || g_quitting) {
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
    box->setText(questionText(transfers, edits));
    box->setInformativeText(informativeText(transfers, edits, std::min(edits, RemoteEditing::shared().uploadingEdits())));
    QPushButton* quit = box->addButton(tr("Esci"), QMessageBox::DestructiveRole);
    QPushButton* stay = box->addButton(tr("Annulla"), QMessageBox::RejectRole);
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    QObject::connect(box, &QMessageBox::finished, box, [box, quit, proceed = std::move(proceed)] {
        g_shown = nullptr; // answered: the next attempt asks anew
        if (box->clickedButton() != quit)
            return;
        endAllThen(proceed);
    });
    box->open();
}

void QuitGuard::quitNow()
{
    endAllThen([] {
        QApplication::closeAllWindows();
        QApplication::quit();
    });
}

bool QuitGuard::isQuitting()
{
    return g_quitting;
}
