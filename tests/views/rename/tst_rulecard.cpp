/*
 * Checks a single RuleCard with no sheet or model behind it: each case builds a card from a
 * RenameRule, works its child widgets and looks at what the card shows and sends out. A QSignalSpy
 * on the edited signal takes the place of the model, and lastEdit() unpacks the newest rule from
 * it. An edit carries the whole rule, so a case can read whichever field it cares about. Where the
 * card must follow its owner, the case plays that part itself through setRule() or setInvalid().
 */
#include "TestEnvironment.h"

#include "views/rename/MultiRenameView.h"
#include "views/rename/RuleCard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>

// Lets the enum travel as a column of the data tables below. It has to stand at global scope,
// ahead of the first use of the type in addColumn().
Q_DECLARE_METATYPE(RenameRule::Kind)

// One rule's card, offscreen: the controls of each kind and what they write.
class RuleCardTest : public QObject
{
    Q_OBJECT

    static RenameRule lastEdit(const QSignalSpy& spy) { return spy.last().first().value<RenameRule>(); }

    static QStringList items(QComboBox* combo)
    {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemText(i);
        return out;
    }

private slots:
    // The spy keeps signal arguments as QVariant, so the rule type is registered once, before any
    // card can send one.
    void initTestCase() { qRegisterMetaType<RenameRule>(); }

    void controlsOfEachKind_data()
    {
        // Each row lists every named widget the kind should have, labels included, so a new
        // control on a card needs its name added here.
        QTest::addColumn<RenameRule::Kind>("kind");
        QTest::addColumn<QStringList>("controls");
        QTest::newRow("replace") << RenameRule::Kind::replace
                                 << QStringList { "find", "replacement", "useRegex", "caseSensitive", "target" };
        QTest::newRow("insert") << RenameRule::Kind::insert << QStringList { "text", "position", "index" };
        QTest::newRow("counter") << RenameRule::Kind::counter
                                 << QStringList { "start", "step", "digits", "position", "separator", "separatorLabel" };
        QTest::newRow("date") << RenameRule::Kind::date
                              << QStringList { "dateSource", "dateFormat", "dateExamples", "position", "separator",
                                     "separatorLabel" };
        QTest::newRow("case") << RenameRule::Kind::caseChange << QStringList { "caseMode", "target" };
        QTest::newRow("remove") << RenameRule::Kind::remove << QStringList { "removeFirst", "removeLast", "target" };
        QTest::newRow("extension") << RenameRule::Kind::changeExtension << QStringList { "newExtension" };
    }
    // The comparison works both ways: a missing control fails, and so does one left over from
    // another kind.
    void controlsOfEachKind()
    {
        QFETCH(RenameRule::Kind, kind);
        QFETCH(QStringList, controls);
        RuleCard card(RenameRule(kind), MultiRenameView::dateFormats());
        QWidget* fields = card.findChild<QWidget*>(QStringLiteral("fields"));
        QStringList found;
        for (QWidget* w : fields->findChildren<QWidget*>()) {
            // Skips unnamed helpers and the parts Qt builds into its own widgets, such as the line
            // edit inside a spin box, whose names start with "qt_". The search goes through all
            // levels, so they would otherwise be counted.
            if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
                found << w->objectName();
        }
        // Both lists are sorted because the order in which the card creates its widgets is not
        // part of the check.
        found.sort();
        controls.sort();
        QCOMPARE(found, controls);
        QCOMPARE(card.findChild<QLabel*>(QStringLiteral("kindTitle"))->text(), RenameRule::title(kind));
    }

    // The separator starts as blanks, so a placeholder would never show: a label in front
    // says what the field is.
    void separatorFieldIsLabelled_data()
    {
        QTest::addColumn<RenameRule::Kind>("kind");
        QTest::addColumn<QString>("text");
        // The default separator differs by kind: a single space for the counter, a dash between
        // spaces for the date.
        QTest::newRow("counter") << RenameRule::Kind::counter << " ";
        QTest::newRow("date") << RenameRule::Kind::date << " - ";
    }
    void separatorFieldIsLabelled()
    {
        QFETCH(RenameRule::Kind, kind);
        QFETCH(QString, text);
        RuleCard card(RenameRule(kind), MultiRenameView::dateFormats());
        // The card gets a real size and is shown so that its layout has run; before that the
        // positions compared below would mean nothing.
        card.resize(420, card.sizeHint().height());
        card.show();
        auto* field = card.findChild<QLineEdit*>(QStringLiteral("separator"));
        QCOMPARE(field->text(), text);
        auto* label = card.findChild<QLabel*>(QStringLiteral("separatorLabel"));
        QVERIFY(label && label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("Separatore"));
        // The buddy link ties the label to this field, so a shortcut on the label would move the
        // focus there.
        QCOMPARE(label->buddy(), field);
        // Beside the field, on its line.
        const QRect l(label->mapTo(&card, QPoint()), label->size());
        // Both rectangles are mapped to the card, since a widget's own position is relative to its
        // direct parent.
        const QRect f(field->mapTo(&card, QPoint()), field->size());
        QVERIFY(l.right() < f.left());
        // The label's middle has to fall within the field's height, so the two may differ in
        // height and still count as one line.
        QVERIFY(l.center().y() >= f.top() && l.center().y() <= f.bottom());
    }

    // Switching a rule off is an edit like any other, and the rule is kept. Only the fields are
    // disabled and faded to half; the header stays usable, so the rule can still be moved or
    // switched on again.
    void switchedOffRuleIsGreyed()
    {
        RuleCard card(RenameRule(RenameRule::Kind::replace), {});
        QSignalSpy edits(&card, &RuleCard::edited);
        QSignalSpy up(&card, &RuleCard::moveUp);
        QWidget* fields = card.findChild<QWidget*>(QStringLiteral("fields"));
        card.findChild<QCheckBox*>(QStringLiteral("enabled"))->click();
        QCOMPARE(edits.size(), 1);
        QVERIFY(!lastEdit(edits).enabled);
        QVERIFY(!fields->isEnabled());
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(fields->graphicsEffect());
        QVERIFY(effect);
        QCOMPARE(effect->opacity(), 0.5);
        // The header still works.
        QVERIFY(card.findChild<QToolButton*>(QStringLiteral("moveUp"))->isEnabled());
        card.findChild<QToolButton*>(QStringLiteral("moveUp"))->click();
        QCOMPARE(up.size(), 1);
        card.findChild<QCheckBox*>(QStringLiteral("enabled"))->click();
        QVERIFY(fields->isEnabled());
        // Switched on again, the effect is removed altogether rather than set to full opacity.
        QVERIFY(!fields->graphicsEffect());
    }

    void regexPlaceholderAndInvalidMark()
    {
        RuleCard card(RenameRule(RenameRule::Kind::replace), {});
        card.show();
        auto* replacement = card.findChild<QLineEdit*>(QStringLiteral("replacement"));
        QCOMPARE(replacement->placeholderText(), QStringLiteral("Sostituisci con"));
        card.findChild<QCheckBox*>(QStringLiteral("useRegex"))->click();
        QCOMPARE(replacement->placeholderText(), QStringLiteral("Sostituisci con (usa $1, $2…)"));
        auto* caption = card.findChild<QLabel*>(QStringLiteral("invalidCaption"));
        QVERIFY(!caption->isVisible());
        // The verdict comes from outside: the search field is empty here and the card still shows
        // the mark, so it displays what it is told and does not test the expression itself.
        card.setInvalid(true);
        QVERIFY(caption->isVisible());
        QCOMPARE(caption->text(), QStringLiteral("Espressione regolare non valida"));
        // Red, as deep as it takes to read on the card.
        const QColor red = caption->palette().color(QPalette::WindowText);
        // Hues near 0 and near 359 are both red, hence the two ranges; the saturation keeps out
        // greys, whose hue is -1 and would pass the first one.
        QVERIFY2((red.hsvHue() <= 10 || red.hsvHue() >= 350) && red.hsvSaturation() > 150, qPrintable(red.name()));
        card.setInvalid(false);
        QVERIFY(!caption->isVisible());
    }

    void typingWritesEachKeystroke()
    {
        RuleCard card(RenameRule(RenameRule::Kind::replace), {});
        QSignalSpy edits(&card, &RuleCard::edited);
        auto* find = card.findChild<QLineEdit*>(QStringLiteral("find"));
        QTest::keyClicks(find, QStringLiteral("ab"));
        // One edit for each key, not one at the end of the typing.
        QCOMPARE(edits.size(), 2);
        QCOMPARE(lastEdit(edits).find, QStringLiteral("ab"));
        // The model handing the rule back leaves the field and its cursor alone.
        find->setCursorPosition(1);
        card.setRule(lastEdit(edits));
        // setText() on a line edit puts the cursor at the end, which would be 2 for "ab". Staying
        // at 1 shows that the card does not write the same text again, so typing in the middle of
        // a word is not disturbed.
        QCOMPARE(find->cursorPosition(), 1);
    }

    void positionChoices()
    {
        RuleCard insert(RenameRule(RenameRule::Kind::insert), {});
        insert.show();
        auto* position = insert.findChild<QComboBox*>(QStringLiteral("position"));
        QCOMPARE(items(position), QStringList({ "All'inizio", "In fondo", "Alla posizione" }));
        auto* index = insert.findChild<QSpinBox*>(QStringLiteral("index"));
        // The number field exists from the start on an insert card but is hidden until the third
        // choice, the one that needs it.
        QVERIFY(!index->isVisible());
        QSignalSpy edits(&insert, &RuleCard::edited);
        position->setCurrentIndex(2);
        // activated() is sent by hand, because setting the index from code does not emit it.
        emit position->activated(2);
        QCOMPARE(lastEdit(edits).position, RenameRule::Position::index);
        QVERIFY(index->isVisible());
        QCOMPARE(index->value(), 0);
        QCOMPARE(index->maximum(), 255);

        RuleCard counter(RenameRule(RenameRule::Kind::counter), {});
        QCOMPARE(items(counter.findChild<QComboBox*>(QStringLiteral("position"))), QStringList({ "All'inizio", "In fondo" }));
        // A stored position the card does not offer shows no choice and stays as it is.
        RenameRule stored(RenameRule::Kind::date);
        // Insert cards offer this position, date cards do not.
        stored.position = RenameRule::Position::index;
        RuleCard date(stored, {});
        QCOMPARE(date.findChild<QComboBox*>(QStringLiteral("position"))->currentIndex(), -1);
        QVERIFY(!date.findChild<QSpinBox*>(QStringLiteral("index")));
        // Building the card must not replace the value with one of its own choices; the rule comes
        // back as it was stored.
        QCOMPARE(date.rule().position, RenameRule::Position::index);
    }

    void stepperRanges()
    {
        RuleCard card(RenameRule(RenameRule::Kind::counter), {});
        auto* digits = card.findChild<QSpinBox*>(QStringLiteral("digits"));
        auto* start = card.findChild<QSpinBox*>(QStringLiteral("start"));
        QCOMPARE(digits->minimum(), 1);
        QCOMPARE(digits->maximum(), 8);
        QCOMPARE(start->minimum(), -9999);
        QCOMPARE(start->maximum(), 999999);
        // The text of a spin box includes its prefix, so these two lines also fix the defaults:
        // two digits, starting at 1, which gives 01 as the first number.
        QCOMPARE(digits->text(), QStringLiteral("Cifre: 2"));
        QCOMPARE(start->text(), QStringLiteral("Parte da 1"));
        QSignalSpy edits(&card, &RuleCard::edited);
        digits->setValue(8);
        // Already at the top of the range, so the step changes nothing: the value stays 8 and does
        // not wrap round to 1.
        digits->stepUp();
        QCOMPARE(lastEdit(edits).digits, 8);
        // The lower limit itself is accepted and reaches the rule with its sign.
        start->setValue(-9999);
        QCOMPARE(lastEdit(edits).start, -9999);
    }

    void dateExamplesReplaceTheFormat()
    {
        RuleCard card(RenameRule(RenameRule::Kind::date), MultiRenameView::dateFormats());
        QSignalSpy edits(&card, &RuleCard::edited);
        auto* format = card.findChild<QLineEdit*>(QStringLiteral("dateFormat"));
        // Typed after the default format already in the field, so the check below can tell a
        // replaced text from one that was added to.
        QTest::keyClicks(format, QStringLiteral(" scritto a mano"));
        QMenu* examples = card.findChild<QToolButton*>(QStringLiteral("dateExamples"))->menu();
        QStringList titles;
        for (QAction* a : examples->actions())
            titles << a->text();
        QCOMPARE(titles, MultiRenameView::dateFormats());
        // The menu follows dateFormats() entry by entry, so this index is the fourth format.
        // Choosing it must overwrite the whole field and send the new rule as well.
        examples->actions().at(3)->trigger();
        QCOMPARE(lastEdit(edits).dateFormat, QStringLiteral("yyyy-MM-dd HH.mm"));
        QCOMPARE(format->text(), QStringLiteral("yyyy-MM-dd HH.mm"));
    }
};

// As with any QObject class declared in a source file, the generated moc code is included after
// the class.
BRIVEL_TEST_WIDGETS_MAIN(RuleCardTest)
#include "tst_rulecard.moc"
