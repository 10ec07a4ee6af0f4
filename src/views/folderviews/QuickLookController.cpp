/*
 * Keeps the list of files to preview and one reusable window; the window is not handed the list
 * but reads it back through shared() when told to reload.
 */
#include "views/folderviews/QuickLookController.h"

#include "views/folderviews/QuickLookPanel.h"
#include "views/shell/MainWindow.h"
#include "views/shell/WindowRouter.h"

#include <QApplication>

QuickLookController& QuickLookController::shared()
{
    // Created on first use, which must come after the QApplication exists: it becomes the parent.
    static QuickLookController* instance = new QuickLookController;
    return *instance;
}

QuickLookController::QuickLookController()
    : QObject(qApp)
{
}

bool QuickLookController::isVisible() const
{
    return m_panel && m_panel->isVisible();
}

void QuickLookController::toggle(const QList<QUrl>& urls, QWidget* owner)
{
    if (isVisible()) {
        m_panel->close();
        return;
    }
    show(urls, owner);
}

void QuickLookController::show(const QList<QUrl>& urls, QWidget* owner)
{
    if (urls.isEmpty()) {
        QApplication::beep();
        return;
    }
    // Stored before reloadData(), which reads this list to choose its file.
    m_urls = urls;
    if (!m_panel)
        m_panel = new QuickLookPanel;
    m_panel->reloadData();
    if (!m_panel->isVisible())
        WindowRouter::placeOver(m_panel, owner ? owner : WindowRouter::shared().commandWindow());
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
