#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QMenu;
class QWidget;

// The submenu "Confronta" of the file list: the built-in compare first, then one entry
// per installed external tool. `onError` receives the text of a tool that failed to start.
namespace CompareMenu
{
QMenu* build(const QUrl& left, const QUrl& right, std::function<void(const QString&)> onError, QWidget* parent);
}
