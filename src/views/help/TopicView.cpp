/*
 * Writes a help topic into the browser's text document through one cursor that passes from method
 * to method: the heading, then the body, then the shortcut table if the topic asks for it. Each
 * step leaves the cursor where the next one goes on, so their order in fill() matters. Colours are
 * stored in the text formats, which is why a palette change writes the whole page again. A resize
 * changes just the wrap width, not the text.
 */
#include "views/help/TopicView.h"

#include "core/help/HelpBlock.h"
#include "core/help/HelpContent.h"
#include "core/workspace/ShortcutStore.h"
#include "views/base/ShellIcons.h"
#include "views/base/StatusSymbols.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/help/HelpMarkup.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

namespace
{
constexpr int kSpacing = 10;
constexpr int kPadding = 24;
constexpr int kMaxWidth = 720;
// The name under which the icon is stored as a resource of the document itself, so the image needs
// no file.
const QUrl kSymbolUrl(QStringLiteral("brivel-help:symbol"));

QTextBlockFormat spaced(int top)
{
    QTextBlockFormat format;
    format.setTopMargin(top);
    return format;
}

QTextBlockFormat divider()
{
    QTextBlockFormat format = spaced(kSpacing);
    format.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
    return format;
}
} // namespace

TopicView::TopicView(const HelpTopic& topic, const ShortcutStore& shortcuts, QWidget* parent)
    : QTextBrowser(parent)
    , m_topic(topic)
    , m_shortcuts(shortcuts)
{
    setObjectName(QStringLiteral("topic"));
    setFrameShape(QFrame::NoFrame);
    setOpenLinks(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Has to be set before fill(), which copies it into the code runs and the key column.
    m_code = TextStyles::monospaced(TextStyle::Body);
    QTextDocument* doc = document();
    doc->setDocumentMargin(kPadding);
    doc->setDefaultFont(font());
    doc->setUndoRedoEnabled(false);
    fill();
    // The view's own cursor moved along with the text: a page opens at its top.
    moveCursor(QTextCursor::Start);
}

// Starts from an emptied document each time, so it can run again over an open page.
void TopicView::fill()
{
    QTextDocument* doc = document();
    doc->clear();
    QTextCursor cursor(doc);
    // Groups all the insertions into one change, so the page is laid out after the last of them
    // and not after each.
    cursor.beginEditBlock();
    addHeading(cursor);
    addParagraphs(cursor);
    if (m_topic.extra == HelpTopic::Extra::shortcuts)
        addShortcutTable(cursor);
    cursor.endEditBlock();
    fitWidth();
}

void TopicView::changeEvent(QEvent* event)
{
    QTextBrowser::changeEvent(event);
    // The secondary texts and the rules take their colours from the palette: a page open
    // while the look changes is written again in the new one, where the reader was.
    if (event->type() == QEvent::PaletteChange && !document()->isEmpty()) {
        // Clearing the document loses the scroll position, so it is read before and put back
        // after.
        const int at = verticalScrollBar()->value();
        fill();
        verticalScrollBar()->setValue(at);
    }
}

void TopicView::addHeading(QTextCursor& cursor)
{
    QFont titleFont = TextStyles::font(TextStyle::Title);
    titleFont.setBold(true);
    // The icon is made as tall as a line of the title, so the two sit level.
    const int side = QFontMetrics(titleFont).height();
    const QIcon icon = ShellIcons::named(m_topic.symbol);
    if (!icon.isNull()) {
        document()->addResource(QTextDocument::ImageResource, kSymbolUrl, icon.pixmap(side, side));
        QTextImageFormat image;
        image.setName(kSymbolUrl.toString());
        image.setWidth(side);
        image.setHeight(side);
        image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        cursor.insertImage(image);
        cursor.insertText(QStringLiteral("  "));
    }
    QTextCharFormat title;
    title.setFont(titleFont);
    title.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    cursor.insertText(m_topic.title, title);

    QTextCharFormat summary;
    summary.setFont(TextStyles::font(TextStyle::Title3));
    summary.setForeground(TextTones::secondaryText(palette()));
    cursor.insertBlock(spaced(kSpacing), summary);
    cursor.insertText(m_topic.summary, summary);
    cursor.insertBlock(divider(), QTextCharFormat());
}

void TopicView::addParagraphs(QTextCursor& cursor)
{
    bool first = true;
    for (const HelpBlock& block : HelpBlock::parse(m_topic.body)) {
        // The divider's own block takes the first paragraph.
        if (!first)
            cursor.insertBlock(spaced(kSpacing), QTextCharFormat());
        else
            cursor.setBlockFormat(spaced(kSpacing));
        first = false;
        if (block.kind == HelpBlock::Kind::text) {
            insertLine(cursor, block.text);
            continue;
        }
        QTextListFormat bullets;
        bullets.setStyle(QTextListFormat::ListDisc);
        bullets.setIndent(1);
        // createList() takes the block the cursor is in as the first item. Later blocks are
        // inserted with a format that belongs to no list, so each has to be added by hand: three
        // items make one createList() and two add() calls.
        QTextList* list = cursor.createList(bullets);
        for (qsizetype i = 0; i < block.items.size(); ++i) {
            if (i > 0) {
                cursor.insertBlock(spaced(4), QTextCharFormat());
                list->add(cursor.block());
            }
            insertLine(cursor, block.items.at(i));
        }
    }
}

void TopicView::insertLine(QTextCursor& cursor, const QString& line)
{
    for (const HelpMarkup::Run& run : HelpMarkup::runs(line)) {
        // A new format for each run, so the bold or code of one does not spill into the next.
        QTextCharFormat format;
        if (run.code)
            format.setFont(m_code);
        if (run.bold)
            format.setFontWeight(QFont::Bold);
        cursor.insertText(run.text, format);
    }
}

void TopicView::addShortcutTable(QTextCursor& cursor)
{
    cursor.insertBlock(spaced(kSpacing + 8), QTextCharFormat());
    const QList<ShortcutAction>& actions = ShortcutActions::allCases();
    QTextTableFormat format;
    format.setBorder(0);
    format.setCellSpacing(0);
    format.setCellPadding(3);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    format.setColumnWidthConstraints(
        { QTextLength(QTextLength::VariableLength, 0), QTextLength(QTextLength::VariableLength, 0) });
    QTextTable* table = cursor.insertTable(int(actions.size()), 2, format);

    QTextTableCellFormat line;
    // The line under a row is the bottom border of both its cells. With no space between cells the
    // two halves meet and read as one rule.
    line.setBottomBorder(1);
    line.setBottomBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    line.setBottomBorderBrush(StatusSymbols::tertiary(palette()));
    QTextCharFormat key;
    key.setFont(m_code);
    key.setForeground(TextTones::secondaryText(palette()));
    QTextBlockFormat right;
    right.setAlignment(Qt::AlignRight);
    for (int row = 0; row < actions.size(); ++row) {
        const ShortcutAction action = actions.at(row);
        for (int column = 0; column < 2; ++column) {
            QTextTableCell cell = table->cellAt(row, column);
            cell.setFormat(line);
        }
        QTextCursor title = table->cellAt(row, 0).firstCursorPosition();
        title.insertText(ShortcutActions::title(action), QTextCharFormat());
        QTextCursor combo = table->cellAt(row, 1).firstCursorPosition();
        combo.setBlockFormat(right);
        // A command without a key text still has its row, with a dash in place of the key.
        combo.insertText(HelpContent::keyText(action, m_shortcuts).value_or(QStringLiteral("—")), key);
    }
    // insertTable() left the cursor inside the table, and End moves it out, so that later text
    // would not land in a cell.
    cursor.movePosition(QTextCursor::End);
}

void TopicView::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    fitWidth();
}

// At most 720 points of text (and the padding), placed at the leading edge.
void TopicView::fitWidth()
{
    // The wrap width takes in the document's margins on both sides: 720 + 2 * 24 = 768. A viewport
    // of 900 wraps at 768 and leaves the rest empty, while one of 600 wraps at its own width.
    const int widest = kMaxWidth + 2 * kPadding;
    if (viewport()->width() > widest) {
        // Either setter lays the document out again, so both are skipped while the mode and width
        // are already right. Without this, each step of dragging a wide window would cost a layout
        // for nothing.
        if (lineWrapMode() != FixedPixelWidth || lineWrapColumnOrWidth() != widest) {
            setLineWrapMode(FixedPixelWidth);
            setLineWrapColumnOrWidth(widest);
        }
    } else if (lineWrapMode() != WidgetWidth) {
        setLineWrapMode(WidgetWidth);
    }
}
