#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>

class FileBrowserModel;
class InfoContent;
class MediaPlayerView;
class TabState;
class WorkspaceModel;

// The right-hand column of a main window: what the active pane has selected. One item
// shows its info sections (with a player above them for audio and video), several items
// a summary, and nothing selected the info of the pane's folder. It follows the window
// to the current tab's active pane and keeps no state of its own: while the same item
// stays selected, the same info and player stay; another item gets new ones.
class InspectorView final : public QScrollArea
{
    Q_OBJECT
public:
    explicit InspectorView(WorkspaceModel* workspace, QWidget* parent = nullptr);
    ~InspectorView() override;

    // Registers the column with the main window.
    static void install();

    // The pane it follows right now.
    FileBrowserModel* model() const;
    // What it shows: the info sections of one item or of the folder, the player, or the
    // summary of several items; null when it shows something else (or is closed).
    InfoContent* infoContent() const;
    MediaPlayerView* mediaPlayer() const;
    QWidget* multipleSelection() const;

signals:
    // After each look at the pane, whether or not what it shows changed.
    void rendered();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void follow();
    void scheduleRender();
    void render();
    void present(FileBrowserModel* pane);
    void clear();
    QWidget* makeMultipleSelection();

    WorkspaceModel* m_workspace;
    QPointer<TabState> m_tab;
    QPointer<FileBrowserModel> m_model;
    QList<QMetaObject::Connection> m_watched;
    QTimer m_render;
    QWidget* m_group = nullptr;
    // The one item (or folder) the info sections show, empty for the summary.
    QUrl m_shown;
    QPointer<InfoContent> m_info;
    QPointer<MediaPlayerView> m_player;
    QPointer<QWidget> m_several;
    // The column was closed: it shows nothing until it opens again.
    bool m_closed = false;
};
