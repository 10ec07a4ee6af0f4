#pragma once

#include <QItemSelection>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <optional>

class FileItemModel;

// The icon presentation of a pane: a grid of thumbnails with names, columns between
// iconSize + 32 and iconSize + 56 points wide. Selection follows the file manager's
// rules: a click selects one item and makes it the anchor, Ctrl toggles, Shift selects
// the range from the anchor in display order (Ctrl+Shift adds it), and dragging on the
// empty area draws a rubber band that selects what it touches (with Ctrl or Shift in
// addition to what was selected). Folder cells take dropped files (Ctrl = copy).
class IconGridView final : public QListView
{
    Q_OBJECT
public:
    explicit IconGridView(QWidget* parent = nullptr);

    void setFileModel(FileItemModel* model);
    FileItemModel* fileModel() const { return m_model; }

    // The side of the icons, in points.
    void setIconSide(int side);
    int iconSide() const { return m_iconSide; }
    // The current column width and its bounds.
    int columnWidth() const { return m_columnWidth; }

    std::optional<QUrl> selectionAnchor() const { return m_anchor; }
    std::optional<QRect> rubberBand() const { return m_band; }
    void setAccent(const QColor& accent)
    {
        m_accent = accent;
        setProperty("accentColor", accent);
    }

    // The single-click selection rule for the item in `row`, with the modifiers held.
    void clickRow(int row, Qt::KeyboardModifiers modifiers);

signals:
    void openRequested(const QSet<QUrl>& urls);
    void fileMenuRequested(const QSet<QUrl>& subject, const QPoint& globalPos);
    void activated();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void relayout();
    QSet<QUrl> selectedUrls() const;
    void setPaneSelection(const QSet<QUrl>& urls);

    QPointer<FileItemModel> m_model;
    int m_iconSide = 72;
    int m_columnWidth = 104;
    std::optional<QUrl> m_anchor;
    QColor m_accent;

    // Mouse gesture in progress.
    QPoint m_pressPos;
    QPoint m_pressContents; // press point in content coordinates (scroll-independent)
    int m_pressRow = -1;
    bool m_pressOnBlank = false;
    bool m_dragStarted = false;
    std::optional<QRect> m_band; // in content coordinates
    std::optional<QItemSelection> m_bandBase;
};
