#pragma once

#include <QIcon>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

// The kinds of palette entry. Their order breaks ties in the ranking: at equal score a
// favourite comes before a folder, a command before a smart folder.
enum class QuickOpenCategory : int {
    favorite,
    device,
    folder,
    workspace,
    tag,
    command,
    openWith,
    preset,
    smartFolder,
    connection
};

QString quickOpenCategoryTitle(QuickOpenCategory category);
std::optional<QuickOpenCategory> quickOpenCategoryFromRaw(int raw);

// One entry of the command palette: what it shows, what makes it findable, and what
// choosing it does (run on the GUI thread).
struct QuickOpenItem {
    struct Icon {
        enum class Kind { symbol, file, color, image } kind = Kind::symbol;
        QString symbol; // a freedesktop icon name
        QUrl file; // the icon of this file, folder or application
        int color = 0; // a tag colour number, 1 to 7
        QIcon image; // an application's own icon
    };

    QUuid id = QUuid::createUuid();
    QString title;
    std::optional<QString> subtitle;
    QuickOpenCategory category = QuickOpenCategory::command;
    QString keywords;
    Icon icon;
    std::function<void()> run;

    static Icon symbolIcon(const QString& name) { return { Icon::Kind::symbol, name, {}, 0, {} }; }
    static Icon fileIcon(const QUrl& url) { return { Icon::Kind::file, {}, url, 0, {} }; }
    static Icon colorIcon(int color) { return { Icon::Kind::color, {}, {}, color, {} }; }
    static Icon imageIcon(const QIcon& icon) { return { Icon::Kind::image, {}, {}, 0, icon }; }
};
