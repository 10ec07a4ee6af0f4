/*
 * Registers the help scene with the window router, giving its title, size and factory, and then
 * announces that registrations have been made.
 */
#include "views/help/HelpWiring.h"

#include "views/help/HelpView.h"
#include "views/shell/WindowRouter.h"

#include <QCoreApplication>

void HelpWiring::install()
{
    WindowRouter::shared().registerScene(QStringLiteral("help"),
        { QCoreApplication::translate("HelpView", "Guida di Brivel"), QSize(900, 600),
            [](const QVariant&) -> QWidget* { return new HelpView; }, true });
    WindowRouter::shared().announceRegistrations();
}
