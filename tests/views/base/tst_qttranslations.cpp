#include "TestEnvironment.h"

#include "views/base/QtTranslations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QtTest>

// Qt's own dialogs speak Italian, also where Qt's Italian translation leaves words in
// English (the kind of a folder in the file dialog that imports a theme).
class TestQtTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QtTranslations::install(*QCoreApplication::instance()); }

    void fileDialogListsFoldersInItalian()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("dialogo"));
        QVERIFY(QDir(dir).mkpath(QStringLiteral("Temi")));
        QFileDialog dialog(nullptr, QStringLiteral("Importa un tema"), dir, QStringLiteral("JSON (*.json)"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto* model = dialog.findChild<QFileSystemModel*>();
        QVERIFY(model);
        QModelIndex folder;
        QTRY_VERIFY((folder = model->index(dir + QStringLiteral("/Temi"))).isValid());
        QTRY_COMPARE(model->data(folder.siblingAtColumn(2)).toString(), QStringLiteral("Cartella"));
        // Qt's own Italian for the rest of the dialog.
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annulla"));
        QStringList labels;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            labels << label->text();
        QVERIFY2(!labels.contains(QStringLiteral("Look in:")), qPrintable(labels.join(QLatin1Char('|'))));
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestQtTranslations)
#include "tst_qttranslations.moc"
