/*
 * Checks DatePattern::format with the names of AppLocale::current(), which have to be Italian for
 * the expected texts to hold. The rows of format_data are run through format, which renders one
 * fixed moment with each pattern, while midnightAndNoon uses two other moments to tell the four
 * hour letters apart.
 */
#include "TestEnvironment.h"

#include "core/base/AppLocale.h"
#include "core/base/DatePattern.h"

// Unicode date patterns as rename rules use them, written with Italian names.
class DatePatternTest : public QObject
{
    Q_OBJECT
private slots:
    void format_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("expected");
        QTest::newRow("iso") << "yyyy-MM-dd"
                             << "2024-03-05";
        QTest::newRow("day first") << "dd-MM-yyyy"
                                   << "05-03-2024";
        QTest::newRow("compact") << "yyyyMMdd"
                                 << "20240305";
        QTest::newRow("with time") << "yyyy-MM-dd HH.mm"
                                   << "2024-03-05 14.07";
        QTest::newRow("short month") << "dd MMM yyyy"
                                     << "05 mar 2024";
        QTest::newRow("year") << "yyyy"
                              << "2024";
        QTest::newRow("two-digit year") << "yy"
                                        << "24";
        QTest::newRow("names") << "EEEE d MMMM"
                               << "martedì 5 marzo";
        // Both martedì and marzo shorten to mar, so it is the names row that tells weekday from
        // month.
        QTest::newRow("short weekday") << "EEE"
                                       << "mar";
        QTest::newRow("twelve hours") << "hh:mm:ss"
                                      << "02:07:09";
        QTest::newRow("fraction") << "ss.SSS"
                                  << "09.123";
        QTest::newRow("quoted text") << "'Foto del' dd"
                                     << "Foto del 05";
        QTest::newRow("quote") << "dd''MM"
                               << "05'03";
        // Inside quotes a doubled quote gives one quote and does not end the quoted text.
        QTest::newRow("quote inside quoted") << "'l''anno' yyyy"
                                             << "l'anno 2024";
        QTest::newRow("unclosed quote") << "yyyy 'resto"
                                        << "2024 resto";
        // 31 days of January, 29 of February in a leap year, and 5 make 65.
        QTest::newRow("day of year") << "D"
                                     << "65";
        QTest::newRow("no letters") << "--_"
                                    << "--_";
    }
    void format()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, expected);
        const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9, 123));
        QCOMPARE(DatePattern::format(when, pattern, AppLocale::current()), expected);
    }

    void midnightAndNoon()
    {
        const QLocale it = AppLocale::current();
        // At 00:05 h counts 1 to 12 and gives 12, k counts 1 to 24 and gives 24, while H (0 to 23)
        // and K (0 to 11) give 0.
        QCOMPARE(DatePattern::format(QDateTime(QDate(2024, 1, 1), QTime(0, 5)), QStringLiteral("h k H K"), it),
            QStringLiteral("12 24 0 0"));
        // At noon K alone goes back to 0.
        QCOMPARE(DatePattern::format(QDateTime(QDate(2024, 1, 1), QTime(12, 5)), QStringLiteral("h k H K"), it),
            QStringLiteral("12 12 12 0"));
    }
};

BRIVEL_TEST_MAIN(DatePatternTest)
#include "tst_datepattern.moc"
