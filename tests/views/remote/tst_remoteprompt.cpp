#include "TestEnvironment.h"
#include "core/sessions/RemoteConnect.h"
#include "core/sessions/RemoteEditing.h"
#include "views/base/KeptFilesNotice.h"
#include "views/remote/KeptCopiesNotice.h"
#include "views/remote/RemotePrompt.h"
#include "views/shell/MainWindow.h"
#include "views/shell/WindowRouter.h"
#include "views/transfers/TransferPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextLayout>

namespace
{
template <typename T> T* shown()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    }
    return nullptr;
}

QPushButton* button(QWidget* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}
} // namespace

// The questions of remote sessions as the user sees them: our own password prompt and
// plain-text alerts whose safe answer is the default.
class TestRemotePrompt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { RemoteViews::install(); }

    void promptAnswersThroughItsCallback()
    {
        std::optional<std::optional<RemoteConnect::Answer>> got;
        RemoteConnect::questions().askSecret(QStringLiteral("Password di anna@nas"),
            QStringLiteral("Server nas, porta 22 (SFTP)."),
            [&got](std::optional<RemoteConnect::Answer> answer) { got = answer; });
        RemotePrompt* prompt = nullptr;
        QTRY_VERIFY((prompt = shown<RemotePrompt>()));
        QCOMPARE(prompt->field()->echoMode(), QLineEdit::Password);
        QVERIFY(prompt->saveBox()->isChecked());
        QCOMPARE(prompt->saveBox()->text(), QStringLiteral("Salva nel Portachiavi"));
        QVERIFY(button(prompt, QStringLiteral("Connetti"))->isDefault());
        prompt->field()->setText(QStringLiteral("segreto"));
        prompt->saveBox()->setChecked(false);
        button(prompt, QStringLiteral("Connetti"))->click();
        QTRY_VERIFY(got.has_value());
        QVERIFY(got->has_value());
        QCOMPARE((*got)->secret, QStringLiteral("segreto"));
        QVERIFY(!(*got)->save);

        got.reset();
        RemoteConnect::questions().askSecret(
            QStringLiteral("t"), QStringLiteral("m"), [&got](std::optional<RemoteConnect::Answer> answer) { got = answer; });
        QTRY_VERIFY((prompt = shown<RemotePrompt>()));
        button(prompt, QStringLiteral("Annulla"))->click();
        QTRY_VERIFY(got.has_value());
        QVERIFY(!got->has_value());
    }

    // A double click whose first click opens the prompt: the second click lands on the
    // window below, which the window manager activates again. The prompt keeps the keys
    // and the password typed goes into its field.
    void promptKeepsTheKeysAfterADoubleClick()
    {
        QWidget window;
        window.resize(300, 200);
        auto* row = new QPushButton(QStringLiteral("nas"), &window);
        std::optional<std::optional<RemoteConnect::Answer>> got;
        connect(row, &QPushButton::clicked, this, [&got] {
            RemoteConnect::questions().askSecret(QStringLiteral("Password di anna@nas"),
                QStringLiteral("Server nas, porta 22 (SFTP)."),
                [&got](std::optional<RemoteConnect::Answer> answer) { got = answer; });
        });
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::mouseClick(row, Qt::LeftButton);
        RemotePrompt* prompt = nullptr;
        QTRY_VERIFY((prompt = shown<RemotePrompt>()));
        // The second click of the double click, and the activation it brings.
        QTest::mouseDClick(row, Qt::LeftButton);
        window.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(prompt));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(prompt->field()));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("segreto"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(got.has_value());
        QVERIFY(got->has_value());
        QCOMPARE((*got)->secret, QStringLiteral("segreto"));
    }

    void trustAndOverwriteDefaultToNo()
    {
        std::optional<bool> trusted;
        RemoteConnect::questions().askTrust(QStringLiteral("Chiave host sconosciuta"), QStringLiteral("SHA256:abc <b>x</b>"),
            [&trusted](bool yes) { trusted = yes; });
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = shown<QMessageBox>()));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // The key's details are the informative line, which Qt reads as rich text unless told.
        int detailLabels = 0;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->text().contains(QStringLiteral("<b>x</b>")))
                continue;
            ++detailLabels;
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QVERIFY(!label->openExternalLinks());
        }
        QCOMPARE(detailLabels, 1);
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Annulla"));
        button(box, QStringLiteral("Accetta e connetti"))->click();
        QTRY_COMPARE(trusted, std::optional<bool>(true));

        std::optional<bool> overwrite;
        RemoteEditing::shared().askOverwrite(QStringLiteral("nota.txt"), [&overwrite](bool yes) { overwrite = yes; });
        QTRY_VERIFY((box = shown<QMessageBox>()));
        QCOMPARE(box->text(), QStringLiteral("«nota.txt» è cambiato sul server"));
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Non inviare"));
        box->defaultButton()->click();
        QTRY_COMPARE(overwrite, std::optional<bool>(false));
    }

    // Copies kept at start with edits their servers never got are told over the first
    // main window shown (a window of their own could open behind it), each named by its
    // server and file, then where the copy is, never as markup, and each with a way through:
    // sent back to its server (here not connected, which the row says), or let go to the
    // Trash. A copy whose record names no server can only be let go.
    void keptCopiesAreToldOverTheMainWindow()
    {
        const QString root = RemoteEditing::cacheRoot();
        auto keep = [&root](const QString& folder, const QString& name, const QString& remote) {
            QDir().mkpath(root + "/" + folder);
            TestEnvironment::writeFile(root + "/" + folder + "/" + name, "modificato");
            const QString marker = remote.isEmpty()
                ? QStringLiteral("{\"name\":\"%1\",\"modified\":1000,\"size\":1}").arg(name)
                : QStringLiteral("{\"name\":\"%1\",\"modified\":1000,\"size\":1,\"remote\":\"%2\"}").arg(name, remote);
            TestEnvironment::writeFile(root + "/" + folder + "/.brivel-edit.json", marker.toUtf8());
            return root + "/" + folder + "/" + name;
        };
        const QString withServer = keep(QStringLiteral("A"), QStringLiteral("<i>nota.txt"),
            QStringLiteral("sftp://anna@server.example:2222/home/anna/%3Ci%3Enota.txt"));
        const QString unknown = keep(QStringLiteral("B"), QStringLiteral("vecchia.txt"), QString());
        const QStringList kept = RemoteEditing::shared().purgeCache();
        QCOMPARE(kept.size(), 2);
        QCOMPARE(RemoteEditing::shared().keptRemote(withServer),
            QUrl(QStringLiteral("sftp://anna@server.example:2222/home/anna/%3Ci%3Enota.txt")));
        QVERIFY(RemoteEditing::shared().keptRemote(unknown).isEmpty());

        // No main window yet: nothing is shown on its own.
        QCoreApplication::processEvents();
        QVERIFY(!shown<KeptCopiesNotice>());
        MainWindow* window = WindowRouter::shared().openMainWindow();
        KeptCopiesNotice* notice = nullptr;
        QTRY_VERIFY((notice = shown<KeptCopiesNotice>()));
        QCOMPARE(notice->objectName(), QStringLiteral("keptCopiesNotice"));
        QCOMPARE(notice->parentWidget(), window);
        QCOMPARE(notice->windowModality(), Qt::NonModal); // the user may connect meanwhile
        const QList<QLabel*> copies = notice->findChildren<QLabel*>(QStringLiteral("keptCopy"));
        QCOMPARE(copies.size(), 2);
        QCOMPARE(copies.at(0)->textFormat(), Qt::PlainText);
        QCOMPARE(
            copies.at(0)->text(), QStringLiteral("«/home/anna/<i>nota.txt» su anna@server.example:2222\ncopia: ") + withServer);
        QCOMPARE(copies.at(1)->text(), QStringLiteral("«vecchia.txt» (il server non è noto)\ncopia: ") + unknown);
        const QList<QPushButton*> send = notice->findChildren<QPushButton*>(QStringLiteral("sendKeptCopy"));
        const QList<QPushButton*> drop = notice->findChildren<QPushButton*>(QStringLiteral("dropKeptCopy"));
        const QList<QLabel*> status = notice->findChildren<QLabel*>(QStringLiteral("keptCopyStatus"));
        QCOMPARE(send.size(), 2);
        QVERIFY(send.at(0)->isEnabled());
        QVERIFY(!send.at(1)->isEnabled());
        send.at(0)->click();
        QVERIFY(!status.at(0)->isHidden());
        QCOMPARE(status.at(0)->text(), QStringLiteral("Connettiti prima a «anna@server.example:2222», poi inviala di nuovo."));
        QVERIFY(QFile::exists(withServer));
        drop.at(1)->click();
        QCOMPARE(status.at(1)->text(), QStringLiteral("Spostata nel Cestino."));
        QVERIFY(!drop.at(1)->isEnabled());
        QVERIFY(!QFileInfo::exists(QFileInfo(unknown).absolutePath()));
        QVERIFY(QFile::exists(
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files/vecchia.txt")));
        notice->findChild<QPushButton*>(QStringLiteral("closeKeptCopies"))->click();
        QTRY_VERIFY(!shown<KeptCopiesNotice>());
        QVERIFY(QFile::exists(withServer)); // closing leaves it where it is
        delete window;
    }

    // What a stop or a purge left beside remote-editing copies is told in one notice that
    // names each folder and its files.
    void filesLeftBesideCopiesAreTold()
    {
        emit RemoteEditing::shared().filesKept(
            QStringLiteral("/cache/remote-edit/A"), { QStringLiteral("doc.odt"), QStringLiteral("doc.pdf") });
        emit RemoteEditing::shared().filesKept(QStringLiteral("/cache/remote-edit/B"), {});
        QTRY_COMPARE(KeptFilesNotice::openNotices().size(), 1);
        QMessageBox* box = KeptFilesNotice::openNotices().first();
        QCOMPARE(box->text(),
            QStringLiteral(
                "Alcuni file accanto alle copie delle modifiche remote non vengono dal server, o sono cambiati dopo "
                "l'ultimo invio: non sono stati eliminati e restano dove sono.\n\n«/cache/remote-edit/A»\n    doc.odt\n"
                "    doc.pdf\n\n«/cache/remote-edit/B» (tutta la cartella)"));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        box->accept();
        QTRY_VERIFY(KeptFilesNotice::openNotices().isEmpty());
    }

    // The question about a certificate that can't be verified wraps its prose to the box,
    // and never the command that prints the fingerprint on the server: it stands on a line
    // of its own, and the box is as wide as such a line.
    void certificateCommandIsNeverSplit()
    {
        QStringList pairs;
        for (int i = 0; i < 32; ++i)
            pairs << QStringLiteral("%1").arg(i * 7 % 256, 2, 16, QLatin1Char('0')).toUpper();
        const QString fingerprint = pairs.join(QLatin1Char(':'));
        std::optional<bool> trusted;
        RemoteConnect::questions().askTrust(QStringLiteral("Certificato non verificato"),
            RemoteConnect::untrustedCertificateText(QStringLiteral("archivio.example.org"), fingerprint),
            [&trusted](bool yes) { trusted = yes; });
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = shown<QMessageBox>()));
        QLabel* details = nullptr;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().contains(RemoteConnect::fingerprintCommand()))
                details = label;
        }
        QVERIFY(details);
        QTRY_VERIFY(details->isVisible() && details->contentsRect().width() > 0);
        // The label's lines, each paragraph wrapped to its width as the label wraps it.
        QStringList lines;
        for (const QString& paragraph : details->text().split(QLatin1Char('\n'))) {
            QTextLayout layout(paragraph, details->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(details->contentsRect().width());
                lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
            }
            layout.endLayout();
        }
        QVERIFY2(lines.size() > details->text().count(QLatin1Char('\n')) + 1, "the paragraphs are wrapped");
        QVERIFY2(lines.contains(RemoteConnect::fingerprintCommand()), qPrintable(lines.join(QLatin1Char('|'))));
        box->defaultButton()->click();
        QTRY_COMPARE(trusted, std::optional<bool>(false));
    }

    void panelFollowsTheEditingSessions()
    {
        TransferPanel panel;
        RemoteViews::followEditing(&panel);
        QVERIFY(panel.editingSessions().isEmpty());
        QSignalSpy stop(&panel, &TransferPanel::stopEditingRequested);
        // No session: a stop for an unknown id changes nothing and asks nothing.
        emit panel.stopEditingRequested(QUuid::createUuid());
        QCOMPARE(stop.size(), 1);
        QVERIFY(RemoteEditing::shared().sessions().isEmpty());
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestRemotePrompt)
#include "tst_remoteprompt.moc"
