#include "views/folderviews/TagMenu.h"

#include "views/base/PlainText.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/TagPalette.h"
#include "core/files/TagStore.h"

#include <QCoreApplication>
#include <QMenu>
#include <QPointer>

QMenu* TagMenu::build(FileBrowserModel* model, const QSet<QUrl>& urls, QWidget* parent)
{
    auto* menu = new QMenu(QCoreApplication::translate("TagMenu", "Tag"), parent);
    QList<QList<FileTag>> tagLists;
    bool anyTag = false;
    for (const QUrl& url : urls) {
        const QList<FileTag> tags = url.isLocalFile() ? TagStore::read(url) : QList<FileTag>();
        anyTag = anyTag || !tags.isEmpty();
        tagLists.append(tags);
    }
    QPointer<FileBrowserModel> pane(model);
    for (int c : TagPalette::colorIndexes()) {
        const QString title = TagPalette::emoji(c) + QLatin1Char(' ') + TagPalette::names().value(c);
        QAction* action = menu->addAction(PlainText::menuTitle(title));
        action->setCheckable(true);
        bool all = !tagLists.isEmpty();
        for (const QList<FileTag>& tags : std::as_const(tagLists)) {
            const bool has = std::any_of(tags.begin(), tags.end(), [c](const FileTag& t) { return t.color == c; });
            if (!has) {
                all = false;
                break;
            }
        }
        action->setChecked(all);
        QObject::connect(action, &QAction::triggered, menu, [pane, c, urls] {
            if (pane)
                pane->toggleTag(c, urls);
        });
    }
    if (anyTag) {
        menu->addSeparator();
        QAction* remove = menu->addAction(QCoreApplication::translate("TagMenu", "Rimuovi tutti i tag"));
        QObject::connect(remove, &QAction::triggered, menu, [pane, urls] {
            if (pane)
                pane->removeTags(urls);
        });
    }
    return menu;
}
