/*
 * Checks how FTP folder listings become RemoteEntry values, for the machine-readable MLSD format
 * and for the UNIX and DOS styles of LIST. Tables give one line each and the entry expected from
 * it, or none. The streaming reader is fed a reply in pieces, then finished, and its entries are
 * taken and compared with those of the one-shot parser. Separate tests cover the cap on entries,
 * the guess of a missing year, and the sort order.
 */
#include "TestEnvironment.h"

#include "core/remote/FTPClient.h"
#include "core/remote/RemoteLimits.h"

class FtpListingTest : public QObject
{
    Q_OBJECT
private slots:
    // A reply read in pieces of any size (a line, or its CR LF, split between two pieces)
    // gives what the whole reply gives.
    void readerFedInPieces()
    {
        // The second name starts with a letter of two bytes and the last line has no line break.
        // Text can thus be decoded only once its bytes are together, and finish() has to deliver
        // the line still waiting.
        const QByteArray reply = QByteArray("type=dir;modify=20240102030405; Cartella\r\n"
                                            "type=file;size=12; \xc3\xa8 strano.txt\r\n"
                                            "type=file;size=3; ultimo");
        const QList<RemoteEntry> whole = FTPClient::parseMLSD(QString::fromUtf8(reply));
        QCOMPARE(whole.size(), 3);
        // With pieces of one byte, each CR LF and the two-byte letter are split.
        for (int piece : { 1, 2, 3, 7 }) {
            FTPClient::ListingReader reader(FTPClient::ListingReader::Format::mlsd, QStringLiteral("/x"));
            for (qsizetype at = 0; at < reply.size(); at += piece)
                reader.feed(reply.constData() + at, size_t(std::min<qsizetype>(piece, reply.size() - at)));
            reader.finish();
            QCOMPARE(reader.take(), whole);
        }
    }

    // A listing that never ends stops at the cap, with the folder named.
    void readerCapsTheEntries()
    {
        FTPClient::ListingReader reader(FTPClient::ListingReader::Format::mlsd, QStringLiteral("/senza fine"));
        const QByteArray lines = QByteArray("type=file; n\r\n").repeated(1000);
        try {
            // The last round starts when the count fed is at most the cap, so the total offered
            // always passes it. With a cap of 5000, six rounds would offer 6000 entries.
            for (qsizetype fed = 0; fed <= RemoteLimits::maxListingEntries; fed += 1000)
                reader.feed(lines.constData(), size_t(lines.size()));
            QFAIL("no cap");
        } catch (const RemoteError& e) {
            // The folder given to the reader's constructor comes back in the message.
            QCOMPARE(e.message(), RemoteLimits::tooManyEntries(QStringLiteral("/senza fine")));
        }
    }

    void mlsd_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("name"); // empty: no entry
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("link");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<QDateTime>("modified");
        // MLSD times are in UTC by standard, unlike the LIST times further down, which are read as
        // local time.
        const QDateTime t(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
        QTest::newRow("folder") << "type=dir;modify=20240102030405;size=0; My Folder"
                                << "My Folder" << true << false << quint64(0) << t;
        QTest::newRow("fact case") << "Type=File;Size=12; a"
                                   << "a" << false << false << quint64(12) << QDateTime();
        // A link is marked as a link and not as a folder, since the line does not tell what its
        // target is.
        QTest::newRow("link") << "type=OS.unix=slink:/x; link"
                              << "link" << false << true << quint64(0) << QDateTime();
        // The listed folder itself and its parent (pdir, below) are not children, so they give no
        // entry. A recursive walk that took them as folders would never end.
        QTest::newRow("cdir") << "type=cdir; ."
                              << "" << false << false << quint64(0) << QDateTime();
        QTest::newRow("pdir") << "type=pdir;modify=20240102030405; .."
                              << "" << false << false << quint64(0) << QDateTime();
        // The space after the facts marks where the name starts; without it the line is dropped.
        QTest::newRow("no space") << "type=file;size=1;x"
                                  << "" << false << false << quint64(0) << QDateTime();
        QTest::newRow("fraction") << "type=file;modify=20240102030405.5; f"
                                  << "f" << false << false << quint64(0) << t;
        // An unreadable date or size costs only that value: the entry stays, with no date here and
        // with size 0 in the next row.
        QTest::newRow("bad date") << "type=file;modify=garbage; f"
                                  << "f" << false << false << quint64(0) << QDateTime();
        QTest::newRow("bad size") << "type=file;size=-3; f"
                                  << "f" << false << false << quint64(0) << QDateTime();
        // A name that holds a path is dropped. Joined to a local folder, it would point outside
        // that folder.
        QTest::newRow("hostile") << "type=file;size=1; ../etc/passwd"
                                 << "" << false << false << quint64(0) << QDateTime();
        // Just the first space is the separator; those inside and after the name belong to it, and
        // trimming them would name a file that is not on the server.
        QTest::newRow("spaces kept") << "type=file; a  b "
                                     << "a  b " << false << false << quint64(0) << QDateTime();
        // The second half of a name a server split at a line break: no facts, no entry.
        QTest::newRow("no facts") << "b c"
                                  << "" << false << false << quint64(0) << QDateTime();
        QTest::newRow("empty facts") << " name"
                                     << "" << false << false << quint64(0) << QDateTime();
        // One fact without "=" discards the whole line, even though the type before it is valid.
        QTest::newRow("fact without value") << "type=file;x; name"
                                            << "" << false << false << quint64(0) << QDateTime();
    }
    void mlsd()
    {
        QFETCH(QString, line);
        QFETCH(QString, name);
        QFETCH(bool, folder);
        QFETCH(bool, link);
        QFETCH(quint64, size);
        QFETCH(QDateTime, modified);
        const QList<RemoteEntry> entries = FTPClient::parseMLSD(line + QStringLiteral("\r\n"));
        // Rows with an empty name expect no entry, and their other columns are not looked at.
        if (name.isEmpty()) {
            QVERIFY(entries.isEmpty());
            return;
        }
        QCOMPARE(entries.size(), 1);
        const RemoteEntry& e = entries.first();
        QCOMPARE(e.name, name);
        QCOMPARE(e.isDirectory, folder);
        QCOMPARE(e.isSymlink, link);
        QCOMPARE(e.size, size);
        QCOMPARE(e.permissions, quint32(0));
        // A missing date is compared as a null QDateTime, which is what the rows without a date
        // hold.
        QCOMPARE(e.modified.value_or(QDateTime()), modified);
    }

    void list_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("link");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<QDateTime>("modified");
        // The target after the arrow is cut from the name. A line with a year has no time of day,
        // so the date becomes midnight, local time.
        QTest::newRow("unix link") << "lrwxrwxrwx 1 u g 7 Jan 1 2020 link -> target"
                                   << "link" << false << true << quint64(7)
                                   << QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::LocalTime);
        // Some systems add a marker after the permission letters; it must not keep the line from
        // matching.
        QTest::newRow("attribute marker") << "-rw-r--r--@ 1 u g 10 Jan 1 2020 f"
                                          << "f" << false << false << quint64(10)
                                          << QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::LocalTime);
        QTest::newRow("device") << "crw-rw---- 1 u g 0 Feb 29 2024 tty"
                                << "tty" << false << false << quint64(0)
                                << QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::LocalTime);
        // DOS lines give name, kind and size, but their date is left empty, here and in the next
        // row.
        QTest::newRow("dos folder") << "03-05-24 02:03PM <DIR> Folder"
                                    << "Folder" << true << false << quint64(0) << QDateTime();
        QTest::newRow("dos file") << "03-05-24 02:03PM 1234 file.txt"
                                  << "file.txt" << false << false << quint64(1234) << QDateTime();
        // An unknown month loses the date, not the entry.
        QTest::newRow("bad month") << "-rw-r--r-- 1 u g 1 Foo 1 2020 x"
                                   << "x" << false << false << quint64(1) << QDateTime();
    }
    void list()
    {
        QFETCH(QString, line);
        QFETCH(QString, name);
        QFETCH(bool, folder);
        QFETCH(bool, link);
        QFETCH(quint64, size);
        QFETCH(QDateTime, modified);
        // A "total" line goes before each row's line and must be skipped, which the count of one
        // entry confirms.
        const QList<RemoteEntry> entries = FTPClient::parseLIST(QStringLiteral("total 12\n") + line + QStringLiteral("\n"));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().name, name);
        QCOMPARE(entries.first().isDirectory, folder);
        QCOMPARE(entries.first().isSymlink, link);
        QCOMPARE(entries.first().size, size);
        QCOMPARE(entries.first().modified.value_or(QDateTime()), modified);
    }

    void listRejectsUnknownFormats()
    {
        // Owner without group: the line does not match, and nothing else does either.
        QVERIFY_THROWS_EXCEPTION(RemoteError, FTPClient::parseLIST(QStringLiteral("-rw-r--r-- 1 u 10 Jan 1 2020 f\n")));
        try {
            FTPClient::parseLIST(QStringLiteral("garbage\n"));
            QFAIL("accepted");
        } catch (const RemoteError& e) {
            QCOMPARE(e.message(), QStringLiteral("Formato dell'elenco non riconosciuto."));
        }
        // A known line beside an unknown one keeps the known entry.
        QCOMPARE(FTPClient::parseLIST(QStringLiteral("garbage\n-rw-r--r-- 1 u g 1 Jan 1 2020 f\n")).size(), 1);
        // An empty reply is an empty folder and not an unknown format, so it must not throw.
        QVERIFY(FTPClient::parseLIST(QString()).isEmpty());
    }

    void unixYearRule_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("month");
        QTest::addColumn<QDateTime>("expected");
        // UNIX listings give a time in place of the year for recent files, so the year is worked
        // out from "now". From 10 March 2025, 5 March is past and stays in 2025, while 5 December
        // would lie months ahead and so becomes 2024.
        const QDateTime now(QDate(2025, 3, 10), QTime(12, 0), Qt::LocalTime);
        QTest::newRow("this year") << now << "Mar" << QDateTime(QDate(2025, 3, 5), QTime(14, 3), Qt::LocalTime);
        QTest::newRow("future goes back") << now << "Dec" << QDateTime(QDate(2024, 12, 5), QTime(14, 3), Qt::LocalTime);
        // At midnight, 14:03 on the same day is 14 hours ahead. Less than a day ahead keeps the
        // current year, which allows for a server whose clock or time zone differs.
        QTest::newRow("within a day") << QDateTime(QDate(2025, 3, 5), QTime(0, 0), Qt::LocalTime) << "Mar"
                                      << QDateTime(QDate(2025, 3, 5), QTime(14, 3), Qt::LocalTime);
    }
    void unixYearRule()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, month);
        QFETCH(QDateTime, expected);
        QCOMPARE(
            FTPClient::parseUnixDate(month, QStringLiteral("5"), QStringLiteral("14:03"), now).value_or(QDateTime()), expected);
    }

    void sortedOrder()
    {
        auto entry = [](const char* name, bool folder) {
            return RemoteEntry { QString::fromUtf8(name), folder, false, 0, std::nullopt, 0 };
        };
        // Folders come first, then names without regard to case and with numbers by value: "File2"
        // goes before "file10", although plain text order would put "1" before "2".
        const QList<RemoteEntry> sorted
            = FTPClient::sorted({ entry("file10", false), entry("File2", false), entry("dir_b", true), entry("Dir_a", true) });
        QStringList names;
        for (const RemoteEntry& e : sorted)
            names << e.name;
        QCOMPARE(names, (QStringList { "Dir_a", "dir_b", "File2", "file10" }));
    }
};

BRIVEL_TEST_MAIN(FtpListingTest)
#include "tst_ftplisting.moc"
