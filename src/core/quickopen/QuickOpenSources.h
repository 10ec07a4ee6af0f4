#pragma once

#include <QIcon>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

class FileBrowserModel;
class WorkspaceModel;

// What the palette's catalogue lists from the layers built around the panes. Each layer
// installs its part at start-up, on the GUI thread; a part left empty lists nothing.
struct QuickOpenSources {
    struct Volume {
        QUrl url;
        QString name;
    };
    // Mounted volumes the sidebar shows (hidden ones left out).
    std::function<QList<Volume>()> volumes;

    struct SmartFolderEntry {
        QString name;
        QString summary;
        std::function<void(FileBrowserModel* pane)> run;
    };
    std::function<QList<SmartFolderEntry>()> smartFolders;

    // The names of the saved batch-rename presets, in stored order.
    std::function<QStringList()> renamePresets;

    struct Application {
        QString name;
        QIcon icon;
        std::function<void(const QList<QUrl>& urls)> open;
    };
    // Applications that open a file, the default one first.
    std::function<QList<Application>(const QUrl& file)> openWith;

    // The archive layer: formats it writes (id and title) and compressing into one.
    struct ArchiveFormatEntry {
        int id;
        QString title;
    };
    std::function<QList<ArchiveFormatEntry>()> archiveFormats;

    static QuickOpenSources& shared();
};
