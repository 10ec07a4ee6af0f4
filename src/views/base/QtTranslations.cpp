/*
 * Installs up to three translators that Qt asks in turn, the latest installed first: key names,
 * then the entry kinds listed here, then Qt's Italian file. A translator without an answer returns
 * an empty string, and the next one is asked.
 */
#include "views/base/QtTranslations.h"

#include "core/workspace/KeyNameTranslator.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace
{
// The kinds of entries Qt's file dialogs list, which qtbase_it does not translate.
class EntryKindTranslator final : public QTranslator
{
public:
    using QTranslator::QTranslator;

    // A translator with no loaded file counts as empty by default; this one has its words in code.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        // Other contexts are left alone, so the same English word elsewhere keeps its own
        // translation.
        if (!context || !sourceText || qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        struct Word {
            const char* english;
            const char* italian;
        };
        static const Word words[] = {
            { "Folder", "Cartella" },
            { "File Folder", "Cartella" },
            { "Drive", "Unità" },
            { "Alias", "Collegamento" },
            { "Unknown", "Sconosciuto" },
        };
        for (const Word& word : words) {
            // The match is exact: "Folder" gives "Cartella", while "folder" falls through.
            if (qstrcmp(sourceText, word.english) == 0)
                return QString::fromUtf8(word.italian);
        }
        // An empty answer lets the next translator speak.
        return {};
    }
};
} // namespace

void QtTranslations::install(QCoreApplication& app)
{
    auto* qtTexts = new QTranslator(&app);
    // If the file cannot be loaded it is not installed, and the two translators below still are.
    if (qtTexts->load(QLocale(QLocale::Italian), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtTexts);
    // Installed later, asked first.
    QCoreApplication::installTranslator(new EntryKindTranslator(&app));
    QCoreApplication::installTranslator(new KeyNameTranslator(&app));
}
