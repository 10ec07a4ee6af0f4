/*
 * Sends connection links to a workspace through handleExternal and follows the confirmation boxes
 * they bring up. The first slot saves two connections and replaces the connecting hook with one
 * that notes the id and answers with a local folder, so no server is involved. The tests find the
 * visible question among the top-level windows, answer it with a key or a button, and read the
 * noted ids to see what was connected. The list of ids is shared, so each test clears it first.
 */
#include "TestEnvironment.h"

#include "core/files/FileBrowserModel.h"
#include "core/shares/NetworkShareStore.h"
#include "core/workspace/WorkspaceHooks.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/remote/NetworkShareViewWiring.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace
{
// Counts only visible boxes with this object name, so other messages and boxes already answered
// are left out.
QList<QMessageBox*> shownQuestions()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->objectName() == QLatin1String("externalLinkConfirmation"))
            boxes.append(box);
    }
    return boxes;
}

// Null when there is no question and also when there are several, so waiting for a result also
// checks that only one is shown.
QMessageBox* theQuestion()
{
    const QList<QMessageBox*> boxes = shownQuestions();
    return boxes.size() == 1 ? boxes.first() : nullptr;
}

// Null when no button has this text; a button that is present but hidden is still found.
QPushButton* button(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == text)
            return qobject_cast<QPushButton*>(b);
    }
    return nullptr;
}

// Qt gives this label its object name and creates it only when there is informative text; without
// it the result is empty.
QString informative(QMessageBox* box)
{
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    return label ? label->text() : QString();
}

// The share must be one that a link can be made for, since the optional result is read directly.
QUrl link(const NetworkShare& share, const QString& sub = {})
{
    return *NetworkShareStore::shortcutURL(share, sub);
}
} // namespace

// Links from outside (a web page, a shortcut file, many starts of the program) ask one
// question at a time, never the same link twice, with "Annulla" as the default answer.
class TestExternalLinks : public QObject
{
    Q_OBJECT
    NetworkShare m_first;
    NetworkShare m_second;
    QString m_root;
    // The ids passed to the connecting hook, in order.
    QList<QUuid> m_connected;

private slots:
    void initTestCase()
    {
        NetworkShareViewWiring::install();
        m_root = TestEnvironment::makeTempDir(QStringLiteral("server"));
        // A link with "docs" has to lead to a folder that exists under the one the hook returns.
        QDir().mkpath(m_root + QStringLiteral("/docs"));
        for (NetworkShare* share : { &m_first, &m_second }) {
            share->proto = NetworkShare::Proto::sftp;
            share->host = QStringLiteral("server.example");
            share->user = QStringLiteral("anna");
        }
        m_first.name = QStringLiteral("Primo");
        m_second.name = QStringLiteral("Secondo");
        // Saved before any link is sent, so that the question can call the connection by its name.
        NetworkShareStore::shared().save(m_first);
        NetworkShareStore::shared().save(m_second);
        // Connecting stands here for the real thing: it opens a local folder.
        WorkspaceHooks::shared().connectShare
            = [this](const QUuid& id, bool, std::function<void(const WorkspaceHooks::ConnectResult&)> done) {
                  m_connected.append(id);
                  WorkspaceHooks::ConnectResult result;
                  result.url = QUrl::fromLocalFile(m_root);
                  done(result);
              };
    }

    void manyLinksOneQuestionAtATime()
    {
        m_connected.clear();
        WorkspaceModel workspace;
        const int tabs = int(workspace.tabs().size());
        // In all 320 links, but only two different ones: one is asked about and one waits, which
        // is why the text speaks of a single other link.
        for (int i = 0; i < 300; ++i)
            workspace.handleExternal(link(m_first));
        for (int i = 0; i < 20; ++i)
            workspace.handleExternal(link(m_first, QStringLiteral("docs")));
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = theQuestion()));
        QCOMPARE(box->text(), QStringLiteral("Aprire la connessione «Primo»?"));
        QVERIFY2(informative(box).endsWith(QStringLiteral("Un altro collegamento aspetta una risposta.")),
            qPrintable(informative(box)));
        // Return, pressed as the question appears, connects nothing.
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Annulla"));
        // Becomes null when the answered box is deleted, so the wait below cannot take the first
        // question for the second.
        QPointer<QMessageBox> first = box;
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY(!first && theQuestion());
        box = theQuestion();
        QVERIFY(informative(box).contains(QStringLiteral("«docs»")));
        QVERIFY(!informative(box).contains(QStringLiteral("aspetta")));
        // With nothing left waiting, the button is still in the box but hidden.
        QVERIFY(!button(box, QStringLiteral("Annulla tutti"))->isVisible());
        QVERIFY(m_connected.isEmpty());
        button(box, QStringLiteral("Connetti"))->click();
        QTRY_COMPARE(int(workspace.tabs().size()), tabs + 1);
        QCOMPARE(m_connected, QList<QUuid> { m_first.id });
        QCOMPARE(workspace.activePane()->currentURL(), QUrl::fromLocalFile(m_root + QStringLiteral("/docs")));
        // Every copy of the two links was one question.
        QTRY_VERIFY(shownQuestions().isEmpty());
        // Runs the event loop once more, so a question queued for later would still show up here.
        QCoreApplication::processEvents();
        QVERIFY(shownQuestions().isEmpty());
        QCOMPARE(m_connected.size(), 1);
    }

    // "Annulla tutti" refuses the link asked about and every one waiting.
    void cancelAllRefusesTheWaitingLinks()
    {
        m_connected.clear();
        WorkspaceModel workspace;
        workspace.handleExternal(link(m_first));
        workspace.handleExternal(link(m_second));
        workspace.handleExternal(link(m_first, QStringLiteral("docs")));
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = theQuestion()));
        // Three links were sent: one is on screen and two wait.
        QVERIFY(informative(box).endsWith(QStringLiteral("Altri 2 collegamenti aspettano una risposta.")));
        // A link arriving meanwhile is counted at once.
        workspace.handleExternal(link(m_second, QStringLiteral("docs")));
        // Read without waiting, since the box is updated before handleExternal returns.
        QVERIFY(informative(box).endsWith(QStringLiteral("Altri 3 collegamenti aspettano una risposta.")));
        QPushButton* all = button(box, QStringLiteral("Annulla tutti"));
        QVERIFY(all && all->isVisible());
        all->click();
        QTRY_VERIFY(shownQuestions().isEmpty());
        QCoreApplication::processEvents();
        QVERIFY(shownQuestions().isEmpty());
        // Refusing must not connect any of the four links.
        QVERIFY(m_connected.isEmpty());
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestExternalLinks)
#include "tst_externallinks.moc"
