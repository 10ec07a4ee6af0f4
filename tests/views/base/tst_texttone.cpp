#include "TestEnvironment.h"

#include "core/themes/AppTheme.h"
#include "views/base/StatusSymbols.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/shell/AppearanceManager.h"

#include <QPalette>

// The colours texts and marks take beside the palette's own, worked out from the text and
// the background of any look: the built-in ones, and a theme of one's own whose text only
// just reads on its background (where a fixed blend of the two no longer does).
class TextToneTest : public QObject
{
    Q_OBJECT

    static QPalette paletteOf(const QColor& text, const QColor& base)
    {
        QPalette palette;
        for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
            palette.setColor(group, QPalette::Text, text);
            palette.setColor(group, QPalette::Base, base);
        }
        return palette;
    }

    static QString ratio(double value) { return QString::number(value, 'f', 2); }

private slots:
    // A text colour and the background it lies on: the standard looks, the lists, sidebars
    // and bars of every built-in theme, and two themes of one's own.
    void looks_data()
    {
        QTest::addColumn<QColor>("text");
        QTest::addColumn<QColor>("background");
        QTest::newRow("light") << QColor(Qt::black) << QColor(Qt::white);
        QTest::newRow("dark") << QColor(232, 232, 232) << QColor(30, 30, 32);
        for (const AppTheme& theme : AppTheme::builtins()) {
            if (!theme.text)
                continue;
            for (AppTheme::Field field : { AppTheme::Field::content, AppTheme::Field::sidebar, AppTheme::Field::bars })
                if (const auto& ground = theme.colour(field))
                    QTest::newRow(qPrintable(theme.id + QLatin1Char(' ') + AppTheme::key(field)))
                        << theme.text->color() << ground->color();
        }
        // Text at about 5:1 on its background: readable, but a blend towards the background
        // is not.
        QTest::newRow("own theme, grey on white") << QColor(110, 110, 110) << QColor(Qt::white);
        QTest::newRow("own theme, grey on black") << QColor(150, 150, 150) << QColor(30, 30, 30);
    }

    // Section headers and help summaries: readable on the base with the captions' margin,
    // and three quarters of the way to the text where that already reads so.
    void secondaryTextReads_data() { looks_data(); }
    void secondaryTextReads()
    {
        QFETCH(QColor, text);
        QFETCH(QColor, background);
        const QColor secondary = TextTones::secondaryText(paletteOf(text, background));
        const double contrast = AppearanceManager::contrast(secondary, background);
        QVERIFY2(contrast >= TextTones::captionContrast, qPrintable(ratio(contrast)));
        const QColor blend = TextStyles::blend(background, text, 0.75);
        if (AppearanceManager::contrast(blend, background) >= TextTones::captionContrast)
            QCOMPARE(secondary, blend);
    }

    // A cut or Git-ignored name: faded as asked where that stands out at 3:1 and more,
    // deepened where it doesn't; not faded at all at full opacity.
    void fadedStandsOut_data() { looks_data(); }
    void fadedStandsOut()
    {
        QFETCH(QColor, text);
        QFETCH(QColor, background);
        QCOMPARE(TextTones::faded(text, background, 1.0), text);
        for (double opacity : { 0.4, 0.5 }) {
            const QColor faded = TextTones::faded(text, background, opacity);
            const double contrast = AppearanceManager::contrast(faded, background);
            QVERIFY2(contrast >= TextTones::fadedContrast, qPrintable(ratio(contrast)));
            // Still fainter than the text it fades.
            QVERIFY2(contrast < AppearanceManager::contrast(text, background), qPrintable(ratio(contrast)));
        }
    }

    // The green check and the red warning: the shape stands out from the row as a graphic
    // must (3:1), the sign reads on the shape (4.5:1); on a white row the sign is white.
    void signalMarksRead_data() { looks_data(); }
    void signalMarksRead()
    {
        QFETCH(QColor, background);
        for (const QColor& hue : { StatusSymbols::green(), StatusSymbols::red() }) {
            const StatusSymbols::Colours c = StatusSymbols::colours(hue, background);
            const double shape = AppearanceManager::contrast(c.fill, background);
            const double sign = AppearanceManager::contrast(c.sign, c.fill);
            QVERIFY2(shape >= 3.0, qPrintable(hue.name() + QLatin1Char(' ') + ratio(shape)));
            QVERIFY2(sign >= 4.5, qPrintable(hue.name() + QLatin1Char(' ') + ratio(sign)));
            if (background == Qt::white)
                QCOMPARE(c.sign, QColor(Qt::white));
        }
    }

    // The tones are kept per pair once worked out: asked again after other pairs and other
    // tones, each is what it was the first time, and the tones of one pair stay apart.
    void keptTonesStayTheirOwn()
    {
        const QColor text(59, 50, 38), background(251, 246, 236);
        QList<QColor> first;
        for (TextTone tone : { TextTone::secondary, TextTone::positive, TextTone::warning, TextTone::negative })
            first << TextTones::colour(tone, text, background);
        QCOMPARE(QSet<QRgb>({ first[0].rgb(), first[1].rgb(), first[2].rgb(), first[3].rgb() }).size(), 4);
        // Enough other pairs to fill what is kept, more than once.
        for (int grey = 0; grey < 256; ++grey)
            (void)TextTones::colour(TextTone::secondary, QColor(grey, grey, grey), background);
        int i = 0;
        for (TextTone tone : { TextTone::secondary, TextTone::positive, TextTone::warning, TextTone::negative })
            QCOMPARE(TextTones::colour(tone, text, background), first[i++]);
        const double contrast = AppearanceManager::contrast(first[0], background);
        QVERIFY2(contrast >= TextTones::captionContrast, qPrintable(ratio(contrast)));
    }
};

BRIVEL_TEST_GUI_MAIN(TextToneTest)
#include "tst_texttone.moc"
