#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include "views/folderviews/QuickLookPanel.h"

// Feeds the preview window: holds the files to preview and opens, refreshes and closes
// the window for the views and commands that ask. One instance for the whole program.
class QuickLookController final : public QObject
{
    Q_OBJECT
public:
    static QuickLookController& shared();

    QList<QUrl> urls() const { return m_urls; }

    // Closes the window when it is shown, else shows the list. The window opens over
    // `owner`, the main window that asked (none: the one commands act on).
    void toggle(const QList<QUrl>& urls, QWidget* owner = nullptr);
    // Opens the window on the list; an empty list only beeps.
    void show(const QList<QUrl>& urls, QWidget* owner = nullptr);
    // While the window is shown and the list is not empty, shows the new list.
    void update(const QList<QUrl>& urls);

    bool isVisible() const;
    // The window, when it was ever made (tests look inside it).
    QuickLookPanel* panel() const { return m_panel; }

    int numberOfPreviewItems() const { return int(m_urls.size()); }
    QUrl previewItemAt(int index) const { return m_urls.value(index); }

private:
    QuickLookController();
    QList<QUrl> m_urls;
    QPointer<QuickLookPanel> m_panel;
};
