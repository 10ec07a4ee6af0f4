/*
 * Runs a delayed search for the draft being edited and keeps its result count. update() cancels
 * earlier work and restarts the single-shot timer; its timeout calls begin(), whose search
 * callback stores each count and emits changed(). A listener then asks resultText() for the line
 * to show.
 */
#include "SmartFolderPreview.h"

#include "SearchEngine.h"
#include "core/base/CountText.h"
#include "core/files/StoredFolders.h"

#include <QCoreApplication>

SmartFolderPreview::SmartFolderPreview(QObject* parent)
    : QObject(parent)
    , m_search(new SearchEngine(this))
{
    m_delay.setSingleShot(true);
    m_delay.setInterval(delayMs);
    connect(&m_delay, &QTimer::timeout, this, &SmartFolderPreview::begin);
}

SmartFolderPreview::~SmartFolderPreview()
{
    // The callback writes to members of this object, while the search is a child deleted only
    // later, in ~QObject. So it is stopped while those members still exist.
    stop();
}

void SmartFolderPreview::update(const SmartFolder& draft)
{
    stop();
    m_draft = draft;
    if (!draft.predicate(QDateTime::currentDateTimeUtc())) {
        m_count.reset();
        m_isRunning = false;
        emit changed();
        return;
    }
    // The previous count stays until the first new report; meanwhile resultText() shows it with
    // "…" appended.
    m_isRunning = true;
    m_delay.start();
    emit changed();
}

void SmartFolderPreview::stop()
{
    m_delay.stop();
    m_search->stop();
}

void SmartFolderPreview::begin()
{
    // The draft's dates count from the moment the search starts.
    const auto predicate = m_draft.predicate(QDateTime::currentDateTimeUtc());
    if (!predicate)
        return;
    ++m_started;
    std::optional<QUrl> folder;
    if (m_draft.scopePath)
        folder = StoredFolders::url(*m_draft.scopePath);
    m_search->start(*predicate, folder, false, [this](const QList<QUrl>& urls, bool finished) {
        // Each report replaces the count instead of adding to it.
        m_count = int(urls.size());
        if (finished)
            m_isRunning = false;
        emit changed();
    });
}

QString SmartFolderPreview::resultText(const SmartFolder& draft) const
{
    if (!draft.predicate(QDateTime::currentDateTimeUtc()))
        return QCoreApplication::translate("SmartFolderPreview", "Completa almeno un criterio");
    if (!m_count)
        return QCoreApplication::translate("SmartFolderPreview", "Calcolo dei risultati…");
    // 499 is shown as an exact count, 500 as "500 o più risultati".
    const QString text = *m_count >= 500
        ? QCoreApplication::translate("SmartFolderPreview", "%1 o più risultati").arg(*m_count)
        : CountText::of(*m_count, QCoreApplication::translate("SmartFolderPreview", "%1 risultato"),
            QCoreApplication::translate("SmartFolderPreview", "%1 risultati"));
    return text + (m_isRunning ? QStringLiteral("…") : QString());
}
