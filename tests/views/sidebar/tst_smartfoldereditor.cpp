/*
 * Drives the smart folder editor through its own controls and checks what it shows, what draft()
 * holds and what the save callback receives. The draft follows an edit at once, while the
 * criterion rows are rebuilt and the matches counted later; hence the QTRY checks, and rows()
 * asked again after a change instead of keeping old control pointers. Counting runs on temporary
 * folders filled with a known number of files.
 */
#include "core/search/SmartFolderPreview.h"
#include "views/sidebar/SmartFolderEditor.h"

#include "../../support/TestEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QtTest/QtTest>

namespace
{
// One criterion limited to a folder. The name stays unset, which keeps the save button disabled
// until a test types one, and the kind stays at its default unless the test changes it.
SmartFolder draftIn(const QString& folder, const QString& text)
{
    SmartFolder f;
    f.scopePath = folder;
    SmartCriterion c;
    c.text = text;
    f.criteria = { c };
    return f;
}
// Holds one blank criterion, not none, so the editor opens with a single row to fill in.
SmartFolder emptyDraft()
{
    SmartFolder f;
    f.criteria = { SmartCriterion {} };
    return f;
}
} // namespace

class TestSmartFolderEditor : public QObject
{
    Q_OBJECT

private slots:
    void blankDraft()
    {
        // The second argument picks the title: true gives "Nuova", false "Modifica" as in
        // countsAndSaves.
        SmartFolderEditor editor(emptyDraft(), true, {});
        QCOMPARE(editor.findChild<QLabel*>("title")->text(), QStringLiteral("Nuova cartella intelligente"));
        QCOMPARE(editor.resultLabel()->text(), QStringLiteral("Completa almeno un criterio"));
        QVERIFY(!editor.saveButton()->isEnabled());
        QVERIFY(!editor.preview()->count());
        QCOMPARE(editor.rows().size(), 1);
        // The only row cannot be removed; once a second exists, both can.
        QVERIFY(!editor.rows().first().remove->isEnabled());
        QTest::mouseClick(editor.addButton(), Qt::LeftButton);
        QCOMPARE(editor.draft().criteria.size(), 2);
        const SmartCriterion added = editor.draft().criteria.last();
        QCOMPARE(added.kind, SmartCriterion::Kind::nameContains);
        QVERIFY(added.text.isEmpty());
        QCOMPARE(added.number, 7.0);
        QCOMPARE(added.fileKind, SmartCriterion::FileKind::image);
        // The draft already has two criteria, but the new row's controls may come only after a
        // turn of the event loop.
        QTRY_COMPARE(editor.rows().size(), 2);
        QVERIFY(editor.rows().at(0).remove->isEnabled());
        QVERIFY(editor.rows().at(1).remove->isEnabled());
    }

    void countsAndSaves()
    {
        const QString dir = TestEnvironment::makeTempDir("conta");
        for (int i = 0; i < 3; ++i)
            TestEnvironment::writeFile(QString("%1/verbale %2.txt").arg(dir).arg(i), "");
        SmartFolder saved;
        bool called = false;
        // The upper-case text must match files named "verbale 0.txt" to "verbale 2.txt", so the
        // count of 3 also proves that case is ignored.
        SmartFolderEditor editor(draftIn(dir, "VERBALE"), false, [&](const SmartFolder& f) {
            saved = f;
            called = true;
        });
        QCOMPARE(editor.findChild<QLabel*>("title")->text(), QStringLiteral("Modifica cartella intelligente"));
        QCOMPARE(editor.resultLabel()->text(), QStringLiteral("Calcolo dei risultati…"));
        QTRY_COMPARE(editor.resultLabel()->text(), QStringLiteral("3 risultati"));
        QCOMPARE(editor.preview()->started(), 1);
        QVERIFY(!editor.saveButton()->isEnabled()); // no name yet

        // Ten key clicks: neither the two leading spaces nor the closing tab may reach the saved
        // name.
        QTest::keyClicks(editor.nameField(), "  Verbali\t");
        QVERIFY(editor.saveButton()->isEnabled());
        // While a new count is pending the old number stays, marked by the ellipsis.
        QCOMPARE(editor.resultLabel()->text(), QStringLiteral("3 risultati…"));
        QTRY_COMPARE(editor.resultLabel()->text(), QStringLiteral("3 risultati"));
        QCOMPARE(editor.preview()->started(), 2); // typing quickly starts one count

        // The whole computer and the draft's own folder.
        QCOMPARE(editor.scopePicker()->count(), 2);
        QCOMPARE(editor.scopePicker()->currentText(), QFileInfo(dir).fileName());
        QTest::mouseClick(editor.saveButton(), Qt::LeftButton);
        QVERIFY(called);
        QCOMPARE(saved.name, QStringLiteral("Verbali"));
        QCOMPARE(saved.scopePath, std::optional<QString>(dir));
    }

    // One match reads "1 risultato", not "1 risultati".
    void oneResultIsCountedInTheSingular()
    {
        const QString dir = TestEnvironment::makeTempDir("uno");
        TestEnvironment::writeFile(dir + QStringLiteral("/verbale.txt"), "");
        SmartFolderEditor editor(draftIn(dir, "verbale"), false, {});
        QTRY_COMPARE(editor.resultLabel()->text(), QStringLiteral("1 risultato"));
    }

    void manyResultsAndNumbers()
    {
        const QString dir = TestEnvironment::makeTempDir("molti");
        // 520 files, 130 in each of d0 to d3: above the 500 where the label stops giving an exact
        // number.
        for (int i = 0; i < 520; ++i)
            TestEnvironment::writeFile(QString("%1/d%2/f%3.dat").arg(dir).arg(i % 4).arg(i), "x");
        SmartFolder f = draftIn(dir, "f");
        f.criteria.first().kind = SmartCriterion::Kind::sizeAtMost;
        f.criteria.first().number = 1;
        SmartFolderEditor editor(f, true, {});
        QTRY_COMPARE(editor.resultLabel()->text(), QStringLiteral("500 o più risultati"));
        auto* number = qobject_cast<QLineEdit*>(editor.rows().first().value);
        QVERIFY(number);
        // Infinity is refused: the criterion keeps its last good number.
        number->clear();
        QTest::keyClicks(number, "inf");
        QCOMPARE(editor.draft().criteria.first().number, 1.0);
        number->clear();
        // Written with the locale's own decimal separator, "2,5" in Italian, since that is how the
        // field must read it.
        QTest::keyClicks(number, QLocale().toString(2.5));
        QCOMPARE(editor.draft().criteria.first().number, 2.5);
    }

    void scopeAndKinds()
    {
        SmartFolderEditor editor(emptyDraft(), true, {});
        QCOMPARE(editor.scopePicker()->count(), 1);
        QCOMPARE(editor.scopePicker()->currentText(), QStringLiteral("Tutto il computer"));
        editor.chooseScope(TestEnvironment::root());
        QCOMPARE(editor.scopePicker()->count(), 2);
        // Emitted by hand, as activated comes only from a user's choice. Entry 0 is the whole
        // computer: the draft loses its path and the folder's entry leaves the list.
        emit editor.scopePicker()->activated(0);
        QVERIFY(!editor.draft().scopePath);
        QCOMPARE(editor.scopePicker()->count(), 1);

        // Changing the kind keeps the other fields.
        QComboBox* kind = editor.rows().first().kind;
        // Setting the index from code does not emit activated, so the signal follows by hand, once
        // the index is already the new one.
        kind->setCurrentIndex(int(SmartCriterion::Kind::modifiedWithin));
        emit kind->activated(kind->currentIndex());
        QCOMPARE(editor.draft().criteria.first().kind, SmartCriterion::Kind::modifiedWithin);
        QCOMPARE(editor.draft().criteria.first().number, 7.0);
        QTRY_VERIFY(qobject_cast<QLineEdit*>(editor.rows().first().value));
    }

    // A criterion changed or removed from the keyboard gets new controls; the keys stay on
    // its row, or on the row now in its place, instead of leaving with the old controls.
    void keysStayOnTheRow()
    {
        SmartFolderEditor editor(emptyDraft(), true, {});
        editor.show();
        editor.activateWindow();
        // Keyboard focus needs an active window; without this wait the hasFocus checks below could
        // not hold.
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        QPushButton* add = nullptr;
        for (QPushButton* b : editor.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Aggiungi criterio"))
                add = b;
        QVERIFY(add);
        add->click();
        QCOMPARE(editor.rows().size(), 2);

        // QPointer turns null when the old combo box is destroyed. Waiting for that proves the row
        // was rebuilt, so the focus check below looks at the new control and not at the one that
        // had the keys before.
        QPointer<QComboBox> kind = editor.rows().at(1).kind;
        kind->setFocus();
        QTRY_VERIFY(kind->hasFocus());
        QTest::keyClick(kind, Qt::Key_Down);
        QTRY_VERIFY(!kind);
        QCOMPARE(editor.draft().criteria.at(1).kind, SmartCriterion::Kind(1));
        QTRY_COMPARE(QApplication::focusWidget(), editor.rows().at(1).kind);

        QToolButton* remove = editor.rows().at(0).remove;
        remove->setFocus();
        QTRY_VERIFY(remove->hasFocus());
        QTest::keyClick(remove, Qt::Key_Space);
        QTRY_COMPARE(editor.rows().size(), 1);
        // Row 1 has moved up to index 0. The keys go to its kind box, not to its remove button,
        // which is disabled when only one row is left.
        QTRY_COMPARE(QApplication::focusWidget(), editor.rows().at(0).kind);
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestSmartFolderEditor)
#include "tst_smartfoldereditor.moc"
