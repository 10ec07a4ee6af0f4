/*
 * Builds the updates tab and the message boxes that tell the outcome of a check. The tab reads its
 * state from an AppUpdater in refresh(), which runs once at the end of the constructor and again
 * on each of the two updater signals it is connected to; user input goes straight to the updater.
 * Results take another path: install() connects the shared updater's checkFinished to present(),
 * which needs no open tab. The boxes have no parent and delete themselves on closing, and a single
 * guarded pointer remembers the latest one so that a new report replaces it.
 */
#include "views/settings/UpdateSettingsView.h"

#include "core/updates/AppUpdater.h"
#include "platform/UserDefaults.h"
#include "views/base/PlainText.h"
#include "views/base/StatusSymbols.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/settings/AboutCredits.h"
#include "views/shell/MenuCommands.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// The plain text format keeps strings such as the version or the feed's address from being read as
// rich text, which QLabel would otherwise detect by itself.
QLabel* plainLabel(const QString& text, TextStyle style, QWidget* parent, bool secondary)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(TextStyles::font(style));
    if (secondary)
        TextTones::follow(label, TextTone::secondary);
    return label;
}

// The QPointer turns null by itself once the box is deleted, so present() and lastReport() never
// hold a dangling window.
QPointer<QMessageBox>& reportWindow()
{
    static QPointer<QMessageBox> window;
    return window;
}

// The version an automatic check told the user about last: each new version is told once.
const QString notifiedKey = QStringLiteral("updateNotifiedVersion");

// No browser took the release page: its address is told, to be opened by hand.
void reportUnopenedPage(const QUrl& page)
{
    auto* box = new QMessageBox(QMessageBox::Warning, UpdateSettingsView::tr("Aggiornamenti"),
        UpdateSettingsView::tr("Nessun browser ha aperto la pagina della versione."), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(UpdateSettingsView::tr("Il suo indirizzo è %1").arg(page.toString()));
    PlainText::messageBox(*box);
    // From here on the next report closes this warning, not the box whose button led here.
    reportWindow() = box;
    box->show();
}
} // namespace

UpdateSettingsView::UpdateSettingsView(QWidget* parent)
    : UpdateSettingsView(AppUpdater::shared(), parent)
{
}

// The updater is kept by reference and must outlive the view.
UpdateSettingsView::UpdateSettingsView(AppUpdater& updater, QWidget* parent)
    : QWidget(parent)
    , m_updater(updater)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);

    QFont title = TextStyles::font(TextStyle::Title2);
    title.setBold(true);
    auto* name = plainLabel(QStringLiteral("Brivel"), TextStyle::Title2, this, false);
    // Replaces the regular font plainLabel() has just set with its bold copy.
    name->setFont(title);
    layout->addWidget(name);
    auto* version = plainLabel(m_updater.versionText(), TextStyle::Body, this, true);
    version->setObjectName(QStringLiteral("version"));
    layout->addWidget(version);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    m_automatic = new QCheckBox(tr("Controlla automaticamente gli aggiornamenti"), this);
    m_automatic->setObjectName(QStringLiteral("automaticChecks"));
    // toggled also fires when code changes the box, which is why refresh() blocks the signals
    // before it sets the state.
    connect(m_automatic, &QCheckBox::toggled, this, [this](bool on) { m_updater.setAutomaticallyChecks(on); });
    layout->addWidget(m_automatic);

    // Brivel never installs anything itself: a new version comes from the package manager
    // or from its page, so this switch of the other platform's updater stays off.
    m_download = new QCheckBox(tr("Scarica e installa gli aggiornamenti da solo"), this);
    m_download->setObjectName(QStringLiteral("automaticDownloads"));
    m_download->setToolTip(tr("Brivel non scarica né installa nulla da solo: una nuova versione si installa con il "
                              "gestore dei pacchetti o dalla sua pagina."));
    layout->addWidget(m_download);

    auto* row = new QHBoxLayout;
    m_checkNow = new QPushButton(tr("Controlla ora"), this);
    m_checkNow->setObjectName(QStringLiteral("checkNow"));
    connect(m_checkNow, &QPushButton::clicked, this, [this] { m_updater.checkNow(); });
    row->addWidget(m_checkNow);
    // Starts empty; refresh() writes the text.
    m_lastCheck = plainLabel(QString(), TextStyle::Callout, this, true);
    m_lastCheck->setObjectName(QStringLiteral("lastCheck"));
    // The stretch of 1 gives the label the rest of the row, so the button keeps its natural width.
    row->addWidget(m_lastCheck, 1);
    layout->addLayout(row);

    auto* note = plainLabel(tr("Gli aggiornamenti sono firmati: Brivel rifiuta quelli che non arrivano da chi ha la "
                               "chiave di firma. Si scaricano da %1.")
                                .arg(m_updater.feedURL()),
        TextStyle::Caption, this, true);
    note->setObjectName(QStringLiteral("note"));
    note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(note);
    layout->addStretch(1);

    connect(&m_updater, &AppUpdater::canCheckChanged, this, &UpdateSettingsView::refresh);
    connect(&m_updater, &AppUpdater::settingsChanged, this, &UpdateSettingsView::refresh);
    // Has to come after every control is created: refresh() uses them without a null check.
    refresh();
}

QString UpdateSettingsView::lastCheckText() const
{
    const auto last = m_updater.lastCheck();
    if (!last)
        return tr("Nessun controllo ancora.");
    const QLocale locale;
    // Converted before it is split: near midnight the local date can differ from the stored one,
    // as 23:30 UTC is already the next day at UTC+1.
    const QDateTime local = last->toLocalTime();
    return tr("Ultimo controllo: %1")
        .arg(locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ')
            + locale.toString(local.time(), QLocale::ShortFormat));
}

void UpdateSettingsView::refresh()
{
    // Without the blocker, setChecked() would emit toggled and write the value just read back into
    // the updater. It lasts until the function returns and covers this box alone.
    const QSignalBlocker block(m_automatic);
    m_automatic->setChecked(m_updater.automaticallyChecks());
    m_download->setChecked(false);
    m_download->setEnabled(false);
    m_checkNow->setEnabled(m_updater.canCheck());
    m_lastCheck->setText(lastCheckText());
}

QMessageBox* UpdateSettingsView::lastReport()
{
    return reportWindow();
}

// An available outcome must carry an offer, since it is dereferenced without a test; the outcome
// is compared first, so the other outcomes may leave it empty. With "1.4" stored, an automatic
// offer of 1.4 stays silent, while 1.5 is stored and shown. A check the user asked for neither
// reads nor writes the key, so it reports each time.
void UpdateSettingsView::present(const UpdateCheckResult& result, AppUpdater& updater)
{
    using Outcome = UpdateCheckResult::Outcome;
    if (!result.userInitiated) {
        // An automatic check speaks only of a version the user has not heard of yet.
        if (result.outcome != Outcome::available || UserDefaults::shared().stringValue(notifiedKey) == result.offer->version)
            return;
        UserDefaults::shared().setString(notifiedKey, result.offer->version);
    }
    // WA_DeleteOnClose defers the deletion to the event loop, so the old box is still valid while
    // it closes.
    if (reportWindow())
        reportWindow()->close();
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("Aggiornamenti"));
    box->setTextFormat(Qt::PlainText);
    switch (result.outcome) {
    case Outcome::available: {
        box->setIcon(QMessageBox::Information);
        box->setText(tr("È disponibile Brivel %1.").arg(result.offer->version));
        QString detail = tr("Questa è la versione %1.").arg(updater.currentVersion());
        // The notes come first, then a blank line, then the current version; without notes the
        // version stands alone.
        if (!result.offer->notes.isEmpty())
            detail = result.offer->notes + QStringLiteral("\n\n") + detail;
        // A package-managed copy gets advice only, with no button to the release page.
        if (updater.packageManaged()) {
            detail += QLatin1Char(' ') + tr("Brivel è stato installato dal gestore dei pacchetti: aggiornalo da lì.");
        } else {
            // Copied for the click handler: the result is only a reference and may be gone when
            // the user presses the button.
            const QUrl page = result.offer->releasePage;
            QPushButton* open = box->addButton(tr("Apri la pagina della versione"), QMessageBox::AcceptRole);
            QObject::connect(open, &QPushButton::clicked, box, [page] {
                if (!QDesktopServices::openUrl(page))
                    reportUnopenedPage(page);
            });
        }
        box->setInformativeText(detail);
        break;
    }
    case Outcome::upToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(tr("Brivel è aggiornato."));
        box->setInformativeText(tr("La versione %1 è la più recente.").arg(updater.currentVersion()));
        break;
    case Outcome::failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(tr("Impossibile controllare gli aggiornamenti."));
        box->setInformativeText(result.message);
        break;
    }
    // The reject role marks this as the escape button even beside the release page button.
    // QMessageBox ignores Esc and close() when it finds no such button, and the close() above
    // relies on it.
    box->addButton(tr("Chiudi"), QMessageBox::RejectRole);
    // The feed's notes and the transfer's error are outside text: never markup, never links.
    PlainText::messageBox(*box);
    reportWindow() = box;
    box->show();
    box->raise();
    box->activateWindow();
}

// A second call would connect the lambda again, and present() would then run twice for each check.
void UpdateSettingsView::install()
{
    MenuCommands::hooks().showAbout = [] { AboutCredits::show(); };
    MenuCommands::hooks().checkForUpdates = [] { AppUpdater::shared().checkNow(); };
    // Runs after both hooks are set, so that it finds them in place.
    MenuCommands::shared().updateEnabled();
    AppUpdater& updater = AppUpdater::shared();
    QObject::connect(&updater, &AppUpdater::checkFinished, &updater,
        [&updater](const UpdateCheckResult& result) { present(result, updater); });
    // The automatic checks are started by the application once its first window has
    // listed its folder (AppUpdater::start).
}
