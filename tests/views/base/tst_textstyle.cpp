#include "TestEnvironment.h"

#include "views/base/TextStyle.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

// Lines drawn by TextStyles::drawLine, whose layouts are kept for the next time the same
// text is drawn in the same font: the kept layout draws exactly what drawing the text
// anew draws, and text is never read as markup.
class TextStyleTest : public QObject
{
    Q_OBJECT

    // What drawLine drew before it kept layouts: the text, elided to fit, placed by hand.
    static void drawPlain(QPainter* painter, const QFontMetrics& metrics, const QRect& rect, const QString& text,
        Qt::Alignment horizontal, Qt::TextElideMode elide)
    {
        QString shown = text;
        int width = metrics.horizontalAdvance(shown);
        if (width > rect.width()) {
            shown = metrics.elidedText(text, elide, rect.width());
            width = metrics.horizontalAdvance(shown);
        }
        int x = rect.left();
        if (horizontal & Qt::AlignRight)
            x = rect.right() + 1 - width;
        else if (horizontal & Qt::AlignHCenter)
            x = rect.left() + (rect.width() - width) / 2;
        painter->drawText(QPoint(x, rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent()), shown);
    }

    template <typename Draw> static QImage paint(const QFont& font, Draw draw)
    {
        QImage image(240, 24, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        draw(&painter, QFontMetrics(font));
        return image;
    }

private slots:
    void keptLayoutsDrawTheSame_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<bool>("bold");
        QTest::newRow("name") << QStringLiteral("relazione finale.odt") << 240 << int(Qt::AlignLeft) << false;
        QTest::newRow("size, right") << QStringLiteral("12,4 MB") << 120 << int(Qt::AlignRight) << false;
        QTest::newRow("centred, bold") << QStringLiteral("Cartella") << 200 << int(Qt::AlignHCenter) << true;
        QTest::newRow("elided") << QStringLiteral("un nome molto lungo che non entra nella colonna.txt") << 90
                                << int(Qt::AlignLeft) << false;
        QTest::newRow("markup is text") << QStringLiteral("<b>grassetto</b> &amp; <i>x</i>") << 240 << int(Qt::AlignLeft)
                                        << false;
        QTest::newRow("right to left") << QStringLiteral("מסמך חדש.txt") << 240 << int(Qt::AlignLeft) << false;
        QTest::newRow("accents") << QStringLiteral("perché è così") << 240 << int(Qt::AlignRight) << true;
    }
    void keptLayoutsDrawTheSame()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, alignment);
        QFETCH(bool, bold);
        QFont font = TextStyles::font(TextStyle::Body);
        font.setBold(bold);
        const QRect rect(4, 2, width - 8, 20);
        const auto align = Qt::Alignment(alignment);
        const QImage expected
            = paint(font, [&](QPainter* p, const QFontMetrics& m) { drawPlain(p, m, rect, text, align, Qt::ElideMiddle); });
        // The first call lays the line out and keeps it, the second draws what was kept.
        for (int pass = 0; pass < 2; ++pass) {
            const QImage drawn = paint(font,
                [&](QPainter* p, const QFontMetrics& m) { TextStyles::drawLine(p, m, rect, text, align, Qt::ElideMiddle); });
            QVERIFY2(drawn == expected, qPrintable(QStringLiteral("pass %1").arg(pass)));
        }
    }
};

BRIVEL_TEST_GUI_MAIN(TextStyleTest)
#include "tst_textstyle.moc"
