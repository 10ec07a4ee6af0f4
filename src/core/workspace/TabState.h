#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <optional>
#include <utility>

class FileBrowserModel;

// One tab of a main window: always two panes on the same start folder (the second is
// shown only in dual mode), which one is active, and synchronised browsing, under which
// a navigation in one pane is mirrored into the other pane's folder tree.
class TabState final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int activePane READ activePane WRITE setActivePane NOTIFY activePaneChanged)
    Q_PROPERTY(bool isDual READ isDual NOTIFY isDualChanged)
    Q_PROPERTY(bool syncBrowsing READ syncBrowsing NOTIFY syncBrowsingChanged)
public:
    explicit TabState(const QUrl& start, QObject* parent = nullptr);
    ~TabState() override;

    const QUuid& id() const { return m_id; }
    // Exactly two; index 0 is the left or only pane. Owned by the tab.
    FileBrowserModel* pane(int index) const { return m_panes.at(index == 1 ? 1 : 0); }
    const QList<FileBrowserModel*>& panes() const { return m_panes; }
    FileBrowserModel* activeModel() const { return pane(m_activePane); }
    FileBrowserModel* otherModel() const { return pane(1 - m_activePane); }

    int activePane() const { return m_activePane; }
    void setActivePane(int index);
    bool isDual() const { return m_isDual; }
    bool syncBrowsing() const { return m_syncBrowsing; }
    const std::optional<std::pair<QUrl, QUrl>>& syncRoots() const { return m_syncRoots; }

    void toggleDual();
    // Sets dual mode as a saved layout stored it, leaving both panes where they are.
    void restoreDual(bool dual);
    void toggleSyncBrowsing();
    // The two files to compare (left, right) for a selection in pane `paneIndex`: two
    // selected files, or in dual mode one file selected in each pane (pane 0's on the left).
    std::optional<std::pair<QUrl, QUrl>> comparePair(const QSet<QUrl>& selection, int paneIndex) const;
    // Copies or moves the active pane's selection into the other pane's folder (dual mode).
    void transferSelection(bool copy);

signals:
    void activePaneChanged();
    void isDualChanged();
    void syncBrowsingChanged();

private:
    void follow(int from, const QUrl& to);

    QUuid m_id = QUuid::createUuid();
    QList<FileBrowserModel*> m_panes;
    int m_activePane = 0;
    bool m_isDual = false;
    bool m_syncBrowsing = false;
    std::optional<std::pair<QUrl, QUrl>> m_syncRoots;
    bool m_isFollowing = false;
};
