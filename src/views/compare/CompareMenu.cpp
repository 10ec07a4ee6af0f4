/*
 * Builds a fresh submenu whose entries carry the two URLs by value, so they work after the
 * caller's variables are gone. The built-in entry opens the "diff" window through WindowRouter,
 * while the others launch their tool directly.
 */
#include "views/compare/CompareMenu.h"

#include "core/compare/DiffPair.h"
#include "core/compare/ExternalDiffTool.h"
#include "views/base/PlainText.h"
#include "views/shell/WindowRouter.h"

#include <QCoreApplication>
#include <QMenu>

QMenu* CompareMenu::build(const QUrl& left, const QUrl& right, std::function<void(const QString&)> onError, QWidget* parent)
{
    auto* menu = new QMenu(QCoreApplication::translate("CompareMenu", "Confronta"), parent);
    menu->setObjectName(QStringLiteral("compareMenu"));
    QObject::connect(menu->addAction(QCoreApplication::translate("CompareMenu", "Confronto integrato")), &QAction::triggered,
        menu, [left, right] {
            WindowRouter::shared().open(QStringLiteral("diff"), QVariant::fromValue(DiffPair { left, right }));
        });
    for (const ExternalDiffTool& tool : ExternalDiffTool::installed()) {
        QObject::connect(
            menu->addAction(PlainText::menuTitle(tool.name)), &QAction::triggered, menu, [tool, left, right, onError] {
                // launch returns a text only when it fails; an empty onError is allowed and the
                // failure then goes unreported.
                if (const auto error = tool.launch(left, right); error && onError)
                    onError(QCoreApplication::translate("CompareMenu", "Impossibile aprire %1: %2").arg(tool.name, *error));
            });
    }
    return menu;
}
