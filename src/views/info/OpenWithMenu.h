#pragma once

#include <QList>
#include <QUrl>

#include <optional>

class QMenu;
class QWidget;

// The "Apri con" submenu of the file menus: the applications of the first URL, the
// default one first, then "Altra…" to pick any application of the desktop. The list is
// read again each time the submenu opens; a choice opens every URL the menu was made for.
class OpenWithMenu final
{
public:
    // Adds the submenu to `menu`; nothing for an empty `urls`.
    static QMenu* addTo(QMenu* menu, const QList<QUrl>& urls);
    // Fills `menu` with the entries for `urls` (it is cleared first).
    static void fill(QMenu* menu, const QList<QUrl>& urls);

    // Opens `urls` with `application` and tells the user when it could not be started.
    static void open(const QList<QUrl>& urls, const QUrl& application);
    // Opens a local file with its default application. When the desktop has none for
    // its kind, says so and offers to choose one; nothing fails unseen.
    static void openWithDefault(const QUrl& url);
    // A modal list of the desktop's applications with a search field; the chosen
    // application's desktop entry, none when cancelled.
    static std::optional<QUrl> chooseApp(QWidget* parent = nullptr);
    // Shows an error of an external application without blocking.
    static void reportFailure(const QString& message);
};
