// The start-up benchmark's baseline: the least a Qt Widgets program does to show a folder.
// It links Qt alone, so that nothing of Brivel's own (its libraries, what they load at start)
// makes the baseline slower than a plain Qt window is.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

namespace
{
long long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1100, 700);
    auto* list = new QListWidget(&window);
    QDir dir(qEnvironmentVariable("BRIVEL_START_FOLDER"));
    list->addItems(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name | QDir::IgnoreCase));
    window.setCentralWidget(list);
    // Reported once the list has been painted with the folder's names (and the event loop
    // has come round once more), the way brivel reports its first listed folder.
    struct FirstPaint : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                watched->removeEventFilter(this);
                QTimer::singleShot(0, this, [] {
                    std::printf("brivel-ready rss-kib=%lld\n", residentKiB());
                    std::fflush(stdout);
                    QApplication::quit();
                });
            }
            return false;
        }
    } firstPaint;
    list->viewport()->installEventFilter(&firstPaint);
    window.show();
    return QApplication::exec();
}
