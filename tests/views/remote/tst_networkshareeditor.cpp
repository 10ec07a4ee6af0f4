/*
 * Drives the connection editor through its widgets, found by object name, and compares what the
 * form shows with the record that draft() returns. The kind of connection decides which rows,
 * labels and default port appear, so many checks are tables with one row per kind or per choice.
 * Most tests make an editor directly and never show it; those about positions show it first,
 * because a layout has no real sizes before that. The last two go through the installed wiring:
 * the question before a forced unmount, and the editor opened as a sheet by a workspace's request.
 */
#include "ProgramApplication.h"
#include "TestEnvironment.h"

#include "core/shares/NetworkShareStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/remote/NetworkShareEditor.h"
#include "views/remote/NetworkShareViewWiring.h"
#include "views/shell/ContentView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>

// Lets the test tables hold a kind of connection as a column value and fetch it back.
Q_DECLARE_METATYPE(NetworkShare::Proto)

namespace
{
using P = NetworkShare::Proto;

// Stops the whole program when the name is not found, so callers can use the result without a null
// check.
template <typename T> T* child(QWidget* editor, const char* name)
{
    T* w = editor->findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no %s", name);
    return w;
}

// The names of the fields whose rows show, in form order.
QStringList shownRows(QWidget* editor)
{
    // Asks the layout and not the screen, so it also works on an editor that was never shown.
    auto* form = editor->findChild<QFormLayout*>();
    QStringList names;
    for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem* item = form->itemAt(row, QFormLayout::FieldRole);
        // Labels that span a row and hidden rows are skipped. A field without an object name is
        // reported as "keyRow", the name the tests use for the row of the private key.
        if (item && item->widget() && form->isRowVisible(row))
            names.append(item->widget()->objectName().isEmpty() ? QStringLiteral("keyRow") : item->widget()->objectName());
    }
    return names;
}

// A QVERIFY that fails here leaves only this function: the failure is recorded, the box keeps its
// old choice and the calling test goes on.
void pick(QComboBox* box, const QString& text)
{
    const int index = box->findText(text);
    QVERIFY(index >= 0);
    box->setCurrentIndex(index);
}

// Sends key presses as a user would, which a call to setText would not do. The old text is
// selected first, so the first key replaces it; an empty text would type nothing and leave the old
// one.
void type(QLineEdit* line, const QString& text)
{
    line->selectAll();
    QTest::keyClicks(line, text);
}
} // namespace

class NetworkShareEditorTest : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives a kind, the names of its visible fields from top to bottom, and the label of
    // the path field. SMB and NFS have no port field.
    void rowsPerKind_data()
    {
        QTest::addColumn<P>("proto");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("pathLabel");
        QTest::newRow("smb") << P::smb << QStringList { "nameField", "protoPicker", "hostField", "pathField", "smbUserField" }
                             << "Condivisione";
        QTest::newRow("nfs") << P::nfs << QStringList { "nameField", "protoPicker", "hostField", "pathField" }
                             << "Percorso esportato";
        QTest::newRow("sftp") << P::sftp
                              << QStringList { "nameField", "protoPicker", "hostField", "portField", "sftpUserField",
                                     "authPicker", "pathField" }
                              << "Cartella iniziale";
        QTest::newRow("ftp") << P::ftp
                             << QStringList { "nameField", "protoPicker", "hostField", "portField", "ftpUserField",
                                    "securityPicker", "ftpInvalidCertificates", "pathField" }
                             << "Cartella iniziale";
        QTest::newRow("webdav") << P::webdav
                                << QStringList { "nameField", "protoPicker", "hostField", "portField", "davUserField",
                                       "davSecure", "davInvalidCertificates", "pathField" }
                                << "Cartella iniziale";
        QTest::newRow("s3") << P::s3
                            << QStringList { "nameField", "protoPicker", "hostField", "portField", "s3KeyField", "regionField",
                                   "s3Secure", "s3InvalidCertificates", "pathField" }
                            << "Bucket iniziale";
    }
    void rowsPerKind()
    {
        QFETCH(P, proto);
        QFETCH(QStringList, rows);
        QFETCH(QString, pathLabel);
        NetworkShare draft;
        draft.proto = proto;
        // The second argument says that the record is new, which sets the window's title; the
        // empty third one is the function called on saving, not needed here.
        NetworkShareEditor editor(draft, true, {});
        // Compares whole lists, so an extra row or a changed order fails as well as a missing one.
        QCOMPARE(shownRows(&editor), rows);
        auto* form = editor.findChild<QFormLayout*>();
        auto* path = child<QLineEdit>(&editor, "pathField");
        // One path field serves all kinds, and only its label, prompt and meaning change: a share
        // for SMB, a first bucket for S3.
        QCOMPARE(qobject_cast<QLabel*>(form->labelForField(path))->text(), pathLabel);
        QCOMPARE(path->placeholderText(), NetworkShareEditor::pathPrompt(proto));
        QCOMPARE(child<QLabel>(&editor, "footnote")->text(), NetworkShareEditor::footnote(proto));
        QCOMPARE(qobject_cast<QLabel*>(form->labelForField(child<QLineEdit>(&editor, "hostField")))->text(),
            proto == P::s3 ? QStringLiteral("Endpoint") : QStringLiteral("Server"));
    }

    void keyRowFollowsSignIn()
    {
        NetworkShare draft;
        draft.proto = P::sftp;
        draft.sftpAuth = AuthMethod::keyboardInteractive;
        NetworkShareEditor editor(draft, true, {});
        // A stored keyboard-interactive method selects nothing and stays as it is.
        QCOMPARE(child<QComboBox>(&editor, "authPicker")->currentIndex(), -1);
        QCOMPARE(editor.draft().sftpAuth, AuthMethod::keyboardInteractive);
        auto* auth = child<QComboBox>(&editor, "authPicker");
        auth->setCurrentIndex(1);
        // Qt sends activated only when a user makes the choice, not for setCurrentIndex, so the
        // test sends it itself.
        emit auth->activated(1);
        QCOMPARE(editor.draft().sftpAuth, AuthMethod::privateKey);
        // The row for the key belongs to signing in with a private key, so it appears with that
        // choice.
        QVERIFY(shownRows(&editor).contains(QStringLiteral("keyRow")));
    }

    // The port follows the kind and its security only while it is still the default of
    // the choice before: a port the user typed stays (the connection would otherwise go
    // to the wrong port).
    void portFollowsOnlyADefault_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("typed"); // 0: the port is left as the kind gives it
        QTest::addColumn<QString>("security"); // the FTP security chosen, or WebDAV's "https"/"http"
        QTest::addColumn<int>("port");
        // clang-format off
        QTest::newRow("FTP default to implicit TLS") << "FTP / FTPS" << 0 << "TLS implicito (FTPS)" << 990;
        QTest::newRow("FTP typed port kept") << "FTP / FTPS" << 2121 << "TLS implicito (FTPS)" << 2121;
        QTest::newRow("FTP typed port kept, plain") << "FTP / FTPS" << 2121 << "Nessuna (FTP)" << 2121;
        // 990 is the default of implicit TLS, but that was not the choice before, so it counts as
        // typed and stays. In portFollowsKindAndSecurity implicit TLS is selected when the port is
        // 990, and there it gives way to 21.
        QTest::newRow("FTP typed default of another mode") << "FTP / FTPS" << 990 << "Nessuna (FTP)" << 990;
        QTest::newRow("WebDAV default to HTTP") << "WebDAV" << 0 << "http" << 80;
        QTest::newRow("WebDAV typed port kept") << "WebDAV" << 8443 << "http" << 8443;
        // clang-format on
    }
    void portFollowsOnlyADefault()
    {
        QFETCH(QString, kind);
        QFETCH(int, typed);
        QFETCH(QString, security);
        QFETCH(int, port);
        NetworkShareEditor editor(NetworkShare {}, true, {});
        pick(child<QComboBox>(&editor, "protoPicker"), kind);
        // With 0 the field is not touched, so the port remains the default set by the kind just
        // chosen.
        if (typed != 0)
            child<QSpinBox>(&editor, "portField")->setValue(typed);
        // WebDAV has a check box for encryption and FTP a list, so the two web words are turned
        // into a tick and any other text is looked up in the list.
        if (security == QLatin1String("http") || security == QLatin1String("https"))
            child<QCheckBox>(&editor, "davSecure")->setChecked(security == QLatin1String("https"));
        else
            pick(child<QComboBox>(&editor, "securityPicker"), security);
        // The record and the field are compared separately, since either could change without the
        // other.
        QCOMPARE(editor.draft().port, port);
        QCOMPARE(child<QSpinBox>(&editor, "portField")->value(), port);
    }

    void portFollowsKindAndSecurity()
    {
        NetworkShareEditor editor(NetworkShare {}, true, {});
        auto* port = child<QSpinBox>(&editor, "portField");
        // A new record keeps the record's port 22 until the kind changes.
        QCOMPARE(editor.draft().port, 22);
        pick(child<QComboBox>(&editor, "protoPicker"), QStringLiteral("FTP / FTPS"));
        QCOMPARE(editor.draft().port, 21);
        // 2121 is no default, so it survives the change of security that follows.
        port->setValue(2121);
        QCOMPARE(editor.draft().port, 2121);
        pick(child<QComboBox>(&editor, "securityPicker"), QStringLiteral("TLS implicito (FTPS)"));
        QCOMPARE(editor.draft().port, 2121);
        // Now the port equals the default of the selected implicit TLS, so the next choice
        // replaces it with 21, even though it was set by hand.
        port->setValue(990);
        pick(child<QComboBox>(&editor, "securityPicker"), QStringLiteral("Nessuna (FTP)"));
        QCOMPARE(editor.draft().port, 21);
        // Plain FTP: the certificate switch stays in its place, greyed; the clear-text warning shows.
        QVERIFY(shownRows(&editor).contains(QStringLiteral("ftpInvalidCertificates")));
        QVERIFY(!child<QCheckBox>(&editor, "ftpInvalidCertificates")->isEnabled());
        QVERIFY(!child<QLabel>(&editor, "clearTextWarning")->isHidden());
        pick(child<QComboBox>(&editor, "protoPicker"), QStringLiteral("WebDAV"));
        // 21 was still the default of plain FTP, so the new kind brings its own port.
        QCOMPARE(editor.draft().port, 443);
        QVERIFY(child<QLabel>(&editor, "clearTextWarning")->isHidden());
        // Ticked while encryption is on, to see that switching encryption off greys the box
        // without losing its value.
        child<QCheckBox>(&editor, "davInvalidCertificates")->setChecked(true);
        child<QCheckBox>(&editor, "davSecure")->setChecked(false);
        QCOMPARE(editor.draft().port, 80);
        QVERIFY(shownRows(&editor).contains(QStringLiteral("davInvalidCertificates")));
        QVERIFY(!child<QCheckBox>(&editor, "davInvalidCertificates")->isEnabled());
        QVERIFY(editor.draft().allowInvalidCertificate); // greyed, kept
        QVERIFY(!child<QLabel>(&editor, "clearTextWarning")->isHidden());
        pick(child<QComboBox>(&editor, "protoPicker"), QStringLiteral("SMB (Windows, NAS, Mac)"));
        // SMB has no port to choose: the record gets 0 and the row disappears.
        QCOMPARE(editor.draft().port, 0);
        QVERIFY(!shownRows(&editor).contains(QStringLiteral("portField")));
    }

    // Choosing whether a connection is encrypted, while the rest is typed, moves nothing:
    // the certificate switch greys, the clear-text warning takes the place kept for it.
    void encryptionChoiceMovesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        // Holds either the object name of a check box to clear or the text of an FTP security to
        // pick; the test tells them apart by the ending "Secure".
        QTest::addColumn<QString>("off"); // "davSecure", "s3Secure", or the FTP security chosen
        QTest::newRow("WebDAV") << QStringLiteral("WebDAV") << QStringLiteral("davSecure");
        QTest::newRow("S3") << QStringLiteral("Amazon S3 e compatibili") << QStringLiteral("s3Secure");
        QTest::newRow("FTP") << QStringLiteral("FTP / FTPS") << QStringLiteral("Nessuna (FTP)");
    }
    void encryptionChoiceMovesNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, off);
        // A fixed style, so the measured positions do not depend on the desktop's own.
        QApplication::setStyle(QStringLiteral("Fusion"));
        NetworkShareEditor editor(NetworkShare {}, true, {});
        pick(child<QComboBox>(&editor, "protoPicker"), kind);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        auto* path = child<QLineEdit>(&editor, "pathField");
        auto* save = child<QPushButton>(&editor, "saveAndConnectButton");
        type(path, QStringLiteral("/da"));
        // Layout changes are queued as events, so they have to be handled before positions are
        // read.
        QApplication::processEvents();
        // Measured from the editor's corner, so a move of the window itself would not matter.
        const QPoint field = path->mapTo(&editor, QPoint());
        const QPoint button = save->mapTo(&editor, QPoint());
        if (off.endsWith(QLatin1String("Secure")))
            child<QCheckBox>(&editor, off.toLatin1().constData())->setChecked(false);
        else
            pick(child<QComboBox>(&editor, "securityPicker"), off);
        // Typing goes on after the choice, as in real use, and must not shift the form either.
        type(path, QStringLiteral("/dav"));
        QApplication::processEvents();
        QCOMPARE(path->mapTo(&editor, QPoint()), field);
        QCOMPARE(save->mapTo(&editor, QPoint()), button);
    }

    void validationAndPreview()
    {
        NetworkShare draft;
        draft.proto = P::sftp;
        NetworkShareEditor editor(draft, true, {});
        auto* save = child<QPushButton>(&editor, "saveButton");
        auto* connect = child<QPushButton>(&editor, "saveAndConnectButton");
        auto* preview = child<QLabel>(&editor, "urlPreview");
        QVERIFY(!save->isEnabled());
        QVERIFY(!connect->isEnabled());
        QVERIFY(preview->isHidden());
        type(child<QLineEdit>(&editor, "hostField"), QStringLiteral("server.lan"));
        // A host is not enough for SFTP, which needs the user too.
        QVERIFY(!save->isEnabled());
        type(child<QLineEdit>(&editor, "sftpUserField"), QStringLiteral("anna"));
        QVERIFY(save->isEnabled());
        // Return in the form therefore saves and connects.
        QVERIFY(connect->isDefault());
        // The address names the port even when it is the default, and an empty path becomes "/".
        QCOMPARE(preview->text(), QStringLiteral("sftp://anna@server.lan:22/"));
        QVERIFY(!preview->isHidden());
        // One more than the highest port, 65535. The field takes the value, and it is the check of
        // the record that turns saving off.
        child<QSpinBox>(&editor, "portField")->setValue(65536);
        QVERIFY(!save->isEnabled());
        QVERIFY(preview->isHidden());
        // The user typed for one kind is the user of the others.
        pick(child<QComboBox>(&editor, "protoPicker"), QStringLiteral("SMB (Windows, NAS, Mac)"));
        QCOMPARE(child<QLineEdit>(&editor, "smbUserField")->text(), QStringLiteral("anna"));
        // SMB needs the name of a share, so the hint shows while the path is empty and goes once
        // one is typed.
        QVERIFY(!child<QLabel>(&editor, "shareHint")->isHidden());
        type(child<QLineEdit>(&editor, "pathField"), QStringLiteral("Foto"));
        QVERIFY(child<QLabel>(&editor, "shareHint")->isHidden());
    }

    // Every kind of connection, as shown: its buttons read whole, its placeholders fit
    // their fields, and the buttons stay put as the address below the form comes and goes.
    void layoutOfEveryKind_data()
    {
        // The rows come from the program's own list of kinds, so a kind added there is tested
        // without a change here.
        QTest::addColumn<NetworkShare::Proto>("proto");
        for (P p : NetworkShare::allProtos())
            QTest::newRow(qPrintable(NetworkShare::title(p))) << p;
    }
    void layoutOfEveryKind()
    {
        QFETCH(NetworkShare::Proto, proto);
        NetworkShare draft;
        draft.proto = proto;
        NetworkShareEditor editor(draft, true, {});
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        for (QPushButton* button : editor.findChildren<QPushButton*>()) {
            // Hidden buttons are left out, because the layout gives them no width that could be
            // compared.
            if (button->isVisible())
                QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
        }
        for (QLineEdit* line : editor.findChildren<QLineEdit*>()) {
            // Leaves out the fields that this kind hides, those without a placeholder and those
            // without a name.
            if (!line->isVisible() || line->placeholderText().isEmpty() || line->objectName().isEmpty())
                continue;
            // The text area of a frameless-less field: its width less the frame and margins.
            const int room = line->width() - 2 * line->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, line) - 4;
            // For example, a field 200 pixels wide with a frame of 2 has room for 200 - 4 - 4 =
            // 192 pixels of text.
            QVERIFY2(line->fontMetrics().horizontalAdvance(line->placeholderText()) <= room,
                qPrintable(line->objectName() + QStringLiteral(": ") + line->placeholderText()));
        }
        auto* save = child<QPushButton>(&editor, "saveAndConnectButton");
        auto* preview = child<QLabel>(&editor, "urlPreview");
        // Taken while the form is incomplete and the address is still hidden, to be compared once
        // the address shows.
        const QPoint before = save->mapTo(&editor, QPoint());
        type(child<QLineEdit>(&editor, "hostField"), QStringLiteral("server.lan"));
        // Only the kinds that show one of these fields get a user here; for SMB, FTP and WebDAV
        // the host alone is enough to bring up the address.
        for (const char* user : { "sftpUserField", "s3KeyField" })
            if (child<QLineEdit>(&editor, user)->isVisible())
                type(child<QLineEdit>(&editor, user), QStringLiteral("anna"));
        if (proto == P::nfs)
            type(child<QLineEdit>(&editor, "pathField"), QStringLiteral("/dati"));
        if (proto == P::s3)
            type(child<QLineEdit>(&editor, "regionField"), QStringLiteral("eu-south-1"));
        QVERIFY2(!preview->isHidden(), qPrintable(NetworkShare::title(proto)));
        QApplication::processEvents();
        // The address has appeared by now, and the button must be where it was without it.
        QCOMPARE(save->mapTo(&editor, QPoint()), before);
    }

    void savingAndCancelling()
    {
        // Empty until the editor calls back; then it holds the record and whether to connect as
        // well.
        std::optional<QPair<NetworkShare, bool>> saved;
        NetworkShare draft;
        draft.host = QStringLiteral("nas");
        // The false marks an existing record, hence the title about editing. The callback refers
        // to a local variable, so the editor is deleted before the test ends.
        auto* editor = new NetworkShareEditor(draft, false, [&](const NetworkShare& s, bool c) { saved = qMakePair(s, c); });
        QCOMPARE(editor->windowTitle(), QStringLiteral("Modifica connessione"));
        type(child<QLineEdit>(editor, "nameField"), QStringLiteral("Casa"));
        child<QPushButton>(editor, "saveAndConnectButton")->click();
        QVERIFY(saved);
        QCOMPARE(saved->first.name, QStringLiteral("Casa"));
        // The button that also connects passes true along with the record.
        QVERIFY(saved->second);
        QCOMPARE(editor->result(), int(QDialog::Accepted));
        delete editor;

        // Emptied, so that a call made by the second editor would be noticed.
        saved.reset();
        editor = new NetworkShareEditor(draft, true, [&](const NetworkShare& s, bool c) { saved = qMakePair(s, c); });
        QCOMPARE(editor->windowTitle(), QStringLiteral("Nuova connessione di rete"));
        editor->show();
        type(child<QLineEdit>(editor, "nameField"), QStringLiteral("Altro"));
        // Escape closes the editor without calling back, even though a name has been typed.
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(!saved);
        QVERIFY(!editor->isVisible());
        delete editor;
    }

    // Forcing can lose unsaved changes: Return never presses "Forza lo smontaggio".
    void forceIsNeverTheDefault()
    {
        NetworkShareViewWiring::install();
        std::optional<bool> forced;
        // Returns while the box is still open; the answer comes later through the function. The
        // optional tells "no answer yet" from "no".
        NetworkShareStore::questions().askForceUnmount(
            QStringLiteral("«a, b» è in uso"), QStringLiteral("…"), [&](bool force) { forced = force; });
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("busyVolumeAlert"))
                box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Annulla"));
        QCOMPARE(box->text(), QStringLiteral("«a, b» è in uso"));
        QTest::keyClick(box, Qt::Key_Return);
        // Refusing also calls back, so the caller is not left waiting for an answer.
        QTRY_VERIFY(forced.has_value());
        QVERIFY(!*forced);
    }

    // The workspace's request opens the editor as a sheet of its window; saving stores the
    // record and clears the request.
    void sheetOfTheWindow()
    {
        NetworkShareViewWiring::install();
        ContentView content;
        content.show();
        NetworkShare draft;
        draft.host = QStringLiteral("nas.local");
        draft.path = QStringLiteral("dati");
        // The request carries a fresh id of its own, apart from the id of the record in it. The
        // editor is there as soon as this call returns.
        content.workspace()->setShareRequest(NetworkShareRequest { QUuid::createUuid(), draft });
        auto* editor = qobject_cast<NetworkShareEditor*>(content.currentSheet());
        QVERIFY(editor);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Nuova connessione di rete"));
        // This button only saves, so no connection to the host is attempted.
        child<QPushButton>(editor, "saveButton")->click();
        QTRY_VERIFY(!content.workspace()->shareRequest());
        // The record is stored under the id the draft had from the start, so the store can be
        // asked for it with that id.
        QVERIFY(NetworkShareStore::shared().share(draft.id));
    }
};

BRIVEL_TEST_PROGRAM_MAIN(NetworkShareEditorTest)
#include "tst_networkshareeditor.moc"
