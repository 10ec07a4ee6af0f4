#pragma once

#include <QWidget>

#include <functional>

class ElidedLabel;
class FileBrowserModel;
class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;
class WorkspaceModel;

// The head of a pane: the active-pane line, the folder icon, the path, the status line,
// and, inside a browsed archive, a banner with "Estrai tutto qui" and "Esci". A click
// anywhere on it makes its pane the active one, without taking the click from the
// control under the pointer.
class PaneHeader final : public QWidget
{
    Q_OBJECT
public:
    PaneHeader(FileBrowserModel* model, WorkspaceModel* workspace, QWidget* parent = nullptr);

    void setActiveState(bool showsActiveLine, bool isActive);
    std::function<void()> activate;

    bool isActiveLineShown() const { return m_lineShown; }
    QString statusText() const;
    QWidget* archiveBanner() const { return m_banner; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void refresh();
    void watch(QWidget* widget);

    FileBrowserModel* m_model;
    WorkspaceModel* m_workspace;
    QFrame* m_line;
    QLabel* m_icon;
    QWidget* m_path;
    ElidedLabel* m_status;
    QWidget* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    bool m_lineShown = false;
};
