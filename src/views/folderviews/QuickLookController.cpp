#include "views/folderviews/QuickLookController.h"

#include "views/folderviews/QuickLookPanel.h"

#include <QApplication>

QuickLookController& QuickLookController::shared()
{
    static QuickLookController* instance = new QuickLookController;
    return *instance;
}

QuickLookController::QuickLookController()
    : QObject(qApp)
{
    // Qt Multimedia reads its backend once, when the first player is made.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

bool QuickLookController::isVisible() const
{
    return m_panel && m_panel->isVisible();
}

void QuickLookController::toggle(const QList<QUrl>& urls)
{
    if (isVisible()) {
        m_panel->close();
        return;
    }
    show(urls);
}

void QuickLookController::show(const QList<QUrl>& urls)
{
    if (urls.isEmpty()) {
        QApplication::beep();
        return;
    }
    m_urls = urls;
    if (!m_panel)
        m_panel = new QuickLookPanel;
    m_panel->reloadData();
    m_panel->show();
    m_panel->raise();
}

void QuickLookController::update(const QList<QUrl>& urls)
{
    if (!isVisible() || urls.isEmpty())
        return;
    m_urls = urls;
    m_panel->reloadData();
}
