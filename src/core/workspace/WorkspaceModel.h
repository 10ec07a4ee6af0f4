#pragma once

#include "TabState.h"
#include "WorkspaceLayout.h"
#include "WorkspaceRequests.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <optional>

class FileBrowserModel;

// The model of one main window: its tabs (never empty), the selected tab, and the
// requests that open the window's sheets. Lives on the GUI thread.
class WorkspaceModel final : public QObject
{
    Q_OBJECT
public:
    // Opens one tab at the start folder (the Desktop, else the home folder).
    // Opens one tab on `folder`, or on the start folder when it is empty.
    explicit WorkspaceModel(QObject* parent = nullptr, const QUrl& folder = {});
    ~WorkspaceModel() override;

    // The folder a new window opens on: $BRIVEL_START_FOLDER when it names a folder,
    // else the Desktop folder, else the home folder.
    static QUrl startFolder();

    // The workspace of the main window shown or made key most recently; none once that
    // window is gone.
    static WorkspaceModel* lastActive();
    static void setLastActive(WorkspaceModel* workspace);

    const QList<TabState*>& tabs() const { return m_tabs; }
    const QUuid& selectedID() const { return m_selectedID; }
    void setSelectedID(const QUuid& id);
    // The selected tab; the first one when the selection names no tab.
    TabState* currentTab() const;
    FileBrowserModel* activePane() const { return currentTab()->activeModel(); }

    // Appends a tab at `url`, or at the active pane's folder, and selects it.
    void newTab(const std::optional<QUrl>& url = std::nullopt);
    // Removes the tab; true when nothing was removed (the only tab, or no such tab).
    bool close(const QUuid& id);
    void selectNext(int offset);
    // Replaces the tabs (an empty list is ignored); the workspace takes ownership.
    void setTabs(const QList<TabState*>& tabs, int selected);

    void requestSync();
    void requestMultiRename(const std::optional<QSet<QUrl>>& urls = std::nullopt);
    // A URL opened from outside: brivel://mount?id=<connection>&sub=<path>, or a desktop
    // shortcut file (.inetloc) that holds one. The user sees which connection opens first.
    void handleExternal(const QUrl& url);
    // Whether `url` names a desktop shortcut file (a local file ending in ".inetloc").
    static bool isShortcutFile(const QUrl& url);
    void connectShare(const QUuid& id, const QString& subpath, bool inNewTab, bool chooseAnother);

    WorkspaceLayout captureLayout(const QString& name) const;
    void apply(const WorkspaceLayout& layout);

    // Sheet requests; each setter publishes. A sheet clears its field when it closes.
    const std::optional<SyncRequest>& syncRequest() const { return m_syncRequest; }
    void setSyncRequest(const std::optional<SyncRequest>& r);
    const std::optional<RenameRequest>& renameRequest() const { return m_renameRequest; }
    void setRenameRequest(const std::optional<RenameRequest>& r);
    bool showSaveLayout() const { return m_showSaveLayout; }
    void setShowSaveLayout(bool show);
    bool showQuickOpen() const { return m_showQuickOpen; }
    void setShowQuickOpen(bool show);
    const std::optional<QuickSelectRequest>& quickSelectRequest() const { return m_quickSelectRequest; }
    void setQuickSelectRequest(const std::optional<QuickSelectRequest>& r);
    const std::optional<SmartFolderRequest>& smartFolderRequest() const { return m_smartFolderRequest; }
    void setSmartFolderRequest(const std::optional<SmartFolderRequest>& r);
    const std::optional<NetworkShareRequest>& shareRequest() const { return m_shareRequest; }
    void setShareRequest(const std::optional<NetworkShareRequest>& r);
    const std::optional<GitCommitRequest>& gitCommitRequest() const { return m_gitCommitRequest; }
    void setGitCommitRequest(const std::optional<GitCommitRequest>& r);

    // The text of "Questo collegamento punta a una connessione che non esiste più in Brivel.".
    static QString missingConnectionText();
    // The text shown when a link's folder is refused: it would leave its connection, or it
    // holds characters that can't be shown (ShareLink::isSafeSubpath()).
    static QString refusedSubpathText(const QString& subpath);

signals:
    void tabsChanged();
    void selectedIDChanged();
    void requestsChanged();
    // A connection of this window failed or a link pointed nowhere; the text is also
    // published to every window through ConnectionErrorState.
    void connectionError(const QString& message);
    // The application should come to the front.
    void activationRequested();

private:
    void adopt(TabState* tab);
    QUrl resolveLayoutPath(const QString& path, const QUrl& fallback) const;

    QList<TabState*> m_tabs;
    QUuid m_selectedID;
    std::optional<SyncRequest> m_syncRequest;
    std::optional<RenameRequest> m_renameRequest;
    bool m_showSaveLayout = false;
    bool m_showQuickOpen = false;
    std::optional<QuickSelectRequest> m_quickSelectRequest;
    std::optional<SmartFolderRequest> m_smartFolderRequest;
    std::optional<NetworkShareRequest> m_shareRequest;
    std::optional<GitCommitRequest> m_gitCommitRequest;
};
