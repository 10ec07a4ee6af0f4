/*
 * Finds the focus widget of the area's window and tests it against the area and its descendants; a
 * null area gives false.
 */
#include "views/base/KeyFocus.h"

#include <QWidget>

bool KeyFocus::within(const QWidget* area)
{
    const QWidget* keys = area ? area->window()->focusWidget() : nullptr;
    return keys && (keys == area || area->isAncestorOf(keys));
}
