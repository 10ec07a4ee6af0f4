#pragma once

#include <QTextEdit>

class QMessageBox;

// Text that comes from outside the program (a tool's output, a server's message, a list of
// names) as the user reads it: literally, never as markup, selectable, and however long it
// is within a bounded height that scrolls, so that the buttons of its box or sheet stay on
// the screen. A short text takes only the lines it needs.
class OutsideText final : public QTextEdit
{
    Q_OBJECT
public:
    // The most lines shown before the text scrolls.
    static constexpr int maxLines = 12;

    explicit OutsideText(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return toPlainText(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Whether `text` takes more than maxLines lines at `width` pixels in `font`.
    static bool isLong(const QString& text, const QFont& font, int width);
    // Whenever the box is shown, each of its texts (the main one, the informative one) that
    // is long stands in an OutsideText in its label's place. PlainText::messageBox() calls
    // it: every box that shows outside text makes its texts plain through that.
    static void fit(QMessageBox& box);

private:
    int textHeight(int width) const;
};
