#include "views/folderviews/TagMenu.h"

#include "core/files/FileBrowserModel.h"
#include "core/files/TagPalette.h"
#include "core/files/TagStore.h"
#include "core/remote/RemoteScheme.h"
#include "platform/BoundedCall.h"
#include "views/base/PlainText.h"
#include "views/info/InfoContent.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>

QMenu* TagMenu::build(FileBrowserModel* model, const QSet<QUrl>& urls, QWidget* parent)
{
    auto* menu = new QMenu(QCoreApplication::translate("TagMenu", "Tag"), parent);
    QList<QList<FileTag>> tagLists;
    bool anyTag = false;
    for (const QUrl& url : urls) {
        // The tags as the pane's listing read them (the item's volume may hang); an item it
        // does not hold is read for a moment at most.
        QList<FileTag> tags;
        if (const auto listed = model ? InfoContent::listedItem(url, *model) : std::nullopt)
            tags = listed->tags;
        else if (url.isLocalFile())
            tags = BoundedCall::run<QList<FileTag>>([url] { return TagStore::read(url); }, nullptr).value_or(QList<FileTag>());
        anyTag = anyTag || !tags.isEmpty();
        tagLists.append(tags);
    }
    QPointer<FileBrowserModel> pane(model);
    // Each colour is drawn as the sidebar draws it: colour emoji need a font that a
    // desktop may well lack, and would show as empty boxes.
    const qreal ratio = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
    for (int c : TagPalette::colorIndexes()) {
        QAction* action = menu->addAction(PlainText::menuTitle(TagPalette::names().value(c)));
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
        QPixmap dot = QPixmap::fromImage(TagPalette::dot(c, all, ratio));
        dot.setDevicePixelRatio(ratio);
        action->setIcon(QIcon(dot));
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

bool TagMenu::appliesTo(const QSet<QUrl>& urls)
{
    return !urls.isEmpty() && std::all_of(urls.begin(), urls.end(), [](const QUrl& url) {
        return url.isLocalFile() && !RemoteScheme::isRemote(url);
    });
}
