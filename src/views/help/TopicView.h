#pragma once

#include "core/help/HelpTopic.h"

#include <QTextBrowser>

class QTextCursor;
class ShortcutStore;

// One help page: its heading, summary, paragraphs and bullet lists, and on the settings
// page the table of every command with its current key. The page is one text document,
// laid out once, so that moving to another page costs no more than a keystroke may.
class TopicView final : public QTextBrowser
{
    Q_OBJECT
public:
    TopicView(const HelpTopic& topic, const ShortcutStore& shortcuts, QWidget* parent = nullptr);

    const HelpTopic& topic() const { return m_topic; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Writes the page in the palette now in force.
    void fill();
    void addHeading(QTextCursor& cursor);
    void addParagraphs(QTextCursor& cursor);
    void addShortcutTable(QTextCursor& cursor);
    // One line of the body with its bold and code runs.
    void insertLine(QTextCursor& cursor, const QString& line);
    void fitWidth();

    HelpTopic m_topic;
    const ShortcutStore& m_shortcuts;
    QFont m_code;
};
