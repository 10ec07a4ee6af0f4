/*
 * Drives the transfer panel against a real queue and checks what a user would see: which rows
 * exist, which controls they offer and what their status says. With the limit set to one job at a
 * time, a blocking task takes the slot, and the jobs behind it stay put while the tests set their
 * states by hand or press their buttons. Questions about name clashes are asked from a second
 * thread, because the asking call blocks until the panel answers. Panel changes that may arrive
 * through the event loop are awaited with the QTRY macros, the others are checked at once. Tests
 * that start work wait for the queue to become idle before their locals go away.
 */
#include "TestEnvironment.h"

#include "core/base/AppError.h"
#include "core/shares/NetworkShareStore.h"
#include "core/transfers/JobControl.h"
#include "core/transfers/TransferQueue.h"
#include "core/transfers/TransferSettings.h"
#include "platform/UserDefaults.h"
#include "views/transfers/QuitGuard.h"
#include "views/transfers/TransferPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QToolButton>

#include <atomic>
#include <thread>

using State = TransferJob::State;
using Session = TransferPanel::EditingSession;

namespace
{
// Finds a job's row by its object name, "job-" followed by the job's id without braces. The result
// is null when the panel has no such row, which the tests also use to check that a row has gone.
QWidget* rowOf(TransferPanel& panel, const std::shared_ptr<TransferJob>& job)
{
    return panel.findChild<QWidget*>(QStringLiteral("job-") + job->id().toString(QUuid::WithoutBraces));
}

// Lists the tooltips of the row's tool buttons in child order, so a comparison checks both the set
// of controls and their order. It asks isHidden() and not isVisible(): a button counts unless it
// was itself hidden, even if a parent is not on screen.
QStringList tooltips(QWidget* row)
{
    QStringList list;
    for (QToolButton* b : row->findChildren<QToolButton*>())
        if (!b->toolTip().isEmpty() && !b->isHidden())
            list << b->toolTip();
    return list;
}

// Returns the first tool button with exactly this tooltip that is not hidden, or null. Callers
// click the result directly, so they name a control that the row's present state offers.
QToolButton* button(QWidget* row, const QString& tip)
{
    for (QToolButton* b : row->findChildren<QToolButton*>())
        if (b->toolTip() == tip && !b->isHidden())
            return b;
    return nullptr;
}

// Collects the labels called "status" below the row's "statusLine". The list is empty both when
// there is no such line and when the line holds no label, as for a task without a name to show.
QStringList statusTexts(QWidget* row)
{
    QStringList list;
    if (QWidget* line = row->findChild<QWidget*>("statusLine"))
        for (QLabel* l : line->findChildren<QLabel*>("status"))
            list << l->text();
    return list;
}

// Holds the queue's only slot so that further jobs wait.
struct Blocker {
    // Starts with no permits, so the work waits until a test releases one; each permit lets one
    // piece of work finish.
    QSemaphore open;
    // The returned function keeps a pointer to this Blocker, which must therefore outlive the
    // work. The tests declare it after the queue, so it is destroyed first; that is why they wait
    // for idle before returning.
    TransferQueue::Work work()
    {
        return [this](JobControl& control) {
            // Waits in turns of 5 ms instead of once without a limit, so that a cancelled job is
            // noticed even if no permit ever comes.
            while (!open.tryAcquire(1, 5))
                if (control.cancelled())
                    throw CancelledError();
        };
    }
};

// Makes a copy job with a single pair but does not queue it. The caller enqueues it and keeps the
// pointer to change its state by hand. For "foto.jpg" the row's title becomes "Copia «foto.jpg» in
// «Documenti»".
std::shared_ptr<TransferJob> copyJob(const QString& name)
{
    return TransferJob::make(TransferJob::Kind::copy,
        QList<TransferJob::Pair> { { QUrl::fromLocalFile("/nowhere/" + name), QUrl::fromLocalFile("/Documenti") } });
}
} // namespace

class TransferPanelTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row. The limit of one is what lets
    // a single Blocker keep the jobs queued after it waiting.
    void init() { UserDefaults::shared().setInt(TransferSettings::maxConcurrentKey, 1); }

    void emptyQueueShowsNothing()
    {
        TransferQueue queue;
        QWidget window;
        // The window owns the panel. Showing a window also shows its children unless they were
        // hidden explicitly, so the check below proves that the panel hides itself when the queue
        // is empty.
        auto* panel = new TransferPanel(queue, &window);
        window.show();
        QVERIFY(!panel->isVisible());
        Blocker blocker;
        queue.enqueueTask(QStringLiteral("Comprimi «Foto»"), blocker.work());
        // Checked without running the event loop: the panel must appear during the enqueue call
        // itself.
        QVERIFY(panel->isVisible());
        queue.cancel(queue.jobs().first());
        QVERIFY(queue.waitForIdle());
        // A cancelled job stays in the list, and so keeps the panel open, until it is dismissed.
        // The wait above makes sure its work has ended first.
        queue.dismiss(queue.jobs().first());
        QVERIFY(!panel->isVisible());
    }

    // A task that tells how far it is (a server transfer) shows its bar filling and the
    // item in work, as a copy does, and still only "Annulla": a task never pauses.
    void taskWithProgress()
    {
        TransferQueue queue;
        TransferPanel panel(queue);
        panel.resize(600, 400);
        panel.show();
        // Two signals in opposite directions: the work releases "reported" once its progress is
        // set, and the test releases "open" to let the work finish.
        QSemaphore reported;
        QSemaphore open;
        queue.enqueueTask(
            QStringLiteral("Scarico «film.mkv»"),
            [&](JobControl& control) {
                control.reportProgress(0.25, QStringLiteral("film.mkv"));
                reported.release();
                while (!open.tryAcquire(1, 5))
                    if (control.cancelled())
                        throw CancelledError();
            },
            {}, true);
        const auto task = queue.jobs().first();
        // The trailing true in the call above makes the task determinate; the tasks queued without
        // it get a bar with no range.
        QVERIFY(!task->indeterminate());
        // This blocks the test's own thread, so no events are handled meanwhile; the row catches
        // up in the retried check below.
        QVERIFY(reported.tryAcquire(1, 10000));
        QWidget* row = rowOf(panel, task);
        QVERIFY(row);
        // The bar counts in thousandths: a progress of 0.25 gives 250 out of 1000.
        QTRY_COMPARE(row->findChild<QProgressBar*>()->value(), 250);
        QCOMPARE(row->findChild<QProgressBar*>()->maximum(), 1000);
        QCOMPARE(statusTexts(row), QStringList { "film.mkv" });
        QCOMPARE(tooltips(row), QStringList { "Annulla" });
        open.release();
        QVERIFY(queue.waitForIdle());
        QTRY_COMPARE(statusTexts(row), QStringList { "Completato" });
    }

    // Walks one row through waiting, paused, running and failed, comparing the offered controls
    // and the status text at each step, while a plain task's row stands beside it for contrast.
    void controlsFollowTheState()
    {
        TransferQueue queue;
        TransferPanel panel(queue);
        panel.resize(600, 400);
        panel.show();
        Blocker blocker;
        queue.enqueueTask(QStringLiteral("Estrai «a.zip»"), blocker.work());
        const auto task = queue.jobs().first();
        const auto job = copyJob(QStringLiteral("foto.jpg"));
        // Queued behind the blocker, which holds the only slot, so the state changes below come
        // from this test and not from a copy at work.
        queue.enqueue(job);

        // A running task: an indeterminate bar without a name, and only "Annulla".
        QWidget* taskRow = rowOf(panel, task);
        QVERIFY(taskRow);
        QCOMPARE(tooltips(taskRow), QStringList { "Annulla" });
        auto* bar = taskRow->findChild<QProgressBar*>();
        QVERIFY(bar);
        // Qt draws a bar whose minimum and maximum are both 0 as a busy indicator.
        QCOMPARE(bar->maximum(), 0);
        QVERIFY(statusTexts(taskRow).isEmpty());

        // A waiting job: four controls and "In coda".
        QWidget* row = rowOf(panel, job);
        QCOMPARE(row->findChild<QWidget*>("title")->accessibleName(), QStringLiteral("Copia «foto.jpg» in «Documenti»"));
        QCOMPARE(tooltips(row), (QStringList { "Porta più in alto", "Porta più in basso", "Avvia subito", "Togli dalla coda" }));
        QCOMPARE(statusTexts(row), QStringList { "In coda" });

        // Shown paused at 40 %: the bar keeps the value, "In pausa", and "Riprendi".
        job->setState(State::paused);
        job->setProgress(0.4);
        QTRY_COMPARE(tooltips(row), (QStringList { "Riprendi", "Annulla" }));
        // 0.4 of 1000 is 400; pausing must not reset the bar.
        QCOMPARE(row->findChild<QProgressBar*>()->value(), 400);
        QCOMPARE(statusTexts(row), QStringList { "In pausa" });
        job->setState(State::running);
        // While the job runs, the status is the current name, which replaces "In pausa".
        job->setCurrentName(QStringLiteral("foto.jpg"));
        QTRY_COMPARE(tooltips(row), (QStringList { "Pausa", "Annulla" }));
        QCOMPARE(statusTexts(row), QStringList { "foto.jpg" });

        // The message of a failure is shown word for word, with the count of further errors
        // already part of it.
        job->setState(State::failure(QStringLiteral("«foto.jpg»: Permesso negato. (+2 altri errori)")));
        QTRY_COMPARE(tooltips(row), QStringList { "Chiudi" });
        QCOMPARE(statusTexts(row), QStringList { "«foto.jpg»: Permesso negato. (+2 altri errori)" });
        button(row, "Chiudi")->click();
        // "Chiudi" dismisses the job from the queue at once, while the row may be deleted a little
        // later, hence the retried check that follows.
        QVERIFY(queue.job(job->id()) == nullptr);
        QTRY_VERIFY(rowOf(panel, job) == nullptr);

        blocker.open.release(1);
        QVERIFY(queue.waitForIdle());
        QTRY_COMPARE(statusTexts(taskRow), QStringList { "Completato" });
    }

    // Presses the buttons of waiting rows and reads the effect from the queue's order and the
    // jobs' states. Index 0 is the blocking task, so the two waiting jobs start at indexes 1 and
    // 2.
    void waitingJobButtons()
    {
        TransferQueue queue;
        TransferPanel panel(queue);
        panel.show();
        Blocker blocker;
        queue.enqueueTask(QStringLiteral("occupa"), blocker.work());
        // Counts the small tasks that really ran. It is atomic because the work runs outside the
        // test's thread.
        std::atomic<int> ran { 0 };
        for (const char* t : { "a", "b" })
            queue.enqueueTask(QString::fromLatin1(t), [&ran](JobControl&) { ++ran; });
        const auto a = queue.jobs().at(1);
        const auto b = queue.jobs().at(2);
        // Up on the topmost waiting job changes nothing; down swaps with the next waiting job.
        button(rowOf(panel, a), "Porta più in alto")->click();
        // Index 1 is the top of the waiting part; the running job at index 0 is not overtaken.
        QCOMPARE(queue.jobs().at(1), a);
        button(rowOf(panel, a), "Porta più in basso")->click();
        QCOMPARE(queue.jobs().at(1), b);
        QCOMPARE(queue.jobs().at(2), a);
        // Start now, beyond the limit of one.
        button(rowOf(panel, a), "Avvia subito")->click();
        // Only "no longer waiting" is checked, because such a short task may be running or already
        // finished by now.
        QVERIFY(a->state().value != State::waiting);
        // Taken off the queue: cancelled at once, with a close button, gone by itself later.
        button(rowOf(panel, b), "Togli dalla coda")->click();
        QCOMPARE(b->state().value, State::cancelled);
        QTRY_COMPARE(statusTexts(rowOf(panel, b)), QStringList { "Annullato" });
        QCOMPARE(tooltips(rowOf(panel, b)), QStringList { "Chiudi" });
        // Ten seconds is the longest wait accepted, not the exact time after which the row goes.
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(panel, b) == nullptr, 10000);
        blocker.open.release(1);
        QVERIFY(queue.waitForIdle());
        // Only "a" counts: "b" was cancelled while waiting, and the blocker does not touch the
        // counter.
        QCOMPARE(ran.load(), 1);
    }

    // Each row gives the button to press, whether "for all" is ticked, the resolution the asking
    // thread must receive, and whether the job then remembers it. The last row shows that
    // cancelling is not remembered even with the box ticked.
    void conflictPrompt_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("forAll");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("replace for all") << "Sostituisci" << true << int(ConflictResolution::replace) << true;
        QTest::newRow("keep both once") << "Mantieni entrambi" << false << int(ConflictResolution::keepBoth) << false;
        QTest::newRow("skip for all") << "Salta" << true << int(ConflictResolution::skip) << true;
        QTest::newRow("cancel never for all") << "Annulla" << true << int(ConflictResolution::cancel) << false;
    }
    // Asks about a name clash from a second thread, as askConflict returns only once an answer is
    // given; the test's thread has to stay free to show the prompt and click in it.
    void conflictPrompt()
    {
        QFETCH(QString, answer);
        QFETCH(bool, forAll);
        QFETCH(int, expected);
        QFETCH(bool, remembered);
        TransferQueue queue;
        TransferPanel panel(queue);
        panel.show();
        Blocker blocker;
        queue.enqueueTask(QStringLiteral("occupa"), blocker.work());
        const auto job = copyJob(QStringLiteral("a.txt"));
        queue.enqueue(job);
        QWidget* row = rowOf(panel, job);
        QWidget* prompt = row->findChild<QWidget*>("conflict");
        // The prompt is part of the row from the start and is merely hidden until there is a
        // question.
        QVERIFY(!prompt->isVisible());
        std::optional<ConflictResolution> got;
        std::thread worker([&] { got = job->askConflict(QStringLiteral("Cartella è"), true); });
        QTRY_VERIFY(prompt->isVisible());
        // A folder reads like a file.
        QCOMPARE(prompt->findChild<QLabel*>("question")->text(), QStringLiteral("«Cartella è» esiste già."));
        // The box has to be set before the click, because the click ends the question and takes
        // the box's value with it.
        prompt->findChild<QCheckBox*>()->setChecked(forAll);
        for (QPushButton* b : prompt->findChildren<QPushButton*>())
            if (b->text() == answer)
                b->click();
        // Joining comes before reading "got": the worker writes it without a lock, and the join
        // orders that write before the read.
        worker.join();
        QCOMPARE(int(*got), expected);
        QVERIFY(!prompt->isVisible());
        // With "Sostituisci" for all the job holds a remembered answer; with "Mantieni entrambi"
        // once it holds none.
        QCOMPARE(job->applyToAll().has_value(), remembered);
        // Cancelled while the blocker still has the slot, so that releasing the blocker does not
        // start the copy.
        queue.cancel(job);
        blocker.open.release(1);
        QVERIFY(queue.waitForIdle());
    }

    // A keyboard user reaches every control of the rows, top to bottom, the name-clash
    // question included; a press that changes the job's state leaves the focus on the
    // control that takes its place; Escape answers the question as "Annulla" does.
    void keyboardReach()
    {
        TransferQueue queue;
        QWidget window;
        auto* panel = new TransferPanel(queue, &window);
        window.resize(600, 400);
        window.show();
        window.activateWindow();
        // Keyboard focus only settles in an active window; without this wait the focus checks
        // below would depend on the window system's timing.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Blocker blocker;
        queue.enqueueTask(QStringLiteral("occupa"), blocker.work());
        const auto job = copyJob(QStringLiteral("a.txt"));
        queue.enqueue(job);
        // Set by hand so that the row shows the controls of a running job; the blocker still has
        // the slot.
        job->setState(State::running);
        QWidget* row = rowOf(*panel, job);
        QTRY_COMPARE(tooltips(row), (QStringList { "Pausa", "Annulla" }));
        std::optional<ConflictResolution> got;
        std::thread worker([&] { got = job->askConflict(QStringLiteral("a.txt"), false); });
        // A failed check still lets the worker go.
        const auto release = qScopeGuard([&] {
            // On the normal path the worker was joined after Escape and nothing is left to do.
            // Destroying a thread that is still joinable would end the whole program.
            if (!worker.joinable())
                return;
            // The answer must come before the join, which would otherwise wait for a worker that
            // is itself waiting for an answer.
            job->resolve(ConflictResolution::cancel, false);
            worker.join();
        });
        QWidget* prompt = row->findChild<QWidget*>("conflict");
        QTRY_VERIFY(prompt->isVisible());

        QStringList reached;
        for (QWidget* control : panel->keyboardControls()) {
            auto* button = qobject_cast<QAbstractButton*>(control);
            QVERIFY(button);
            // The rows' tool buttons are known by their tooltip, the prompt's check box and push
            // buttons by their text.
            reached << (button->toolTip().isEmpty() ? button->text() : button->toolTip());
        }
        // The first "Annulla" belongs to the blocking task's row, the next two entries to the
        // copy's row, and the remaining five to its prompt.
        QCOMPARE(reached,
            (QStringList {
                "Annulla", "Pausa", "Annulla", "Applica a tutti", "Sostituisci", "Mantieni entrambi", "Salta", "Annulla" }));

        button(row, "Pausa")->setFocus();
        QTRY_VERIFY(button(row, "Pausa")->hasFocus());
        job->setState(State::paused);
        // The pause button gives way to the resume button, and the focus must move there instead
        // of being lost or jumping to another row.
        QTRY_COMPARE(QApplication::focusWidget(), button(row, "Riprendi"));

        QPushButton* skip = nullptr;
        for (QPushButton* b : prompt->findChildren<QPushButton*>())
            if (b->text() == QLatin1String("Salta"))
                skip = b;
        QVERIFY(skip);
        skip->setFocus();
        QTRY_VERIFY(skip->hasFocus());
        // The key goes to the focused "Salta" button on purpose: Escape must still mean cancel,
        // not the answer that has the focus.
        QTest::keyClick(skip, Qt::Key_Escape);
        worker.join();
        QCOMPARE(got, std::optional(ConflictResolution::cancel));
        QVERIFY(!prompt->isVisible());
        // The states above were only shown: the job ends as a shown one does.
        job->setState(State::cancelled);
        queue.dismiss(job);
        blocker.open.release(1);
        QVERIFY(queue.waitForIdle());
    }

    // The text of the first row keeps a %1 for the time, which editingRows fills in, because its
    // form depends on the locale.
    void editingRows_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("text");
        QTest::newRow("watching") << int(Session::Status::watching) << true
                                  << "Le modifiche salvate vengono inviate al server (ultimo invio: %1)";
        // Only downloaded so far: no time of a send that never happened.
        QTest::newRow("watching, nothing sent yet")
            << int(Session::Status::watching) << false << "Le modifiche salvate vengono inviate al server";
        QTest::newRow("uploading") << int(Session::Status::uploading) << true << "Invio in corso…";
        QTest::newRow("skipped") << int(Session::Status::skipped) << true
                                 << "Modifiche non inviate: il file sul server era cambiato";
        // This is the message the test puts into the session, not a text of the panel's own.
        QTest::newRow("failed") << int(Session::Status::failed) << true << "Il server ha chiuso la connessione.";
    }
    void editingRows()
    {
        // Only editing sessions: the panel shows them alone; jobs come below them; the
        // stop button asks the owner of the sessions to stop that one.
        QFETCH(int, status);
        QFETCH(bool, sent);
        QFETCH(QString, text);
        TransferQueue queue;
        QWidget window;
        auto* panel = new TransferPanel(queue, &window);
        window.show();
        // A default QDateTime is null and stands for "nothing sent yet", which must drop the time
        // from the status text.
        const QDateTime lastSync = sent ? QDateTime(QDate(2026, 3, 4), QTime(14, 35)) : QDateTime();
        if (text.contains("%1"))
            text = text.arg(QLocale().toString(QTime(14, 35), QLocale::ShortFormat));
        // The message is passed with each status, yet it may appear only for "failed"; the other
        // data rows check that it stays out of sight.
        Session edited { QUuid::createUuid(), QUrl("sftp://ada@server:22/home/ada/relazione finale.odt"), Session::Status(status),
            QStringLiteral("Il server ha chiuso la connessione."), lastSync };
        Session other { QUuid::createUuid(), QUrl("ftp://ada@server:21/note.txt"), Session::Status::uploading, {}, lastSync };
        panel->setEditingSessions({ edited, other });
        QVERIFY(panel->isVisible());
        QWidget* row = panel->findChild<QWidget*>("edit-" + edited.id.toString(QUuid::WithoutBraces));
        QVERIFY(row);
        // The title takes the file name, user, host and port from the address and leaves out the
        // scheme and the folders.
        QCOMPARE(row->findChild<QWidget*>("title")->accessibleName(),
            QStringLiteral("Modifica remota: relazione finale.odt su ada@server:22"));
        QStringList texts;
        for (QLabel* l : row->findChildren<QLabel*>("status"))
            texts << l->text();
        QCOMPARE(texts, QStringList { text });

        Blocker blocker;
        queue.enqueueTask(QStringLiteral("Scarica «relazione finale.odt»"), blocker.work());
        QWidget* jobRow = rowOf(*panel, queue.jobs().first());
        QVERIFY(jobRow);
        // Both positions are mapped to the panel, so they compare even if the rows have different
        // parents. The check is retried because layouts are applied later.
        QTRY_VERIFY(jobRow->mapTo(panel, QPoint()).y() > row->mapTo(panel, QPoint()).y());

        QSignalSpy stop(panel, &TransferPanel::stopEditingRequested);
        QCOMPARE(tooltips(row), QStringList { "Smetti di seguire questo file" });
        button(row, "Smetti di seguire questo file")->click();
        // The click only sends the request with the session's id. The row leaves when the owner
        // passes a new list without that session.
        QCOMPARE(stop.count(), 1);
        QCOMPARE(stop.first().first().toUuid(), edited.id);
        // The owner removes it: the row goes, the other session stays above the job.
        panel->setEditingSessions({ other });
        QTRY_VERIFY(panel->findChild<QWidget*>("edit-" + edited.id.toString(QUuid::WithoutBraces)) == nullptr);
        QVERIFY(panel->findChild<QWidget*>("edit-" + other.id.toString(QUuid::WithoutBraces)));
        queue.cancel(queue.jobs().first());
        QVERIFY(queue.waitForIdle());
        queue.dismiss(queue.jobs().first());
        // The last job is gone, but the remaining session alone keeps the panel open; only the
        // empty list below hides it.
        QVERIFY(panel->isVisible());
        panel->setEditingSessions({});
        QVERIFY(!panel->isVisible());
    }

    // One file name edited on two servers (two ports of one host): two rows, each naming
    // its own server.
    void sameNameOnTwoServersNamesEach()
    {
        TransferQueue queue;
        TransferPanel panel(queue);
        const Session first { QUuid::createUuid(), QUrl("sftp://ada@127.0.0.1:2201/nota.txt"), Session::Status::watching, {},
            {} };
        const Session second { QUuid::createUuid(), QUrl("sftp://ada@127.0.0.1:2202/nota.txt"), Session::Status::failed,
            QStringLiteral("Invio non riuscito: vedi il registro delle attività"), {} };
        panel.setEditingSessions({ first, second });
        QStringList titles;
        for (const Session& session : { first, second }) {
            QWidget* row = panel.findChild<QWidget*>("edit-" + session.id.toString(QUuid::WithoutBraces));
            QVERIFY(row);
            titles << row->findChild<QWidget*>("title")->accessibleName();
        }
        QCOMPARE(titles,
            (QStringList {
                "Modifica remota: nota.txt su ada@127.0.0.1:2201", "Modifica remota: nota.txt su ada@127.0.0.1:2202" }));

        // A server saved with a name is named so.
        NetworkShareStore::installWorkspaceHooks();
        NetworkShare saved;
        saved.name = QStringLiteral("NAS di casa");
        saved.proto = NetworkShare::Proto::sftp;
        saved.host = QStringLiteral("127.0.0.1");
        // Protocol, host, port and user together match the second address; the first differs in
        // its port, 2201.
        saved.port = 2202;
        saved.user = QStringLiteral("ada");
        NetworkShareStore::shared().save(saved);
        // A new id with the same address as the second session: the name must come from the saved
        // share, not from anything in the session.
        const Session named { QUuid::createUuid(), second.remote, Session::Status::watching, {}, {} };
        panel.setEditingSessions({ first, named });
        QWidget* row = panel.findChild<QWidget*>("edit-" + named.id.toString(QUuid::WithoutBraces));
        QVERIFY(row);
        QCOMPARE(row->findChild<QWidget*>("title")->accessibleName(), QStringLiteral("Modifica remota: nota.txt su NAS di casa"));
        // The store is shared by the whole process, so the entry is taken out again before other
        // tests look up addresses.
        NetworkShareStore::shared().remove(saved);
    }

    // The question before quitting names what would be lost: transfers end half done, edits
    // of server files stay in their local copies.
    void quitQuestionNamesWhatWaits_data()
    {
        // The three counts go in and two texts come out. A count of one is written in words with a
        // singular verb, larger ones as numerals, and with both kinds present their informative
        // sentences are joined by a space.
        QTest::addColumn<int>("transfers");
        QTest::addColumn<int>("edits");
        QTest::addColumn<int>("sending"); // of the edits, those being sent
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("informative");
        const QString oneJob = QStringLiteral("Se esci adesso verrà annullata: i file già completati restano, quelli a metà no.");
        const QString jobs
            = QStringLiteral("Se esci adesso verranno annullate: i file già completati restano, quelli a metà no.");
        const QString oneEdit
            = QStringLiteral("La modifica non inviata resta nella sua copia locale e viene segnalata al prossimo avvio.");
        const QString edits
            = QStringLiteral("Le modifiche non inviate restano nelle loro copie locali e vengono segnalate al prossimo avvio.");
        // clang-format off
        QTest::newRow("one transfer") << 1 << 0 << 0 << "C'è un'operazione in corso o in attesa." << oneJob;
        QTest::newRow("three transfers") << 3 << 0 << 0 << "Ci sono 3 operazioni in corso o in attesa." << jobs;
        QTest::newRow("one edit") << 0 << 1 << 0 << "C'è una modifica non ancora inviata al server." << oneEdit;
        QTest::newRow("two edits") << 0 << 2 << 0 << "Ci sono 2 modifiche non ancora inviate ai server." << edits;
        QTest::newRow("both") << 1 << 2 << 0 << "Ci sono un'operazione in corso o in attesa e 2 modifiche non ancora inviate ai server."
                              << oneJob + " " + edits;
        // An edit being sent is an edit: its copy stays, its upload is cut.
        QTest::newRow("one edit being sent") << 0 << 1 << 1 << "C'è una modifica non ancora inviata al server."
                                             << "L'invio in corso verrà interrotto. " + oneEdit;
        QTest::newRow("two edits being sent") << 0 << 2 << 2 << "Ci sono 2 modifiche non ancora inviate ai server."
                                              << "Gli invii in corso verranno interrotti. " + edits;
        // clang-format on
    }
    // The number being sent goes only to the informative text. For 0 transfers, 2 edits and 2
    // being sent, the question is the same as for two idle edits, while the informative text gains
    // the sentence about interrupted uploads in front.
    void quitQuestionNamesWhatWaits()
    {
        QFETCH(int, transfers);
        QFETCH(int, edits);
        QFETCH(int, sending);
        QFETCH(QString, text);
        QFETCH(QString, informative);
        QCOMPARE(QuitGuard::questionText(transfers, edits), text);
        QCOMPARE(QuitGuard::informativeText(transfers, edits, sending), informative);
    }

    // Checks that the list grows with its rows only up to a fixed height and scrolls from there
    // on.
    void manyRowsScroll()
    {
        TransferQueue queue;
        TransferPanel panel(queue);
        panel.resize(500, 600);
        panel.show();
        Blocker blocker;
        queue.enqueueTask(QStringLiteral("occupa"), blocker.work());
        for (int i = 0; i < 3; ++i)
            queue.enqueue(copyJob(QStringLiteral("f%1").arg(i)));
        auto* scroll = panel.findChild<QScrollArea*>();
        QTRY_VERIFY(scroll->height() > 0);
        // Measured with four rows: the blocking task and three copies.
        const int few = scroll->height();
        for (int i = 3; i < 20; ++i)
            queue.enqueue(copyJob(QStringLiteral("f%1").arg(i)));
        // Now 21 rows. The height must stop exactly at the limit, although the panel itself is 600
        // high.
        QTRY_COMPARE(scroll->height(), TransferPanel::maxRowsHeight);
        QVERIFY(few <= TransferPanel::maxRowsHeight);
        // A scroll bar has a range above 0 only when the content is taller than the visible part.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        for (const auto& job : queue.jobs())
            queue.cancel(job);
        blocker.open.release(1);
        QVERIFY(queue.waitForIdle());
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TransferPanelTest)
#include "tst_transferpanel.moc"
