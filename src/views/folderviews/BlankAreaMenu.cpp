/*
 * Builds a context menu for empty table space from items supplied by a callback, and tells whether
 * a click hit a row.
 */
#include "views/folderviews/BlankAreaMenu.h"

#include <QAbstractItemView>
#include <QMenu>

bool BlankAreaMenu::isBlank(const QAbstractItemView* view, const QPoint& viewportPos)
{
    return !view->indexAt(viewportPos).isValid();
}

QMenu* BlankAreaMenu::build(QWidget* parent) const
{
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Calling an empty std::function would throw, so without a callback the menu is simply empty.
    const QList<Item> items = m_items ? m_items() : QList<Item>();
    for (const Item& item : items) {
        QAction* action = menu->addAction(item.title);
        QObject::connect(action, &QAction::triggered, menu, item.action);
    }
    return menu;
}
