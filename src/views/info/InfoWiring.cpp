#include "InfoWiring.h"

#include "InfoContent.h"
#include "InspectorView.h"
#include "OpenWithMenu.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/info/OpenWith.h"
#include "core/quickopen/QuickOpenSources.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/FileOps.h"
#include "views/shell/MainWindow.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/WindowRouter.h"

#include <QCoreApplication>

namespace
{
// A server's item as a pane of an open window lists it: only the listing knows its kind,
// size and date.
std::optional<FileItem> listedItem(const QUrl& url)
{
    for (MainWindow* window : WindowRouter::shared().mainWindows()) {
        for (TabState* tab : window->workspace()->tabs()) {
            for (FileBrowserModel* pane : tab->panes()) {
                if (auto item = InfoContent::listedItem(url, *pane))
                    return item;
            }
        }
    }
    return std::nullopt;
}
} // namespace

namespace InfoWiring
{

void install()
{
    MenuCommands::hooks().terminals = [] {
        QList<MenuCommands::Choice> choices;
        for (const OpenWith::TerminalApp& terminal : OpenWith::terminals())
            choices.append({ terminal.bundleID, terminal.name });
        return choices;
    };
    PaneHooks& hooks = PaneHooks::shared();
    hooks.openInTerminal = [](const QUrl& folder) {
        const auto terminal = OpenWith::preferredTerminal();
        if (!terminal)
            return false;
        if (!folder.isLocalFile()) {
            OpenWithMenu::reportFailure(
                QCoreApplication::translate("InfoWiring", "Il terminale si apre solo nelle cartelle di questo computer."));
            return true;
        }
        if (const auto error = OpenWith::openTerminal(*terminal, FileOps::localPath(folder)))
            OpenWithMenu::reportFailure(*error);
        return true;
    };
    // The palette offers the applications of the first selected file.
    QuickOpenSources::shared().openWith = [](const QUrl& file) {
        QList<QuickOpenSources::Application> out;
        for (const OpenWith::AppInfo& app : OpenWith::apps(file)) {
            const QUrl entry = app.url;
            out.append({ app.name, app.icon, [entry](const QList<QUrl>& urls) { OpenWithMenu::open(urls, entry); } });
        }
        return out;
    };
    // Files opened from a pane (and the local copies of server files): a kind no
    // application opens is said, with the choice of one.
    hooks.openWithDefaultApplication = [](const QUrl& url) { OpenWithMenu::openWithDefault(url); };
    // The local copy of a server file, opened with the application the user chose.
    hooks.openWithApplication
        = [](const QUrl& url, const QString& application) { OpenWithMenu::open({ url }, QUrl(application)); };
    // One window "Informazioni" per item.
    WindowRouter::shared().registerScene(QStringLiteral("info"),
        { QCoreApplication::translate("InfoView", "Informazioni"), QSize(380, 640),
            [](const QVariant& value) -> QWidget* {
                const QUrl url = value.toUrl();
                if (url.isEmpty())
                    return nullptr;
                if (!url.isLocalFile()) {
                    if (const auto item = listedItem(url))
                        return new InfoView(*item);
                }
                return new InfoView(url);
            },
            false });
    InspectorView::install();
}

} // namespace InfoWiring
