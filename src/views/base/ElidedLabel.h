#pragma once

#include <QString>
#include <QWidget>

// A one-line label of plain text that shortens its text when it is too long, and asks
// for no width of its own: a narrow pane or row keeps its layout, and the whole text
// stays its accessible name.
class ElidedLabel final : public QWidget
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);

    void setText(const QString& text);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    Qt::TextElideMode m_mode;
};
