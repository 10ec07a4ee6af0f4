/*
 * Sets up the process in two steps, with main() claiming the single instance between them.
 * prepare() does what even a start that soon exits needs: names, style and texts for a message
 * box. install() connects the modules to shared objects such as the settings and the window
 * router, and is reached only by the process that goes on to run.
 */
#include "AppStartup.h"

#include "core/activity/ActivityLog.h"
#include "core/base/AppEvents.h"
#include "core/files/FileBrowserModel.h"
#include "core/search/PaneSearch.h"
#include "core/sessions/RemoteConnect.h"
#include "core/workspace/ShortcutStore.h"
#include "platform/AppInfo.h"
#include "platform/UserDefaults.h"
#include "views/activity/ActivityLogView.h"
#include "views/archives/ArchiveWiring.h"
#include "views/base/AppStyle.h"
#include "views/base/QtTranslations.h"
#include "views/base/ShellIcons.h"
#include "views/compare/CompareWiring.h"
#include "views/git/GitWiring.h"
#include "views/help/HelpWiring.h"
#include "views/info/InfoWiring.h"
#include "views/quickopen/QuickOpenWiring.h"
#include "views/remote/NetworkShareViewWiring.h"
#include "views/remote/RemotePrompt.h"
#include "views/rename/MultiRenameView.h"
#include "views/settings/SettingsWindow.h"
#include "views/settings/ThemeWiring.h"
#include "views/shell/AppearanceManager.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/WindowRouter.h"
#include "views/sidebar/SidebarView.h"

#include <QApplication>
#include <QIcon>

#include <csignal>

void AppStartup::prepare(QApplication& app)
{
    // A peer that closes a socket must give an error, not kill the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Set before the instance is claimed: the message box of a start that finds the running
    // instance silent takes its title from here.
    QApplication::setApplicationName(QString::fromLatin1(AppInfo::name));
    QApplication::setApplicationVersion(AppInfo::version());
    QApplication::setDesktopFileName(QString::fromLatin1(AppInfo::id));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("system-file-manager")));
    AppStyle::install();
    ShellIcons::useDesktopTheme();
    // Qt's own texts (key names in menus, standard buttons, file dialogs) in Italian.
    QtTranslations::install(app);
}

void AppStartup::install()
{
    ThemeWiring::install();
    AppearanceManager::shared().start();
    // Git badges follow the setting at once: every pane lists its folder again.
    QObject::connect(&UserDefaults::shared(), &UserDefaults::changed, qApp, [](const QString& key) {
        // The signal carries the key of whichever setting changed; for the others no folder is
        // listed again. With qApp as its context, the connection ends with the application object.
        if (key == QLatin1String("showGit"))
            AppEvents::postFilesChanged();
    });
    // Panes reach servers through the live sessions of the pool.
    RemoteConnect::install();
    RemoteViews::install();
    PaneSearch::install();
    SidebarView::install();
    // Called for its effect alone, as is MenuCommands::shared() below: the returned object is not
    // used here.
    ShortcutStore::shared();
    MenuCommands::shared();
    MultiRenameView::install();
    SettingsWindow::install();
    // The title is translated now, at registration, so a translator installed later would not
    // change it. The view is made only when the router calls the function, which ignores its
    // argument and shows the shared log.
    WindowRouter::shared().registerScene(QStringLiteral("activity"),
        { QCoreApplication::translate("BrivelApp", "Registro delle attività"), QSize(780, 480),
            [](const QVariant&) -> QWidget* { return new ActivityLogView(ActivityLog::shared()); }, true });
    NetworkShareViewWiring::install();
    GitWiring::install();
    InfoWiring::install();
    QuickOpenWiring::install();
    CompareWiring::install();
    ArchiveWiring::install();
    HelpWiring::install();
}
