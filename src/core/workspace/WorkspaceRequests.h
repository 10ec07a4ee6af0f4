#pragma once

#include "core/remote/NetworkShare.h"
#include "core/search/SmartFolder.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

class FileBrowserModel;

// The records a window's workspace sets to ask its window for a sheet. Each request
// carries a fresh id, so asking again while a sheet is shown replaces that sheet.

// The folders of the tab's left and right panes, as they stand on screen.
struct SyncRequest {
    QUuid id = QUuid::createUuid();
    QUrl left;
    QUrl right;
};

struct RenameRequest {
    QUuid id = QUuid::createUuid();
    QList<QUrl> urls;
    std::optional<QString> presetName;
};

// How a pattern changes a pane's selection.
enum class QuickSelectMode { replace, add, exclude };

struct QuickSelectRequest {
    QUuid id = QUuid::createUuid();
    QuickSelectMode mode = QuickSelectMode::replace;
};

struct SmartFolderRequest {
    QUuid id = QUuid::createUuid();
    SmartFolder draft;
};

// Opens the connection editor on `draft`: a copy of a saved connection, or a new one.
struct NetworkShareRequest {
    QUuid id = QUuid::createUuid();
    NetworkShare draft;
};

struct GitCommitRequest {
    QUuid id = QUuid::createUuid();
    QPointer<FileBrowserModel> model;
};
