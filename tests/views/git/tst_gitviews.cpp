/*
 * Checks how the Git state held by a pane turns into texts, menus, buttons and badges. Some tests
 * hand a made-up GitState to a FileBrowserModel with setGit() and read the status line or commit
 * sheet built on that pane. The commit failure tests use a real repository instead, whose
 * pre-commit hook refuses the commit, and follow the refusal back to the sheet or, once the sheet
 * is gone, to the pane. Badges are painted into an image and measured there. Work by the real Git
 * is asynchronous, so those tests wait with a timeout before they compare.
 */
#include "GitRepo.h"
#include "ScreenContrast.h"
#include "TestEnvironment.h"
#include "core/files/FileBrowserModel.h"
#include "core/git/GitTool.h"
#include "core/git/PaneGit.h"
#include "views/base/OutsideText.h"
#include "views/git/GitBadgeView.h"
#include "views/git/GitCommitView.h"
#include "views/git/GitStatusLine.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

// The Git status line of a pane header and the commit sheet, offscreen.
class GitViewsTest : public QObject
{
    Q_OBJECT

    static std::shared_ptr<const GitState> stateWith(const QList<std::pair<QString, QString>>& entries)
    {
        // Each entry is a path with two status letters, index column first and working tree column
        // second, as in Git's short status. Both letters are read by position, so a string shorter
        // than two characters breaks the precondition.
        auto state = std::make_shared<GitState>();
        state->root = QUrl::fromLocalFile(QStringLiteral("/r"));
        state->branch = QStringLiteral("main");
        for (const auto& [path, letters] : entries)
            state->statuses.insert(path, GitFileStatus { letters[0], letters[1] });
        // Handed out as pointer to const: a test that needs other fields, such as ahead or
        // upstream, copies the state into a new GitState and changes the copy.
        return state;
    }
    static QStringList titles(QMenu* menu)
    {
        // Sent by hand because the menus are not opened here; entries that are filled in or
        // refreshed on this signal would otherwise be missing or stale.
        emit menu->aboutToShow();
        QStringList out;
        for (QAction* a : menu->actions()) {
            // Separators are skipped and a disabled entry gets " (off)", so one list comparison
            // covers order, wording and enabled state.
            if (!a->isSeparator())
                out.append(a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)")));
        }
        return out;
    }

private slots:
    // Runs once, before the first test. The commit failure tests count on it: they make a pane on
    // a repository and then just wait for pane.git() to be filled.
    void initTestCase() { PaneGit::install(); }

    void summary_data()
    {
        // An entry packs the two status letters and the path into one string: " Ma" is path "a"
        // with a blank index column and M in the working tree column.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("hasCommits");
        QTest::addColumn<QString>("text");
        QTest::newRow("clean") << QStringList() << true << QStringLiteral("nessuna modifica");
        QTest::newRow("no commits") << QStringList() << false << QStringLiteral("nessun commit");
        QTest::newRow("one") << QStringList { QStringLiteral(" Ma") } << true << QStringLiteral("1 modifica");
        // Two entries but a count of one, because "!!" marks an ignored file.
        QTest::newRow("ignored not counted")
            << QStringList { QStringLiteral(" Ma"), QStringLiteral("!!b") } << true << QStringLiteral("1 modifica");
        QTest::newRow("staged one") << QStringList { QStringLiteral("M a"), QStringLiteral("??b"), QStringLiteral(" Mc") } << true
                                    << QStringLiteral("3 modifiche · 1 pronta per il commit");
        // With two staged files the second half must turn plural as well, "pronte" instead of
        // "pronta".
        QTest::newRow("staged two") << QStringList { QStringLiteral("M a"), QStringLiteral("A b") } << true
                                    << QStringLiteral("2 modifiche · 2 pronte per il commit");
    }
    void summary()
    {
        QFETCH(QStringList, entries);
        QFETCH(bool, hasCommits);
        GitState state;
        state.hasCommits = hasCommits;
        for (const QString& e : entries)
            state.statuses.insert(e.mid(2), GitFileStatus { e[0], e[1] });
        QTEST(GitStatusLine::summary(state), "text");
    }

    void statusLineFollowsThePane()
    {
        FileBrowserModel pane(QUrl::fromLocalFile(TestEnvironment::makeTempDir()));
        GitStatusLine line(&pane, nullptr);
        // The pane has no Git state yet, and without one the line takes no place in the header.
        QVERIFY(line.isHidden());
        // "UU" means changed on both sides of a merge, which gives the one conflict expected
        // below.
        auto state = std::make_shared<GitState>(*stateWith({ { QStringLiteral("a"), QStringLiteral("UU") } }));
        state->ahead = 2;
        state->behind = 3;
        state->isDetached = true;
        state->branch = QStringLiteral("HEAD scollegato");
        state->branches = { QStringLiteral("main"), QStringLiteral("-x") };
        // The state is complete before the pane gets it; the line is expected to show all of its
        // fields after this one call.
        pane.setGit(state);
        QVERIFY(!line.isHidden());
        QCOMPARE(line.branchButton()->text(), QStringLiteral("HEAD scollegato"));
        QCOMPARE(line.aheadLabel()->text(), QStringLiteral("↑2"));
        QCOMPARE(line.behindLabel()->text(), QStringLiteral("↓3"));
        QCOMPARE(line.conflictLabel()->text(), QStringLiteral("1 in conflitto"));
        // Detached: every branch can be chosen; Push is not offered, Pull needs an upstream.
        QCOMPARE(titles(line.branchButton()->menu()), QStringList({ QStringLiteral("main"), QStringLiteral("-x") }));
        // No upstream is set, which turns Pull off, and the detached HEAD turns Push off. Both
        // stay in the menu as disabled entries, so its layout does not change with the state.
        QCOMPARE(titles(line.actionsButton()->menu()),
            QStringList({ QStringLiteral("Commit…"), QStringLiteral("Fetch"), QStringLiteral("Pull (off)"),
                QStringLiteral("Push (off)"), QStringLiteral("Aggiorna lo stato") }));
        // The opposite case: on a branch, with an upstream, level with it and free of conflicts.
        // The labels filled by the former state must disappear again, not keep their old numbers.
        auto plain = std::make_shared<GitState>(*stateWith({}));
        plain->upstream = QStringLiteral("origin/main");
        plain->branches = { QStringLiteral("main"), QStringLiteral("altro") };
        pane.setGit(plain);
        QVERIFY(line.aheadLabel()->isHidden());
        QVERIFY(line.conflictLabel()->isHidden());
        // The current branch stays listed but cannot be chosen, since it is already checked out;
        // in the detached case above "main" was enabled.
        QCOMPARE(titles(line.branchButton()->menu()), QStringList({ QStringLiteral("main (off)"), QStringLiteral("altro") }));
        QCOMPARE(titles(line.actionsButton()->menu()),
            QStringList({ QStringLiteral("Commit…"), QStringLiteral("Fetch"), QStringLiteral("Pull"), QStringLiteral("Push"),
                QStringLiteral("Aggiorna lo stato") }));
        // While an operation runs, its name is shown and the actions button is blocked, so a
        // second one cannot be started from there.
        pane.setGitBusy(QStringLiteral("Push…"));
        QVERIFY(!line.actionsButton()->isEnabled());
        QCOMPARE(line.busyLabel()->text(), QStringLiteral("Push…"));
        pane.setGit(std::make_shared<GitState>(*stateWith({})));
        // The signal is sent here and once more inside titles(). A single entry after both shows
        // that a refill replaces the old entries instead of adding to them.
        emit line.branchButton()->menu()->aboutToShow();
        QCOMPARE(titles(line.branchButton()->menu()), QStringList({ QStringLiteral("Nessun ramo (off)") }));
        // A branch name with "&" shows as it is, never with a mnemonic.
        auto amp = std::make_shared<GitState>(*stateWith({}));
        // Qt reads a single "&" in a button or menu text as the mark of a mnemonic, so the name
        // has to be doubled to "R&&D" before it is set.
        amp->branch = QStringLiteral("R&D");
        amp->branches = { QStringLiteral("R&D"), QStringLiteral("a&b") };
        pane.setGit(amp);
        emit line.branchButton()->menu()->aboutToShow();
        // iconText() is derived from the action's text with mnemonic marks removed: "a&&b" gives
        // "a&b", while an undoubled "a&b" would give "ab".
        QCOMPARE(line.branchButton()->menu()->actions().at(1)->iconText(), QStringLiteral("a&b"));
        // text() returns the raw string, so here the doubled ampersand itself is visible; on
        // screen it is drawn as one.
        QCOMPARE(line.branchButton()->text(), QStringLiteral("R&&D"));
    }

    void commitSheetRules()
    {
        FileBrowserModel pane(QUrl::fromLocalFile(TestEnvironment::makeTempDir()));
        // Three of the four files count as pending, b.txt, c.txt and d.txt; x.o is ignored and
        // must not raise the number in the box's label.
        pane.setGit(
            stateWith({ { QStringLiteral("b.txt"), QStringLiteral("??") }, { QStringLiteral("c.txt"), QStringLiteral(" M") },
                { QStringLiteral("d.txt"), QStringLiteral("??") }, { QStringLiteral("x.o"), QStringLiteral("!!") } }));
        GitCommitView sheet(&pane);
        sheet.show();
        // Nothing staged, three changes pending: the box starts ticked.
        QCOMPARE(sheet.stageAllBox()->text(), QStringLiteral("Includi prima le altre 3 modifiche (git add -A)"));
        QVERIFY(sheet.stageAllBox()->isChecked());
        // The ticked box supplies something to commit, but the message is still empty. The button
        // needs both conditions.
        QVERIFY(!sheet.commitButton()->isEnabled());
        // Blanks and line breaks alone count as no message.
        sheet.messageEditor()->setPlainText(QStringLiteral("  \n "));
        QVERIFY(!sheet.commitButton()->isEnabled());
        sheet.messageEditor()->setPlainText(QStringLiteral("Messaggio"));
        QVERIFY(sheet.commitButton()->isEnabled());
        // With the box off and nothing staged there is nothing to commit, so a good message is not
        // enough.
        sheet.stageAllBox()->setChecked(false);
        QVERIFY(!sheet.commitButton()->isEnabled());
        // Staged entries in code-point order; one staged and changed again counts once.
        const auto staged = GitCommitView::staged(
            stateWith({ { QStringLiteral("b/x"), QStringLiteral("M ") }, { QStringLiteral("b.txt"), QStringLiteral("MM") },
                          { QStringLiteral("B"), QStringLiteral("A ") }, { QStringLiteral("a"), QStringLiteral("??") } })
                .get());
        QStringList paths;
        for (const auto& e : staged)
            paths.append(e.path);
        // "B" (0x42) sorts before "b" (0x62), and "b.txt" before "b/x" because "." is 0x2E and "/"
        // is 0x2F. An order that follows the locale or ignores case could give another result. "a"
        // is untracked and so not in the list.
        QCOMPARE(paths, QStringList({ QStringLiteral("B"), QStringLiteral("b.txt"), QStringLiteral("b/x") }));
        // b.txt has a letter in both columns and already belongs to the staged list, so it is not
        // counted here; the untracked "a" makes the 1.
        QCOMPARE(GitCommitView::pending(stateWith(
                     { { QStringLiteral("b.txt"), QStringLiteral("MM") }, { QStringLiteral("a"), QStringLiteral("??") } })
                                            .get()),
            1);
        // One pending change is named in the singular.
        pane.setGit(stateWith({ { QStringLiteral("c.txt"), QStringLiteral(" M") } }));
        // A second sheet is built because the pane's state has changed; its label is read without
        // showing it.
        GitCommitView one(&pane);
        QCOMPARE(one.stageAllBox()->text(), QStringLiteral("Includi prima l'altra modifica (git add -A)"));
    }

    void commitFailureIsNeverLost()
    {
        GitRepo repo;
        repo.write(QStringLiteral("a.txt"), "a");
        // The first commit has to come before the hook is written, or the hook would hold it up
        // and refuse it too.
        repo.commitAll();
        repo.write(QStringLiteral("a.txt"), "b");
        // One change is staged, so the sheet has something to commit and Git gets as far as
        // running the hook.
        repo.git({ QStringLiteral("add"), QStringLiteral("a.txt") });
        const QString gate = TestEnvironment::makeTempDir(QStringLiteral("gate"));
        // The hook polls every 0.02 seconds until a file named "release" appears in the gate
        // directory, then prints its refusal and fails. The test thereby decides when a commit
        // ends, without relying on timing.
        writeScript(repo.path(QStringLiteral(".git/hooks")), QStringLiteral("pre-commit"),
            QStringLiteral("while [ ! -e '%1/release' ]; do sleep 0.02; done\necho 'rifiutato dal controllo' >&2\nexit 1\n")
                .arg(gate)
                .toUtf8());
        FileBrowserModel pane(QUrl::fromLocalFile(repo.dir));
        // The state is read in the background. The sheet is made after it has arrived, so that it
        // knows of the staged file.
        QTRY_VERIFY_WITH_TIMEOUT(pane.git() != nullptr, 20000);
        {
            // Shown in place while the sheet is open.
            GitCommitView sheet(&pane);
            sheet.show();
            sheet.messageEditor()->setPlainText(QStringLiteral("prova"));
            // The gate is opened before the commit starts, so in this first part the hook fails
            // without waiting.
            TestEnvironment::writeFile(gate + QStringLiteral("/release"), "");
            sheet.commit();
            QTRY_VERIFY_WITH_TIMEOUT(!sheet.errorText()->isHidden(), 20000);
            QCOMPARE(sheet.errorLead()->text(), QStringLiteral("Il commit non è stato creato. Git ha risposto:"));
            QVERIFY(!sheet.errorLead()->isHidden());
            QCOMPARE(sheet.errorText()->text(), QStringLiteral("rifiutato dal controllo"));
            QVERIFY(sheet.isVisible());
            // The button comes back after a failure, so the user can correct the message and try
            // again in the same sheet.
            QVERIFY(sheet.commitButton()->isEnabled());
            // The open sheet has already shown the failure, so the pane must not report it a
            // second time.
            QCOMPARE(pane.errorMessage(), QString());
        }
        // Closes the gate again for the second part. If the file stayed, the next commit could end
        // before its sheet is deleted.
        QFile::remove(gate + QStringLiteral("/release"));
        // The pane must be idle before the next commit, so that the first operation cannot
        // interfere with it.
        QTRY_VERIFY_WITH_TIMEOUT(pane.gitBusy().isEmpty(), 20000);
        {
            // Made on the heap so that it can be destroyed at a chosen moment, while the hook is
            // still held at the gate.
            auto* sheet = new GitCommitView(&pane);
            sheet->show();
            sheet->messageEditor()->setPlainText(QStringLiteral("prova"));
            sheet->commit();
            delete sheet; // closed while the commit runs
        }
        // Opened after the sheet is gone: the refusal now has no sheet to appear in and must reach
        // the pane's own error message.
        TestEnvironment::writeFile(gate + QStringLiteral("/release"), "");
        QTRY_COMPARE_WITH_TIMEOUT(pane.errorMessage(), QStringLiteral("rifiutato dal controllo"), 20000);
    }

    // What a hook prints, however long, stays within the screen: said in Italian first, then
    // shown in an area of its own under the message box (whose height is fixed), drawn over
    // nothing, which scrolls past a few lines; the sheet's buttons stay in reach.
    void commitFailureStaysOnTheScreen_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("4 lines") << 4;
        QTest::newRow("40 lines") << 40;
    }
    void commitFailureStaysOnTheScreen()
    {
        QFETCH(int, lines);
        GitRepo repo;
        repo.write(QStringLiteral("a.txt"), "a");
        repo.commitAll();
        repo.write(QStringLiteral("a.txt"), "b");
        repo.git({ QStringLiteral("add"), QStringLiteral("a.txt") });
        QByteArray refusal;
        // The sentence stands inside single quotes in a shell script, so it must not contain an
        // apostrophe. The lines are numbered from 1 and go to the error output.
        for (int line = 1; line <= lines; ++line)
            refusal += "echo 'riga " + QByteArray::number(line)
                + ": il controllo prima del commit rifiuta il messaggio perché non segue le regole del progetto' >&2\n";
        writeScript(repo.path(QStringLiteral(".git/hooks")), QStringLiteral("pre-commit"), refusal + "exit 1\n");
        FileBrowserModel pane(QUrl::fromLocalFile(repo.dir));
        QTRY_VERIFY_WITH_TIMEOUT(pane.git() != nullptr, 20000);
        GitCommitView sheet(&pane);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // The height before the failure, taken once the window is really exposed, is the base for
        // the growth limit at the end.
        const int before = sheet.height();
        sheet.messageEditor()->setPlainText(QStringLiteral("prova"));
        sheet.commit();
        OutsideText* error = sheet.errorText();
        QTRY_VERIFY_WITH_TIMEOUT(!error->isHidden(), 20000);
        // 4 lines are joined by 3 line breaks, so this checks both that no line is lost and that
        // the final line break is trimmed.
        QCOMPARE(error->text().count(QLatin1Char('\n')), lines - 1);
        QVERIFY(!sheet.errorLead()->isHidden());
        // Laid out as the window shows it.
        QTRY_VERIFY(error->height() >= error->heightForWidth(error->width()));
        const QRect box = sheet.messageEditor()->geometry();
        const QRect shown = error->geometry();
        QVERIFY2(!shown.intersects(box),
            qPrintable(QStringLiteral("error at %1,%2 %3×%4 over the box at %5,%6 %7×%8")
                           .arg(shown.x())
                           .arg(shown.y())
                           .arg(shown.width())
                           .arg(shown.height())
                           .arg(box.x())
                           .arg(box.y())
                           .arg(box.width())
                           .arg(box.height())));
        // Had the layout made room for the error by squeezing the editor, its fixed height of 90
        // would be lost.
        QCOMPARE(box.height(), 90);
        // mapTo() gives the button's place in the sheet's coordinates whatever its direct parent
        // is, which the check against sheet.rect() needs.
        const QRect button(sheet.commitButton()->mapTo(&sheet, QPoint(0, 0)), sheet.commitButton()->size());
        QVERIFY(shown.bottom() < button.top());
        QVERIFY(sheet.rect().contains(button));
        // A few lines at most more than a short failure: the rest scrolls.
        const int line = error->fontMetrics().lineSpacing();
        // The limit does not depend on the number of lines printed: 40 lines may make the sheet no
        // taller than maxLines plus four line heights, the same as for 4.
        QVERIFY2(sheet.height() <= before + (OutsideText::maxLines + 4) * line,
            qPrintable(QStringLiteral("%1 px, %2 before").arg(sheet.height()).arg(before)));
        // Text beyond the visible lines must be reachable, so the scroll bar needs a range;
        // shorter output is not held to this.
        if (lines > OutsideText::maxLines)
            QVERIFY(error->verticalScrollBar()->maximum() > 0);
    }

    // The letter of every badge reads on the badge's colour.
    void badgeLettersAreReadable_data()
    {
        // The badge travels through the data table as an int and is cast back in the test.
        // GitBadge::ignored has no row because it is not drawn.
        QTest::addColumn<int>("raw");
        for (const GitBadge badge : { GitBadge::untracked, GitBadge::renamed, GitBadge::added, GitBadge::deleted,
                 GitBadge::conflict, GitBadge::modified })
            QTest::newRow(qPrintable(gitBadgeTitle(badge))) << int(badge);
    }
    void badgeLettersAreReadable()
    {
        QFETCH(int, raw);
        const auto badge = GitBadge(raw);
        QImage image(GitBadgeView::side, GitBadgeView::side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        GitBadgeView::paint(&painter, image.rect(), badge);
        // Ends the painting before the pixels are read.
        painter.end();
        // Makes sure that the contrast below is measured against the badge's own colour and not
        // against the white the image was filled with.
        QCOMPARE(QColor(ScreenContrast::background(image)), GitBadgeView::color(badge));
        const double ratio = ScreenContrast::strongest(image);
        // 4.5 to 1 is the minimum contrast that WCAG asks for text of normal size.
        QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
    }

    void badgesTakeRoomOnlyWhenDrawn()
    {
        QVERIFY(!GitBadgeView::draws(std::nullopt));
        QVERIFY(!GitBadgeView::draws(GitBadge::ignored));
        QVERIFY(GitBadgeView::draws(GitBadge::untracked));
        // An ignored file asks for no room at all, so a layout does not leave a gap where a badge
        // would be.
        QCOMPARE(GitBadgeWidget(GitBadge::ignored).sizeHint(), QSize(0, 0));
        QCOMPARE(GitBadgeWidget(GitBadge::conflict).sizeHint(), QSize(14, 14));
        QCOMPARE(GitBadgeWidget(GitBadge::conflict).toolTip(), QStringLiteral("In conflitto"));
    }
};

// The class uses Q_OBJECT in a .cpp file, so the generated moc code is included here, after the
// full class definition.
BRIVEL_TEST_WIDGETS_MAIN(GitViewsTest)
#include "tst_gitviews.moc"
