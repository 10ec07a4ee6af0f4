#pragma once

#include <QPointer>
#include <QSet>
#include <QTableView>
#include <QUrl>

class FileItemModel;
class FileListDelegate;

// The table presentation of a pane: columns "Nome", "Data modifica", "Tipo" and
// "Dimensione", sorted by clicking their headers (folders stay first). Plain, Shift and
// Ctrl clicks select as tables do; a double click or Return opens; rows drag out as
// file URLs and folder rows take drops (Ctrl = copy). A right click on a row asks for
// the file menu, one on the empty part for the blank-area menu. Date, kind and size are as
// wide as their contents (within their minimums, or as the user dragged them); the name
// takes the rest, and when the view narrows it gives its width back first, down to its
// own minimum, before the other columns shrink to theirs.
class FileTableView final : public QTableView
{
    Q_OBJECT
public:
    explicit FileTableView(QWidget* parent = nullptr);

    void setFileModel(FileItemModel* model);
    FileItemModel* fileModel() const { return m_model; }
    FileListDelegate* delegate() const { return m_delegate; }
    void setIconSide(int side);

    // The rows the view's selection holds, as URLs.
    QSet<QUrl> selectedUrls() const;

    // Drags the selected rows out as file URLs; the receiver moves or copies them.
    void startDrag(Qt::DropActions supportedActions) override;

    // The narrowest each column may be.
    static int minimumWidth(int column);
    // The width the column's contents ask for (header included), within its bounds.
    int contentWidth(int column) const;

signals:
    void openRequested(const QSet<QUrl>& urls);
    void fileMenuRequested(const QSet<QUrl>& subject, const QPoint& globalPos);
    void blankMenuRequested(const QPoint& globalPos);
    void activated();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // Measures the contents again (soon, once per burst of model changes) and fits.
    void scheduleMeasure();
    void measure();
    // Shares the viewport's width out: the other columns first, the name the rest.
    void fitColumns();

    QPointer<FileItemModel> m_model;
    FileListDelegate* m_delegate = nullptr;
    QList<QMetaObject::Connection> m_modelConnections;
    // Per column: the measured width, and the width the user dragged it to (0: none).
    int m_measured[4] = {};
    int m_dragged[4] = {};
    bool m_fitting = false;
    bool m_measureScheduled = false;
};
