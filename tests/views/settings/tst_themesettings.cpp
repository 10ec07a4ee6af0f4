/*
 * Works the theme settings view as a user does, with clicks on rows, typed names, switched
 * colours, and files exported and imported, then compares the view with the theme store and with
 * the JSON kept in the settings. freshView() builds settings, store and view anew and has to be
 * the first call of a test that uses them. File panels and the colour picker are replaced by
 * functions, so no dialog blocks the run.
 */
#include "TestEnvironment.h"
#include "platform/FileOps.h"

#include "core/themes/ThemeStore.h"
#include "platform/UserDefaults.h"
#include "views/settings/ThemePreview.h"
#include "views/settings/ThemeSettingsView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <sys/stat.h>

#include <memory>

class ThemeSettingsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<UserDefaults> m_defaults;
    // Settings, store and view are declared in the order in which they are built on each other, so
    // they are destroyed from the view back.
    std::unique_ptr<ThemeStore> m_store;
    std::unique_ptr<ThemeSettingsView> m_view;

    ThemeSettingsView& freshView()
    {
        // Reassigning the pointers from the top would replace the settings while the old store and
        // view still stand on them, so those two go first.
        m_view.reset();
        m_store.reset();
        m_defaults = std::make_unique<UserDefaults>(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        m_store = std::make_unique<ThemeStore>(*m_defaults);
        m_view = std::make_unique<ThemeSettingsView>(*m_store);
        // No panel ever opens in a test.
        const auto noPanel = [](QWidget*, const QString&) -> QString {
            // Ends the test program at once: a panel nobody expects would otherwise wait for a
            // click. Tests that need a file set their own chooser after freshView().
            qFatal("no panel in tests");
            return {};
        };
        m_view->setOpenChooser(noPanel);
        m_view->setSaveChooser(noPanel);
        m_view->resize(640, 520);
        m_view->show();
        return *m_view;
    }

    static QStringList rowTexts(const QListWidget* list)
    {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
        return texts;
    }

    // Gives the first row with this text, or null if there is none. Section headers are rows too
    // and can be found here.
    static QListWidgetItem* row(const QListWidget* list, const QString& text)
    {
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text() == text)
                return list->item(i);
        }
        return nullptr;
    }

    // A real mouse click, not setCurrentItem(), so the list itself decides whether the row can be
    // chosen. visualItemRect() is in the viewport's coordinates, so the click is sent there.
    static void clickRow(QListWidget* list, QListWidgetItem* item)
    {
        const QRect r = list->visualItemRect(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }

    // Reads the settings, not the store's memory, so it shows what has been saved. Text that is no
    // JSON array gives an empty array.
    QJsonArray stored() const
    {
        return QJsonDocument::fromJson(m_defaults->stringValue(ThemeStore::customKey()).toUtf8()).array();
    }

private slots:
    // Runs after every test, so the view and the store are gone before anything else is taken
    // down. The settings stay until the next freshView().
    void cleanup()
    {
        m_view.reset();
        m_store.reset();
    }

    void builtinSelectionShowsTheNote()
    {
        ThemeSettingsView& view = freshView();
        QListWidget* list = view.list();
        QCOMPARE(
            rowTexts(list), QStringList({ "Predefiniti", "Sistema", "Grafite", "Carta", "Oceano", "Foresta", "Contrasto alto" }));
        QCOMPARE(list->currentItem()->text(), QStringLiteral("Sistema"));
        clickRow(list, row(list, "Grafite"));
        QCOMPARE(m_store->selectedID(), QStringLiteral("graphite"));
        QCOMPARE(m_defaults->stringValue(ThemeStore::selectedKey()), QStringLiteral("graphite"));
        // Index 1 is "Grafite": the built-in themes have the order of the rows, without the header
        // in row 0.
        QCOMPARE(view.preview()->theme(), AppTheme::builtins()[1]);
        QVERIFY(view.builtinNote()->isVisible());
        QCOMPARE(view.builtinNote()->text(), QStringLiteral("«Grafite» è un tema predefinito e non si modifica."));
        QVERIFY(view.duplicateBuiltinButton()->isVisible());
        QVERIFY(!view.editor()->isVisible());
        // Neither a section header nor the empty part of the list changes the selection.
        clickRow(list, row(list, "Predefiniti"));
        // Three pixels above the lower edge, below the last row.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, list->viewport()->height() - 3));
        QCOMPARE(m_store->selectedID(), QStringLiteral("graphite"));
        // The store may be right while the list shows another row, so the selection is checked in
        // both.
        QCOMPARE(list->selectedItems().value(0), row(list, "Grafite"));
    }

    // Duplicate, edit (every change stored at once) and delete a custom theme.
    void editsAreStoredAtOnce()
    {
        ThemeSettingsView& view = freshView();
        QListWidget* list = view.list();
        clickRow(list, row(list, "Carta"));
        QTest::mouseClick(view.duplicateBuiltinButton(), Qt::LeftButton);
        QCOMPARE(m_store->custom().size(), 1);
        // A copy, not a reference: the store's list changes in the steps that follow.
        const AppTheme copy = m_store->custom().first();
        QCOMPARE(m_store->selectedID(), copy.id);
        // The first seven rows are the header "Predefiniti" and the six built-in themes; what
        // comes after belongs to the user.
        QCOMPARE(rowTexts(list).mid(7), QStringList({ "Miei", "Carta copia" }));
        QCOMPARE(list->currentItem()->text(), QStringLiteral("Carta copia"));
        QVERIFY(view.editor()->isVisible());
        QVERIFY(!view.builtinNote()->isVisible());
        QCOMPARE(view.nameField()->text(), QStringLiteral("Carta copia"));
        QCOMPARE(view.appearanceChoice()->currentText(), QStringLiteral("Sempre chiaro"));
        QVERIFY(view.colourSwitch(AppTheme::Field::sidebar)->isChecked());
        TestEnvironment::saveScreenshot(view.grab().toImage(), QStringLiteral("theme-settings-editor.png"));

        // Renaming: each keystroke reaches the store, the settings and the list row.
        view.nameField()->setFocus();
        // Moves the cursor to the end without selecting, so the "!" is added and replaces nothing.
        view.nameField()->end(false);
        QTest::keyClicks(view.nameField(), "!");
        QCOMPARE(m_store->current().name, QStringLiteral("Carta copia!"));
        QCOMPARE(stored().at(0)["name"].toString(), QStringLiteral("Carta copia!"));
        QVERIFY(row(list, "Carta copia!"));
        // "Carta copia!" has 12 characters: the cursor is still behind the typed one after the
        // store and the list have been updated.
        QCOMPARE(view.nameField()->cursorPosition(), 12);
        view.nameField()->selectAll();
        QTest::keyClick(view.nameField(), Qt::Key_Backspace);
        // An empty name is stored as it is; nothing puts the old one back while the user is still
        // typing.
        QCOMPARE(stored().at(0)["name"].toString(), QString());
        QCOMPARE(list->currentItem()->text(), QString());

        // "Come nel menu Vista" takes the appearance away.
        emit view.appearanceChoice()->activated(0);
        QVERIFY(!m_store->current().appearance);
        QVERIFY(!stored().at(0).toObject().contains("appearance"));

        // A colour switched off is "di sistema"; switched on it starts from the standard
        // colour of the place; the well takes the picked colour.
        QCheckBox* sidebar = view.colourSwitch(AppTheme::Field::sidebar);
        sidebar->click();
        QVERIFY(!m_store->current().sidebar);
        QVERIFY(!view.colourWell(AppTheme::Field::sidebar)->isVisible());
        sidebar->click();
        // rgb() leaves the transparency out of the comparison.
        QCOMPARE(m_store->current().sidebar->color().rgb(), QApplication::palette().color(QPalette::Window).rgb());
        view.setColourPicker([](QWidget*, const QColor& initial) { return initial.isValid() ? QColor(10, 20, 30) : QColor(); });
        QTest::mouseClick(view.colourWell(AppTheme::Field::sidebar), Qt::LeftButton);
        QCOMPARE(m_store->current().sidebar->color(), QColor(10, 20, 30));
        QCOMPARE(AppTheme::fromJson(stored().at(0)).sidebar, m_store->current().sidebar);

        // "Duplica" selects the copy; "Elimina" removes it at once and falls back to "Sistema".
        QTest::mouseClick(view.duplicateButton(), Qt::LeftButton);
        QCOMPARE(m_store->custom().size(), 2);
        // The name was emptied above, so the copy is called just " copia", with the space in
        // front.
        QCOMPARE(m_store->current().name, QStringLiteral(" copia"));
        QTest::mouseClick(view.deleteButton(), Qt::LeftButton);
        QCOMPARE(m_store->custom().size(), 1);
        QCOMPARE(m_store->selectedID(), QStringLiteral("system"));
        QVERIFY(view.builtinNote()->isVisible());
        // The theme that is left has an empty name, so its row is reached by position, the last
        // one, not by text.
        clickRow(list, list->item(list->count() - 1));
        QTest::mouseClick(view.deleteButton(), Qt::LeftButton);
        // With the last custom theme gone its section header disappears too.
        QVERIFY(!rowTexts(list).contains("Miei"));
        QCOMPARE(stored().size(), 0);
    }

    // Export and import through real files.
    void exportThenImport()
    {
        ThemeSettingsView& view = freshView();
        const QString folder = TestEnvironment::makeTempDir(QStringLiteral("files"));
        clickRow(view.list(), row(view.list(), "Grafite"));
        QString suggested;
        view.setSaveChooser([&](QWidget*, const QString& name) {
            suggested = name;
            // The suggested name is used unchanged, so the file on disk also proves that it is a
            // usable name.
            return folder + QLatin1Char('/') + name;
        });
        view.exportTheme();
        QCOMPARE(suggested, QStringLiteral("Grafite.briveltheme.json"));
        QFile written(folder + QStringLiteral("/Grafite.briveltheme.json"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), ThemeStore::exportData(AppTheme::builtins()[1]));
        QVERIFY(view.message().isEmpty());

        view.setOpenChooser([&](QWidget*, const QString&) { return written.fileName(); });
        view.importTheme();
        QCOMPARE(m_store->custom().size(), 1);
        QCOMPARE(m_store->current().name, QStringLiteral("Grafite"));
        // A built-in theme comes back from its file as a custom one, so it can be edited.
        QVERIFY(!m_store->current().builtin);
        QCOMPARE(m_store->current().content, AppTheme::builtins()[1].content);
        QVERIFY(view.editor()->isVisible());
    }

    // Each reason is only the beginning of the message; the rest may depend on the path, which
    // differs in every run.
    void badFilesSayWhy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not a theme") << "text"
                                     << "File non valido: il contenuto non è JSON";
        QTest::newRow("missing builtin") << "nobuiltin"
                                         << "File non valido: manca la chiave «builtin».";
        QTest::newRow("a folder") << "folder"
                                  << "File non valido: «";
        QTest::newRow("a pipe") << "fifo"
                                << "File non valido: «";
        QTest::newRow("no such file") << "missing"
                                      << "File non valido: «";
    }
    void badFilesSayWhy()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        ThemeSettingsView& view = freshView();
        const QString path = TestEnvironment::makeTempDir(QStringLiteral("bad")) + QStringLiteral("/tema.json");
        // The kind "missing" matches no branch, so nothing is created at the path.
        if (kind == "text")
            TestEnvironment::writeFile(path, "Non sono un tema");
        else if (kind == "nobuiltin")
            TestEnvironment::writeFile(path, R"({"id": "x", "name": "Senza"})");
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(path));
        else if (kind == "fifo")
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // For the pipe this call has to return although nobody will ever write to it.
        QVERIFY(!view.importFile(path));
        QVERIFY2(view.message().startsWith(reason), qPrintable(view.message()));
        QVERIFY(m_store->custom().isEmpty());
        QCOMPARE(m_store->selectedID(), QStringLiteral("system"));
        // A cancelled panel leaves the line; a successful export takes it away.
        view.setOpenChooser([](QWidget*, const QString&) { return QString(); });
        view.importTheme();
        QVERIFY(!view.message().isEmpty());
        const QString out = TestEnvironment::makeTempDir(QStringLiteral("out")) + QStringLiteral("/ok.json");
        QVERIFY(view.exportFile(out));
        QVERIFY(view.message().isEmpty());
    }

    void exportFailureSaysWhy()
    {
        ThemeSettingsView& view = freshView();
        // The folders on the way do not exist, so the system's error is ENOENT, the one compared
        // below.
        QVERIFY(!view.exportFile(TestEnvironment::root() + QStringLiteral("/no/such/folder/x.json")));
        // The reason is the program's Italian sentence, not the system's English one.
        QCOMPARE(view.message(), QStringLiteral("Impossibile salvare il file: ") + FileOps::errorText(ENOENT));
    }

    // Each slash or control character becomes one "-". Dots may stay: "../../etc/x" turns into
    // "..-..-etc-x", which has no separator left and so is a plain file name.
    void suggestedNamesStayInTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain") << "Carta copia"
                               << "Carta copia.briveltheme.json";
        QTest::newRow("slashes") << "../../etc/x"
                                 << "..-..-etc-x.briveltheme.json";
        // QChar(0) is added separately because a NUL inside the literal would be easy to lose. The
        // four control characters give four dashes, two of them at the end.
        QTest::newRow("control characters") << QStringLiteral("a\nb\tc") + QChar(0) + QChar(0x7f) << "a-b-c--.briveltheme.json";
    }
    void suggestedNamesStayInTheFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        // Only the name is set: the suggested file name depends on nothing else here.
        AppTheme theme;
        theme.name = name;
        QCOMPARE(ThemeSettingsView::suggestedFileName(theme), file);
    }
};

BRIVEL_TEST_WIDGETS_MAIN(ThemeSettingsTest)
#include "tst_themesettings.moc"
