#pragma once

#include <QList>
#include <QString>

#include <functional>

class QAbstractItemView;
class QContextMenuEvent;
class QMenu;
class QWidget;
#include <QPoint>

// The menu of the empty part of a table: a right click below the last row, or anywhere
// in an empty folder, shows folder-wide commands; a click on a row is left to the row's
// own menu and the column headers are never concerned. The items are asked for anew
// each time, so titles and actions follow the state at the moment of the click.
class BlankAreaMenu final
{
public:
    struct Item {
        QString title;
        std::function<void()> action;
    };
    using Items = std::function<QList<Item>()>;

    explicit BlankAreaMenu(Items items)
        : m_items(std::move(items))
    {
    }

    // True when the click at `viewportPos` of `view`'s viewport lies on no row.
    static bool isBlank(const QAbstractItemView* view, const QPoint& viewportPos);
    // A new menu (deleted when closed) with the current items.
    QMenu* build(QWidget* parent) const;

private:
    Items m_items;
};
