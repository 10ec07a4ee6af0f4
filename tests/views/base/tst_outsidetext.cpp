#include "TestEnvironment.h"

#include "views/base/OutsideText.h"
#include "views/base/PlainText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>

// Text from outside the program in a message box: however long (a tool's output, a server's
// message, a list of names), the box stays on the screen with its buttons in reach, the
// text scrolls in a bounded area in the label's place, and it reads as it is; a short text
// stays in its label.
class OutsideTextTest : public QObject
{
    Q_OBJECT

private slots:
    void longTextsScrollInTheBox_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("informative"); // the long text is the informative one, else the main one
        QTest::newRow("3 lines") << 3 << true;
        QTest::newRow("200 lines, informative") << 200 << true;
        QTest::newRow("200 lines, main") << 200 << false;
    }
    void longTextsScrollInTheBox()
    {
        QFETCH(int, lines);
        QFETCH(bool, informative);
        QStringList names;
        for (int i = 1; i <= lines; ++i)
            names << QStringLiteral("«cartella/<b>file %1</b>.txt»: permesso negato").arg(i);
        const QString outside = names.join(QLatin1Char('\n'));
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Errore"),
            informative ? QStringLiteral("Alcuni file non sono stati copiati.") : outside, QMessageBox::Ok);
        if (informative)
            box.setInformativeText(outside);
        PlainText::messageBox(box);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QString labelName = informative ? QStringLiteral("qt_msgbox_informativelabel") : QStringLiteral("qt_msgbox_label");
        auto* label = box.findChild<QLabel*>(labelName);
        auto* area = box.findChild<OutsideText*>(labelName + QStringLiteral("_outside"));
        QCOMPARE(informative ? box.informativeText() : box.text(), outside); // the box's own text is kept whole
        if (lines <= OutsideText::maxLines) {
            QVERIFY(!label->isHidden());
            QVERIFY(!area || area->isHidden());
            return;
        }
        QVERIFY(label->isHidden());
        QVERIFY(area && !area->isHidden());
        QCOMPARE(area->text(), outside); // as it is: no markup read
        QVERIFY(area->isReadOnly());
        QVERIFY(area->verticalScrollBar()->maximum() > 0);
        const QRect screen = box.screen()->availableGeometry();
        const int line = area->fontMetrics().lineSpacing();
        QVERIFY2(box.height() <= std::min(screen.height(), (OutsideText::maxLines + 12) * line),
            qPrintable(QString::number(box.height())));
        QVERIFY(box.width() <= screen.width());
        for (QAbstractButton* button : box.buttons()) {
            const QRect shown(button->mapTo(&box, QPoint()), button->size());
            QVERIFY(box.rect().contains(shown));
            QVERIFY(!shown.intersects(QRect(area->mapTo(&box, QPoint()), area->size())));
        }
    }
};

BRIVEL_TEST_WIDGETS_MAIN(OutsideTextTest)
#include "tst_outsidetext.moc"
