/*
 * Checks the info panel built by InfoContent, from its static mode helpers up to the text, state
 * and visibility of its rows. Most tests build a view on a real temporary item or on an sftp URL,
 * then find child widgets by object name, so those names and the Italian row labels are part of
 * what is checked. Edits go in through the widgets and are read back from the view's model and,
 * for the octal field, from the disk. The views are never shown, so visibility is asked relative
 * to the view itself. The last test checks the window titles of InfoView.
 */
#include "ProgramApplication.h"
#include "TestEnvironment.h"
#include "core/info/FileInfoModel.h"
#include "views/base/ShellIcons.h"
#include "views/folderviews/ThumbnailView.h"
#include "views/info/InfoContent.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

class TestInfoContent : public QObject
{
    Q_OBJECT

    static QString value(const InfoContent& view, const QString& row)
    {
        // The row's label doubles as the value label's object name. Visibility is read from the
        // label's parent, the row, and relative to the view, which works although the view is
        // never shown. A row that was not built and a row that is hidden both come back as
        // "<absent>", so tests can't tell these two apart.
        auto* label = view.findChild<QLabel*>(row);
        return label && label->parentWidget()->isVisibleTo(&view) ? label->text() : QStringLiteral("<absent>");
    }

private slots:
    void octalMode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("expected"); // -1: nothing changes
        // Only the nine permission bits are replaced: 04755 with "644" keeps 04000 and takes 0644,
        // giving 04644.
        QTest::newRow("special bits kept") << "644" << 04755 << 04644;
        QTest::newRow("blanks around") << " \t600  " << 0644 << 0600;
        QTest::newRow("leading zero") << "0755" << 0644 << 0755;
        QTest::newRow("plus") << "+755" << 0644 << 0755;
        // The text may set nine bits at most, so a fourth significant digit is refused rather than
        // cut off, while the leading zero of "0755" above is accepted.
        QTest::newRow("special bits refused") << "1755" << 0644 << -1;
        QTest::newRow("not octal") << "8" << 0644 << -1;
        QTest::newRow("letter") << "75a" << 0644 << -1;
        QTest::newRow("negative") << "-5" << 0644 << -1;
        QTest::newRow("blank") << "   " << 0644 << -1;
        // Eight octal sevens make 16777215, far beyond what a quint16 holds; the row makes sure
        // the value is refused instead of wrapping into a valid mode.
        QTest::newRow("huge") << "77777777" << 0644 << -1;
    }
    void octalMode()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        QFETCH(int, expected);
        // The columns are int because the octal literals are, so the mode is narrowed only here.
        // An empty optional is turned into -1, which no valid mode can equal, so one comparison
        // covers both outcomes.
        const auto got = InfoContent::octalMode(text, quint16(mode));
        QCOMPARE(got.has_value() ? int(*got) : -1, expected);
    }

    void octalTextAndSwitches()
    {
        QCOMPARE(InfoContent::octalText(0644), QStringLiteral("644"));
        // No padding to three digits: 0007 reads "7".
        QCOMPARE(InfoContent::octalText(0007), QStringLiteral("7"));
        QCOMPARE(InfoContent::octalText(0), QStringLiteral("0"));

        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("switches"));
        const QString path = dir + QStringLiteral("/f.txt");
        // A size of seven digits makes both thousands separators appear in the exact byte count.
        // The rounded part before the bracket is left unchecked, hence endsWith().
        TestEnvironment::writeFile(path, QByteArray(1234567, 'x'));
        ::chmod(QFile::encodeName(path).constData(), 0644);
        // The mode was set explicitly just before, because a new file's mode depends on the umask
        // and the checks below start from exactly 0644. It must be set before the view is built,
        // which reads it.
        InfoContent view(QUrl::fromLocalFile(path));
        const QString size = value(view, QStringLiteral("Dimensione"));
        QVERIFY2(size.endsWith(QStringLiteral(" (1.234.567 byte)")), qPrintable(size));
        QCOMPARE(value(view, QStringLiteral("Estensione")), QStringLiteral("txt"));
        QCOMPARE(value(view, QStringLiteral("Collegamento a")), QStringLiteral("<absent>"));
        QVERIFY(!view.findChild<QPushButton*>(QStringLiteral("applyToContents"))->isVisibleTo(&view));
        auto* octal = view.findChild<QLineEdit*>(QStringLiteral("octal"));
        QCOMPARE(octal->text(), QStringLiteral("644"));
        // The object name carries the bit the box stands for: 020 is group write, so one click
        // takes 0644 to 0664 and the next one takes it back. The octal field has to follow the
        // model each time.
        auto* groupWrite = view.findChild<QCheckBox*>(QStringLiteral("bit020"));
        QVERIFY(!groupWrite->isChecked());
        groupWrite->click();
        QCOMPARE(view.model()->mode(), quint16(0664));
        QCOMPARE(octal->text(), QStringLiteral("664"));
        groupWrite->click();
        QCOMPARE(view.model()->mode(), quint16(0644));

        // Text that octalMode() refuses changes nothing, and the field goes back to the model's
        // mode instead of keeping what was typed.
        octal->setText(QStringLiteral("75a"));
        view.commitOctal();
        QCOMPARE(octal->text(), QStringLiteral("644"));
        octal->setText(QStringLiteral("600"));
        // Return must commit by itself, without a call to commitOctal().
        QTest::keyClick(octal, Qt::Key_Return);
        QCOMPARE(view.model()->mode(), quint16(0600));
        struct stat st {
        };
        ::stat(QFile::encodeName(path).constData(), &st);
        // The mask drops the file type bits that st_mode also carries, leaving the permission and
        // special bits. This proves that the change reached the disk and not just the model.
        QCOMPARE(st.st_mode & 07777, 0600u);
    }

    void folderShowsItsMeasurement()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("folder"));
        for (int i = 0; i < 3; ++i)
            TestEnvironment::writeFile(dir + QStringLiteral("/f%1").arg(i), "abc");
        InfoContent view(QUrl::fromLocalFile(dir));
        // This and the next check come before the test lets the event loop run, while the
        // measurement is still pending. QTRY_COMPARE below then processes events until the count
        // of the three files appears.
        QCOMPARE(value(view, QStringLiteral("Dimensione")), QStringLiteral("Calcolo in corso…"));
        QCOMPARE(value(view, QStringLiteral("Elementi")), QStringLiteral("<absent>"));
        QTRY_COMPARE(value(view, QStringLiteral("Elementi")), QStringLiteral("3"));
        QVERIFY(view.findChild<QPushButton*>(QStringLiteral("applyToContents"))->isVisibleTo(&view));
    }

    // A link's permissions are shown but can't be edited, and a line says why.
    void aLinkHasNoPermissionsToChange()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("link"));
        TestEnvironment::writeFile(dir + QStringLiteral("/originale"), "x");
        QVERIFY(QFile::link(dir + QStringLiteral("/originale"), dir + QStringLiteral("/collegamento")));
        InfoContent view(QUrl::fromLocalFile(dir + QStringLiteral("/collegamento")));
        // The model itself reports that the mode can be changed, so the disabled grid and field
        // below are the view's own answer to a link, not a matter of ownership.
        QVERIFY(view.model()->canChangeMode());
        QVERIFY(!view.findChild<QWidget*>(QStringLiteral("permissionGrid"))->isEnabled());
        QVERIFY(!view.findChild<QLineEdit*>(QStringLiteral("octal"))->isEnabled());
        auto* note = view.findChild<QLabel*>(QStringLiteral("permissionNote"));
        QVERIFY(note->isVisibleTo(&view));
        QCOMPARE(note->text(),
            QStringLiteral("I permessi di un collegamento simbolico non si cambiano: valgono quelli dell'elemento a cui porta."));

        // The file itself: editable, no note.
        InfoContent original(QUrl::fromLocalFile(dir + QStringLiteral("/originale")));
        QVERIFY(original.findChild<QWidget*>(QStringLiteral("permissionGrid"))->isEnabled());
        QVERIFY(!original.findChild<QLabel*>(QStringLiteral("permissionNote"))->isVisibleTo(&original));
    }

    // A server's item known by its URL alone shows its name and where it is, and nothing
    // it can't know: no permissions (and no note about who may change them), no flags.
    void remoteItemShowsItsName()
    {
        InfoContent view(QUrl(QStringLiteral("sftp://anna@host/home/report")));
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("report"));
        // Two kinds of missing value: a dash where the row stays but its value is unknown, and no
        // row at all for the extension and the owner.
        QCOMPARE(value(view, QStringLiteral("Tipo")), QStringLiteral("—"));
        QCOMPARE(value(view, QStringLiteral("Dimensione")), QStringLiteral("—"));
        // The location is the parent folder, with the scheme, user and host kept.
        QCOMPARE(value(view, QStringLiteral("Percorso")), QStringLiteral("sftp://anna@host/home"));
        QCOMPARE(value(view, QStringLiteral("Estensione")), QStringLiteral("<absent>"));
        QCOMPARE(value(view, QStringLiteral("Proprietario")), QStringLiteral("<absent>"));
        // The lookup isn't checked for null, so these five widgets must exist under their names
        // even for a remote item and merely be hidden. The name doubles as the failure message.
        for (const char* name : { "octal", "permissionNote", "permissionGrid", "hidden", "locked" })
            QVERIFY2(!view.findChild<QWidget*>(QString::fromLatin1(name))->isVisibleTo(&view), name);
    }

    // What a server's listing told is what the sections show.
    void listedServerItem()
    {
        // Filled in by hand, as no server is contacted: the view can only show what these fields
        // hold. The time of last access is not set, and its row must be left out further down.
        FileItem listed;
        listed.url = QUrl(QStringLiteral("sftp://anna@host:2222/home/conti.ods"));
        listed.name = QStringLiteral("conti.ods");
        listed.size = 2048;
        listed.modified = QDateTime(QDate(2023, 11, 2), QTime(8, 0), Qt::UTC);
        listed.kind = FileItem::kindForName(listed.name);
        InfoContent view(listed);
        QVERIFY(view.model()->isListedOnly());
        QCOMPARE(value(view, QStringLiteral("Tipo")), listed.kind);
        QCOMPARE(value(view, QStringLiteral("Dimensione")), InfoContent::sizeText(*view.model()));
        QVERIFY(value(view, QStringLiteral("Dimensione")).endsWith(QStringLiteral("(2.048 byte)")));
        QCOMPARE(value(view, QStringLiteral("Modificato")), InfoContent::dateText(listed.modified));
        QCOMPARE(value(view, QStringLiteral("Ultimo accesso")), QStringLiteral("<absent>"));
        QCOMPARE(value(view, QStringLiteral("Estensione")), QStringLiteral("ods"));
        QCOMPARE(value(view, QStringLiteral("Percorso")), QStringLiteral("sftp://anna@host:2222/home"));
        QVERIFY(!view.findChild<QWidget*>(QStringLiteral("permissionNote"))->isVisibleTo(&view));
        const auto* thumbnail = view.findChild<ThumbnailView*>();
        QVERIFY(thumbnail);
        // Equal cache keys mean that both icons share the same data, a stricter test than looking
        // alike. The thumbnail therefore has to use the icon that ShellIcons gives for the listed
        // item.
        QCOMPARE(thumbnail->icon().cacheKey(), ShellIcons::file(listed).cacheKey());
        // A local item given as a listing is read from the disk as by its URL.
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("listed"));
        TestEnvironment::writeFile(dir + QStringLiteral("/x.txt"), "abc");
        FileItem local(QUrl::fromLocalFile(dir + QStringLiteral("/x.txt")));
        local.size = 999; // what a stale listing said
        InfoContent here(local);
        QVERIFY(!here.model()->isListedOnly());
        // Three bytes are on the disk, so 3 and not the listing's 999 shows which source won.
        QCOMPARE(here.model()->size(), std::optional<qint64>(3));
        QVERIFY(here.findChild<QWidget*>(QStringLiteral("permissionGrid"))->isVisibleTo(&here));
    }

    // Several info windows are often open at once: each is titled after its item.
    void windowTitleNamesTheItem_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("title");
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("titles"));
        TestEnvironment::writeFile(dir + QStringLiteral("/nota & conti.txt"), "x");
        // The ampersand must come through unchanged, neither doubled nor dropped as a mnemonic
        // mark would be.
        QTest::newRow("file") << QUrl::fromLocalFile(dir + QStringLiteral("/nota & conti.txt"))
                              << "Informazioni: nota & conti.txt";
        // The expected name is taken from the path, since the test doesn't assume what the
        // temporary folder is finally called.
        QTest::newRow("folder") << QUrl::fromLocalFile(dir) << QStringLiteral("Informazioni: %1").arg(QDir(dir).dirName());
        // The root has no last path component to use as a name, so the path itself stands in.
        QTest::newRow("root") << QUrl::fromLocalFile(QStringLiteral("/")) << "Informazioni: /";
        QTest::newRow("server file") << QUrl(QStringLiteral("sftp://host/home/report")) << "Informazioni: report";
    }
    void windowTitleNamesTheItem()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, title);
        InfoView view(url);
        QCOMPARE(view.windowTitle(), title);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the code moc generates for it has to be
// included after the class.
BRIVEL_TEST_PROGRAM_MAIN(TestInfoContent)
#include "tst_infocontent.moc"
