/*
 * Checks how the outcome of an update check reaches the user: through the settings view, through
 * the report box and through the menu hooks, with the credits dialog tested at the end. Tests that
 * need an updater build it over a fresh defaults store, then either drive the view or hand a
 * made-up result to present() and read the box back through lastReport(). That last report is
 * shared by the whole program, as are the shared defaults, so the report tests delete a leftover
 * box before they start. The made-up results let every outcome be tested without a server.
 */
#include "TestEnvironment.h"

#include "core/updates/AppUpdater.h"
#include "platform/UserDefaults.h"
#include "views/settings/AboutCredits.h"
#include "views/settings/UpdateSettingsView.h"
#include "views/shell/MenuCommands.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>

namespace
{
// Collects the captions in the order the box gives its buttons, so that a test can ask for one by
// its text.
QStringList buttonTexts(QMessageBox* box)
{
    QStringList out;
    for (QAbstractButton* button : box->buttons())
        out << button->text();
    return out;
}
} // namespace

// The store belongs to the fixture while each test holds its updater in a local variable, so the
// updater is gone before a later test replaces the store it was built on.
class UpdateSettingsTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<UserDefaults> m_defaults;

    // Each call replaces m_defaults and so destroys the previous store; call it once per test, and
    // use m_defaults afterwards to reach the store of the updater returned. The default argument
    // is an optional holding false, not an empty one, so the option is set explicitly unless a
    // caller passes nullopt.
    std::unique_ptr<AppUpdater> updater(std::optional<bool> packageManaged = false)
    {
        m_defaults = std::make_unique<UserDefaults>(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        // Nothing listens here: a check fails at once, without leaving the computer.
        m_defaults->setString(
            AppUpdater::feedURLKey(), QStringLiteral("https://127.0.0.1:%1/feed.json").arg(TestEnvironment::freePort()));
        AppUpdater::Options options;
        options.currentVersion = QStringLiteral("2.0");
        options.buildNumber = QStringLiteral("15");
        options.packageManaged = packageManaged;
        return std::make_unique<AppUpdater>(*m_defaults, options);
    }

private slots:
    void initTestCase()
    {
        // The shared updater of the menus never checks on its own here.
        UserDefaults::shared().setBool(AppUpdater::automaticChecksKey(), false);
    }

    void tab()
    {
        // The local variable hides the method of the same name, hence this->. It is declared
        // before the view, so the view, which refers to it, is destroyed first.
        auto updater = this->updater();
        UpdateSettingsView view(*updater);
        view.show();
        QCOMPARE(view.findChild<QLabel*>("version")->text(), QStringLiteral("Versione 2.0 (build 15)"));
        QCOMPARE(view.findChild<QLabel*>("lastCheck")->text(), QStringLiteral("Nessun controllo ancora."));
        // The port differs from run to run, so the expected ending is taken from the updater
        // rather than written out.
        QVERIFY(view.findChild<QLabel*>("note")->text().endsWith(updater->feedURL() + QLatin1Char('.')));
        auto* automatic = view.findChild<QCheckBox*>("automaticChecks");
        auto* download = view.findChild<QCheckBox*>("automaticDownloads");
        // Nothing was stored for this key, so the box shows the default, which is on.
        QVERIFY(automatic->isChecked());
        // Nothing is ever installed by the program itself.
        QVERIFY(!download->isEnabled());
        QVERIFY(!download->isChecked());

        automatic->click();
        // The fallback is true, so false can come only from a value the click really stored.
        QCOMPARE(m_defaults->boolValue(AppUpdater::automaticChecksKey(), true), false);
        m_defaults->setBool(AppUpdater::automaticChecksKey(), true); // changed elsewhere
        QVERIFY(automatic->isChecked());

        // "Controlla ora" is disabled while a check runs and comes back by itself.
        auto* checkNow = view.findChild<QPushButton*>("checkNow");
        QVERIFY(checkNow->isEnabled());
        // The spy has to exist before the click, or a check that ended early would go unseen.
        QSignalSpy finished(updater.get(), &AppUpdater::checkFinished);
        checkNow->click();
        // No events have been processed since the click, so the button must be disabled within the
        // click itself and not by a later signal.
        QVERIFY(!checkNow->isEnabled());
        // wait() returns as soon as the signal arrives; the 60 seconds are just the upper limit.
        QVERIFY(finished.wait(60000));
        QVERIFY(checkNow->isEnabled());

        // Writing the key must be enough to refresh the label of the open view. Just the start of
        // the text is compared, which leaves the format of the date free.
        m_defaults->setString(AppUpdater::lastCheckKey(), QStringLiteral("2026-03-04T10:20:00Z"));
        QVERIFY(view.findChild<QLabel*>("lastCheck")->text().startsWith(QStringLiteral("Ultimo controllo: ")));
    }

    void reports_data()
    {
        QTest::addColumn<bool>("userInitiated");
        // The outcome travels as an int and is cast back in the test, so the enum needs no
        // registration as a meta type.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("packageManaged");
        QTest::addColumn<QString>("text"); // empty: no window
        QTest::addColumn<bool>("pageButton");
        using O = UpdateCheckResult::Outcome;
        QTest::newRow("newer version") << true << int(O::available) << false << "È disponibile Brivel 2.1." << true;
        QTest::newRow("newer, package manager") << true << int(O::available) << true << "È disponibile Brivel 2.1." << false;
        QTest::newRow("up to date") << true << int(O::upToDate) << false << "Brivel è aggiornato." << false;
        QTest::newRow("failure") << true << int(O::failed) << false << "Impossibile controllare gli aggiornamenti." << false;
        QTest::newRow("automatic, newer") << false << int(O::available) << false << "È disponibile Brivel 2.1." << true;
        // The same outcome that gives a window in the "up to date" row must stay silent here,
        // because the user did not ask for the check.
        QTest::newRow("automatic, up to date") << false << int(O::upToDate) << false << "" << false;
        QTest::newRow("automatic, failure") << false << int(O::failed) << false << "" << false;
    }
    void reports()
    {
        QFETCH(bool, userInitiated);
        QFETCH(int, outcome);
        QFETCH(bool, packageManaged);
        QFETCH(QString, text);
        QFETCH(bool, pageButton);
        // Three rows offer 2.1, and the automatic one expects a report, so what was noted about
        // that version in the shared defaults is cleared before each row.
        UserDefaults::shared().remove(QStringLiteral("updateNotifiedVersion"));
        if (QMessageBox* open = UpdateSettingsView::lastReport())
            delete open;
        auto updater = this->updater(packageManaged);
        UpdateCheckResult result;
        result.userInitiated = userInitiated;
        result.outcome = UpdateCheckResult::Outcome(outcome);
        result.message = QStringLiteral("Il server degli aggiornamenti non è raggiungibile.");
        // Just this outcome carries an offer; the message is set in all rows, so the expected
        // texts also show that it does not replace the main text.
        if (result.outcome == UpdateCheckResult::Outcome::available)
            result.offer = UpdateOffer { QStringLiteral("2.1"), QUrl(QStringLiteral("https://brivel.org/2.1")), {} };
        UpdateSettingsView::present(result, *updater);
        // The box is read right after present() returns, so present() must not block until the box
        // is closed.
        QMessageBox* box = UpdateSettingsView::lastReport();
        // An empty expected text stands for no box: "automatic, failure" has "" and needs a null
        // pointer here, after which nothing is left to compare.
        QCOMPARE(box != nullptr, !text.isEmpty());
        if (!box)
            return;
        QCOMPARE(box->text(), text);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(buttonTexts(box).contains(QStringLiteral("Apri la pagina della versione")), pageButton);
        if (packageManaged)
            QVERIFY(box->informativeText().contains(QStringLiteral("gestore dei pacchetti")));
        if (!userInitiated) {
            // An automatic check tells of each version once.
            delete box;
            // The same result again, with 2.1 already reported: lastReport() must be null, which
            // also requires that it forgot the box just deleted.
            UpdateSettingsView::present(result, *updater);
            QVERIFY(!UpdateSettingsView::lastReport());
        }
        // In the automatic rows this is null by now, and deleting null does nothing.
        delete UpdateSettingsView::lastReport();
    }

    // With no browser to open the release page, the click is answered, with the address.
    void unopenedPageIsTold()
    {
        if (QMessageBox* open = UpdateSettingsView::lastReport())
            delete open;
        // No program to hand the address to (none is ever started from a test).
        const QByteArray path = qgetenv("PATH");
        // The directory is new and empty, so a search along PATH finds no program. The variable
        // belongs to the whole process, which is why the old value is kept for putting back.
        qputenv("PATH", TestEnvironment::makeTempDir().toLocal8Bit());
        auto updater = this->updater();
        UpdateCheckResult result;
        result.userInitiated = true;
        result.outcome = UpdateCheckResult::Outcome::available;
        result.offer = UpdateOffer { QStringLiteral("2.1"), QUrl(QStringLiteral("https://brivel.org/2.1")), {} };
        UpdateSettingsView::present(result, *updater);
        QMessageBox* box = UpdateSettingsView::lastReport();
        QVERIFY(box);
        QAbstractButton* page = nullptr;
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QStringLiteral("Apri la pagina della versione"))
                page = button;
        QVERIFY(page);
        // click() runs the connected slots before it returns, so the attempt to open the page is
        // over when PATH is restored on the next line.
        page->click();
        qputenv("PATH", path);
        QMessageBox* told = UpdateSettingsView::lastReport();
        // A non-null pointer would not be enough, since the first box could still be the last
        // report; it has to be a different one.
        QVERIFY(told && told != box);
        QCOMPARE(told->text(), QStringLiteral("Nessun browser ha aperto la pagina della versione."));
        QCOMPARE(told->informativeText(), QStringLiteral("Il suo indirizzo è https://brivel.org/2.1"));
        delete told;
    }

    // The feed's notes and a transfer's error come from outside: the report shows them
    // as they are, never as markup or as links that open local files.
    void outsideTextIsPlain_data()
    {
        QTest::addColumn<int>("outcome");
        using O = UpdateCheckResult::Outcome;
        QTest::newRow("feed notes") << int(O::available);
        QTest::newRow("failure text") << int(O::failed);
    }
    void outsideTextIsPlain()
    {
        QFETCH(int, outcome);
        if (QMessageBox* open = UpdateSettingsView::lastReport())
            delete open;
        const QString hostile = QStringLiteral("<b>Importante</b>: <a href=\"file:///etc/passwd\">leggi qui</a>");
        auto updater = this->updater();
        UpdateCheckResult result;
        result.userInitiated = true;
        result.outcome = UpdateCheckResult::Outcome(outcome);
        // The same text goes into the message and, for an available version, into the notes, so
        // each row sends it along the path its outcome uses.
        result.message = hostile;
        if (result.outcome == UpdateCheckResult::Outcome::available)
            result.offer = UpdateOffer { QStringLiteral("2.1"), QUrl(QStringLiteral("https://brivel.org/2.1")), hostile };
        UpdateSettingsView::present(result, *updater);
        QMessageBox* box = UpdateSettingsView::lastReport();
        QVERIFY(box);
        // This proves that the tags survive in the property, but not how they are drawn; the
        // labels below settle that.
        QVERIFY(box->informativeText().contains(hostile));
        const QList<QLabel*> labels = box->findChildren<QLabel*>();
        bool shown = false;
        // The informative text is drawn by a child label with a text format of its own, so the
        // format of the box says nothing about it. Every label holding the text is checked.
        for (QLabel* label : labels) {
            if (!label->text().contains(hostile))
                continue;
            shown = true;
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QVERIFY(!label->openExternalLinks());
        }
        // Without this the loop would also pass if no label held the text.
        QVERIFY(shown);
        delete box;
    }

    void menuHooks()
    {
        // Fills the hooks that the menus call; both must be set afterwards.
        UpdateSettingsView::install();
        QVERIFY(MenuCommands::hooks().checkForUpdates);
        QVERIFY(MenuCommands::hooks().showAbout);
        QVERIFY(AppUpdater::shared().canCheck()); // automatic checks are off: none started
    }

    void aboutCredits()
    {
        QDialog* first = AboutCredits::show();
        QVERIFY(first);
        const QString shown = first->findChild<QTextEdit*>("credits")->toPlainText();
        QCOMPARE(AboutCredits::show(), first); // brought forward, not opened twice
        // A second call must leave the text as it was, not append the credits again.
        QCOMPARE(first->findChild<QTextEdit*>("credits")->toPlainText(), shown);
        // The names contain a dash outside ASCII, hence fromUtf8; passing the line as the message
        // makes a failure name the missing library.
        for (const char* line : { "Qt 6 — GNU LGPL 3.0", "libcurl — licenza curl", "libssh2 — BSD 3-Clause",
                 "OpenSSL — Apache 2.0", "libplist — GNU LGPL 2.1 o successiva", "libsecret — GNU LGPL 2.1 o successiva",
                 "GLib/GIO — GNU LGPL 2.1 o successiva", "zlib — licenza zlib" })
            QVERIFY2(shown.contains(QString::fromUtf8(line)), line);
        QVERIFY(shown.contains(QStringLiteral("Software di terze parti")));
        // The licence texts of the resources follow.
        QVERIFY(shown.contains(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE")));
        QVERIFY(shown.contains(QStringLiteral("Apache License")));
        first->close();

        // Without the licence file the credits end after the libraries and an empty line.
        std::unique_ptr<QTextDocument> bare(AboutCredits::credits(QStringLiteral(":/nessuno/Licenses.txt")));
        QVERIFY(bare->toPlainText().endsWith(QStringLiteral("zlib — licenza zlib\n\n")));
        // Nor does a file that is no UTF-8 text become part of them.
        const QString binary = TestEnvironment::makeTempDir() + QStringLiteral("/Licenses.txt");
        // The length is given because of the zero byte, which would otherwise end the data after
        // two bytes: 3 bytes plus the 7 letters make 10. The byte 0xff cannot occur in valid
        // UTF-8.
        TestEnvironment::writeFile(binary, QByteArray("\xff\xfe\x00licenza", 10));
        std::unique_ptr<QTextDocument> damaged(AboutCredits::credits(binary));
        // An unreadable file must give the same credits as an absent one, so the two documents are
        // compared whole.
        QCOMPARE(damaged->toPlainText(), bare->toPlainText());
    }
};

BRIVEL_TEST_WIDGETS_MAIN(UpdateSettingsTest)
#include "tst_updatesettings.moc"
