/*
 * Plugs the compare features into the shell through registered callbacks, so the shell can open
 * them by name or hook. The "diff" window takes its two files from a QVariant, the sync sheet
 * takes its folders from the workspace's pending request, and the tool hooks look the tools up
 * when called. Whether a sync is possible is decided here as well, from the URLs alone.
 */
#include "views/compare/CompareWiring.h"

#include "core/compare/DiffPair.h"
#include "core/compare/ExternalDiffTool.h"
#include "core/files/FileBrowserModel.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/compare/FileDiffView.h"
#include "views/compare/FolderSyncView.h"
#include "views/shell/ContentView.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/WindowRouter.h"

#include <QCoreApplication>

namespace
{
// The pair a "diff" window was opened with: a DiffPair, or the map the commands hand.
std::optional<DiffPair> pairOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<DiffPair>())
        return value.value<DiffPair>();
    // A value of an unrelated type converts to an empty map and so ends as no pair. Map entries
    // that are not URLs become empty ones, which the local-file test in install turns down.
    const QVariantMap map = value.toMap();
    if (map.contains(QStringLiteral("left")) && map.contains(QStringLiteral("right")))
        return DiffPair { map.value(QStringLiteral("left")).toUrl(), map.value(QStringLiteral("right")).toUrl() };
    return std::nullopt;
}
} // namespace

std::optional<QString> CompareWiring::syncRefusal(const QUrl& left, const QUrl& right)
{
    const bool leftHere = left.isLocalFile();
    const bool rightHere = right.isLocalFile();
    if (leftHere && rightHere)
        return std::nullopt;
    if (!leftHere && !rightHere)
        return QCoreApplication::translate(
            "CompareWiring", "Le due cartelle sono su un server: si possono sincronizzare solo cartelle di questo computer.");
    // Exactly one side is remote at this point, so knowing whether the left one is local is enough
    // to name the other.
    return leftHere ? QCoreApplication::translate("CompareWiring",
               "La cartella di destra è su un server: si possono sincronizzare solo cartelle di questo computer.")
                    : QCoreApplication::translate("CompareWiring",
                        "La cartella di sinistra è su un server: si possono sincronizzare solo cartelle di questo computer.");
}

bool CompareWiring::canSync(const TabState* tab)
{
    // The order matters: the tab may be null, and the second pane is asked for only once the tab
    // is known to be dual.
    return tab && tab->isDual() && !syncRefusal(tab->pane(0)->currentURL(), tab->pane(1)->currentURL());
}

void CompareWiring::install()
{
    WindowRouter::shared().registerScene(QStringLiteral("diff"),
        { QCoreApplication::translate("FileDiffView", "Confronto"), QSize(1100, 700),
            [](const QVariant& value) -> QWidget* {
                const auto pair = pairOf(value);
                // Only local files are compared; a server's file comes as a local copy.
                if (!pair || !pair->left.isLocalFile() || !pair->right.isLocalFile())
                    return nullptr;
                return new FileDiffView(pair->left, pair->right);
            },
            false });

    MenuCommands::Hooks& hooks = MenuCommands::hooks();
    hooks.diffTools = [] {
        QList<MenuCommands::Choice> choices;
        for (const ExternalDiffTool& tool : ExternalDiffTool::installed())
            choices.append({ tool.id, tool.name });
        return choices;
    };
    hooks.launchDiffTool = [](const QString& id, const QUrl& left, const QUrl& right) -> std::optional<QString> {
        const auto tool = ExternalDiffTool::byId(id);
        // The id may name a tool that is no longer found; that is reported as a text, the same way
        // launch reports its own failures, and none means it started.
        if (!tool)
            return QCoreApplication::translate("CompareWiring", "strumento non disponibile");
        return tool->launch(left, right);
    };
    ContentView::registerSheet(ContentView::Sheet::sync, [](QWidget* window, WorkspaceModel* workspace) -> QDialog* {
        const auto request = workspace->syncRequest();
        if (!request)
            return nullptr;
        return new FolderSyncView(request->left, request->right, window);
    });
    // Comes last, so that the window, the hooks and the sheet are already in place when the
    // registrations are announced.
    WindowRouter::shared().announceRegistrations();
}
