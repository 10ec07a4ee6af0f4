#pragma once

#include "core/quickopen/QuickOpenItem.h"

#include <QList>
#include <QSet>
#include <QUrl>

#include <functional>

class WorkspaceModel;

// The palette's entries of one opening, built from the window's state at that moment:
// places (favourites, dock, volumes, the active pane's sub-folders), saved layouts, smart
// folders, tags, applications and rename presets for the selection, then the commands.
// Every entry holds weak references to what it acts on and does nothing once that is gone.
namespace QuickOpenCatalog
{
using ShowInfo = std::function<void(const QSet<QUrl>& urls)>;
using Compare = std::function<void(const QUrl& left, const QUrl& right)>;

QList<QuickOpenItem> build(WorkspaceModel* workspace, const ShowInfo& showInfo, const Compare& compare);
QList<QuickOpenItem> commands(
    WorkspaceModel* workspace, const QSet<QUrl>& selection, const ShowInfo& showInfo, const Compare& compare);
} // namespace QuickOpenCatalog
