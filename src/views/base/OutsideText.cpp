/*
 * Shows long text in a read-only view of bounded height, and swaps such views into message boxes.
 * fit() gives a box one BoxFitter, which on each Show event measures the box's two labels and puts
 * an OutsideText in the grid cell of one that is too long. isLong() makes that choice, and
 * textHeight() sets how tall the view wants to be.
 */
#include "views/base/OutsideText.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>

namespace
{
// The width a text takes before it wraps: what a message box gives its labels.
constexpr int kWidth = 460;
// Breaking anywhere as a fallback keeps a long path or word without spaces within the width.
constexpr int kWrap = Qt::TextWordWrap | Qt::TextWrapAnywhere;
constexpr int kTall = 1 << 20; // room enough below any text measured

// Puts the long texts of a message box in OutsideText views as it is shown, after every
// setter of the box has run (each of them may lay the box out anew).
class BoxFitter final : public QObject
{
public:
    // fit() looks for a child with this name, so that a box gets no second filter.
    static constexpr char name[] = "brivel_outside_text_fitter";

    explicit BoxFitter(QMessageBox* box)
        : QObject(box)
    {
        setObjectName(QLatin1String(name));
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                place(*box);
        // The event is only observed: the box must still handle its own Show.
        return false;
    }

    // Can run again on the same box: a view made earlier is found by its name and reused, and the
    // label keeps the text that is measured.
    static void place(QMessageBox& box)
    {
        auto* grid = qobject_cast<QGridLayout*>(box.layout());
        if (!grid)
            return;
        // These are the object names Qt gives the two labels inside a message box; a label that is
        // not found is skipped.
        for (const char* name : { "qt_msgbox_label", "qt_msgbox_informativelabel" }) {
            auto* label = box.findChild<QLabel*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
            if (!label)
                continue;
            const QString areaName = QLatin1String(name) + QStringLiteral("_outside");
            auto* area = box.findChild<OutsideText*>(areaName, Qt::FindDirectChildrenOnly);
            // A text that has become short goes back to its label, and the view stays hidden for
            // later use.
            if (!OutsideText::isLong(label->text(), label->font(), kWidth)) {
                if (area) {
                    area->hide();
                    label->show();
                }
                continue;
            }
            if (!area) {
                area = new OutsideText(&box);
                area->setObjectName(areaName);
            }
            area->setText(label->text());
            if (grid->indexOf(area) < 0) {
                int row = 0;
                int column = 0;
                int rows = 1;
                int columns = 1;
                const int at = grid->indexOf(label);
                if (at < 0)
                    continue;
                // The view takes the label's own cell and span; with the label hidden, only one of
                // them takes up room.
                grid->getItemPosition(at, &row, &column, &rows, &columns);
                grid->addWidget(area, row, column, rows, columns);
            }
            label->hide();
            area->show();
        }
    }
};
} // namespace

OutsideText::OutsideText(QWidget* parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag the layout would not ask heightForWidth() for a height that follows the
    // wrapping.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void OutsideText::setText(const QString& text)
{
    // Setting the same text again would lose the reader's selection and scroll position.
    if (text == toPlainText())
        return;
    setPlainText(text);
    updateGeometry();
}

// Measures the wrapped text, caps it at maxLines lines and adds the margins. With a line spacing
// of 20 pixels, a text 600 high is cut to 240, and one 60 high stays at 60.
int OutsideText::textHeight(int width) const
{
    const int margins = 2 * frameWidth() + 2 * int(document()->documentMargin());
    // Room for the scroll bar is set aside even when none shows, so its appearance cannot wrap the
    // text further than measured. A very narrow width still leaves one pixel.
    const int room = std::max(1, width - margins - verticalScrollBar()->sizeHint().width());
    const QFontMetrics metrics(font());
    const int lines = std::max(1, metrics.boundingRect(QRect(0, 0, room, kTall), kWrap, toPlainText()).height());
    return std::min(lines, maxLines * metrics.lineSpacing()) + margins;
}

int OutsideText::heightForWidth(int width) const
{
    return textHeight(width);
}

QSize OutsideText::sizeHint() const
{
    return { kWidth, textHeight(kWidth) };
}

QSize OutsideText::minimumSizeHint() const
{
    // Counts line breaks, not wrapped lines, up to three: one break asks for two lines, nine
    // breaks for three.
    const int lines = std::min(3, int(toPlainText().count(QLatin1Char('\n'))) + 1);
    return { std::min(kWidth, 320), QFontMetrics(font()).lineSpacing() * lines + 2 * frameWidth() };
}

bool OutsideText::isLong(const QString& text, const QFont& font, int width)
{
    const QFontMetrics metrics(font);
    // A text exactly as high as the limit still counts as short: at a spacing of 20 pixels, 240
    // stays in its label and 241 does not.
    return metrics.boundingRect(QRect(0, 0, width, kTall), kWrap, text).height() > maxLines * metrics.lineSpacing();
}

void OutsideText::fit(QMessageBox& box)
{
    if (!box.findChild<QObject*>(QLatin1String(BoxFitter::name), Qt::FindDirectChildrenOnly))
        box.installEventFilter(new BoxFitter(&box));
    if (!box.isVisible())
        return;
    // A box shown already, whose text changed: placed now, then sized again as the box sizes
    // itself when its main text is set.
    BoxFitter::place(box);
    box.setText(box.text());
}
