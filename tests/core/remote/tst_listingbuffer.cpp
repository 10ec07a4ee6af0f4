#include "TestEnvironment.h"

#include "core/remote/ListingBuffer.h"
#include "core/remote/RemoteError.h"
#include "core/remote/RemoteLimits.h"

// A listing that never ends stops at whichever bound it reaches first, and the error names
// that bound: the count of names, or the memory their bytes take.
class ListingBufferTest : public QObject
{
    Q_OBJECT
private slots:
    void capNamesTheLimitReached_data()
    {
        QTest::addColumn<int>("nameLength");
        QTest::addColumn<QString>("expected");
        QTest::newRow("many short names") << 8 << RemoteLimits::tooManyEntries(QStringLiteral("/senza fine"));
        // 255-byte names fill the bytes' bound after 526,344 of them.
        const qsizetype kept = ListingBuffer::maxNameBytes / 255;
        QTest::newRow("long names") << 255
                                    << RemoteLimits::namesTooLong(
                                           QStringLiteral("/senza fine"), ListingBuffer::maxNameBytes, kept);
    }

    void capNamesTheLimitReached()
    {
        QFETCH(int, nameLength);
        QFETCH(QString, expected);
        ListingBuffer buffer(QStringLiteral("/senza fine"));
        QByteArray name(nameLength, 'a');
        QString message;
        try {
            for (quint64 i = 0;; ++i) {
                buffer.count();
                const QByteArray digits = QByteArray::number(i);
                name.replace(0, digits.size(), digits);
                buffer.add(QByteArrayView(name), false, false, 1, std::nullopt, 0100644);
            }
        } catch (const RemoteError& e) {
            message = e.message();
        }
        QCOMPARE(message, expected);
    }

    // The bytes' bound is told in whole megabytes, with the entries kept so far.
    void longNamesMessage()
    {
        QCOMPARE(RemoteLimits::namesTooLong(QStringLiteral("/x"), 128 * 1024 * 1024, 526344),
            QStringLiteral("I nomi degli elementi della cartella «/x» superano in tutto 128 MB (dopo 526.344 elementi): il "
                           "server continua a elencarne di nuovi. Elenco interrotto."));
    }
};

BRIVEL_TEST_MAIN(ListingBufferTest)
#include "tst_listingbuffer.moc"
