#include "AppSignals.h"
#include "PlaceholderWindow.h"

#include "platform/AppInfo.h"

#include <QApplication>
#include <QTimer>

#include <curl/curl.h>
#include <csignal>

int main(int argc, char** argv)
{
    // A peer that closes a socket must give an error, not kill the program.
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(AppInfo::name));
    QApplication::setApplicationVersion(AppInfo::version());
    QApplication::setDesktopFileName(QString::fromLatin1(AppInfo::id));
    QApplication::setStyle(QStringLiteral("Fusion"));

    AppSignals::quitOnTermination();

    PlaceholderWindow window;
    window.show();
    AppSignals::screenshotWhenAsked(&window);

    const int code = app.exec();
    curl_global_cleanup();
    return code;
}
