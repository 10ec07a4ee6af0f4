// A test program that forgets to isolate its environment: it starts Qt at once and writes
// into its home folder. The guard linked into every test must stop it before the write.
#include <QCoreApplication>
#include <QDir>
#include <QFile>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QFile file(QDir::homePath() + QStringLiteral("/written-by-a-test"));
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write("real home touched");
    return 0;
}
