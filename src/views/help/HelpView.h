#pragma once

#include "core/help/HelpTopic.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class ShortcutStore;
class TopicView;

// The help window's content: the searchable list of pages beside the chosen page. The
// pages are rebuilt whenever the shortcut store changes, so they always cite the keys the
// user has set.
class HelpView final : public QWidget
{
    Q_OBJECT
public:
    explicit HelpView(QWidget* parent = nullptr);
    explicit HelpView(ShortcutStore& shortcuts, QWidget* parent = nullptr);

    // The page the user chose in the list; a search that hides it leaves it chosen.
    std::optional<QString> selectedID() const { return m_selectedID; }
    // Chooses a page as a click on its row does.
    void select(const QString& id);
    QString query() const { return m_query; }
    // Sets the search field's text.
    void setQuery(const QString& query);
    // The pages that match the search, in their order.
    QList<HelpTopic> filtered() const;
    // The page the detail shows, or none when nothing matches.
    std::optional<QString> shownID() const;

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh(bool rebuildPage);

    ShortcutStore& m_shortcuts;
    QList<HelpTopic> m_topics; // every page, with the keys of m_shortcuts
    std::optional<QString> m_selectedID = QStringLiteral("start");
    QString m_query;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_noResults = nullptr;
    QLabel* m_noPage = nullptr;
    QWidget* m_detail = nullptr;
    QPointer<TopicView> m_page;
};
