/*
 * Words the errors for listings and transfers that pass a bound, and keeps the one check that has
 * state: enterFolder, which a recursive transfer calls on each folder before listing it. The
 * message functions only build text; the caller decides when a bound is passed and throws.
 */
#include "core/remote/RemoteLimits.h"

#include "core/remote/RemoteError.h"
#include "core/remote/RemotePaths.h"

#include <QCoreApplication>
#include <QLocale>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("RemoteLimits", text);
}

QString shown(const QString& folder)
{
    // The top folder may come as an empty string, also from RemotePaths::lastComponent("/"); it is
    // shown as "/".
    return folder.isEmpty() ? QStringLiteral("/") : folder;
}
} // namespace

QString RemoteLimits::tooManyEntries(const QString& folder)
{
    // Both values go in through one arg call, so a "%2" inside a folder name is shown as it is and
    // not filled with the number. The Italian locale writes the cap as 1.000.000.
    return tr("La cartella «%1» contiene più di %2 elementi: il server continua a elencarne di nuovi. Elenco interrotto.")
        .arg(shown(folder), QLocale(QLocale::Italian).toString(maxListingEntries));
}

QString RemoteLimits::namesTooLong(const QString& folder, qint64 bytes, qsizetype kept)
{
    const QLocale italian(QLocale::Italian);
    // Whole megabytes, rounded down: 67108864 bytes are shown as 64, and anything below 1048576 as
    // 0.
    return tr("I nomi degli elementi della cartella «%1» superano in tutto %2 MB (dopo %3 elementi): il server continua "
              "a elencarne di nuovi. Elenco interrotto.")
        .arg(shown(folder), italian.toString(bytes / (1024 * 1024)), italian.toString(qint64(kept)));
}

QString RemoteLimits::endlessPaging(const QString& folder)
{
    return tr("Il server continua a mandare nuove pagine dell'elenco di «%1» (oltre %2): elenco interrotto.")
        .arg(shown(folder))
        .arg(maxListingPages);
}

QString RemoteLimits::repeatedPage(const QString& folder)
{
    return tr("Il server manda di nuovo una pagina già ricevuta dell'elenco di «%1»: elenco interrotto, per non mostrare "
              "elementi doppi o un elenco senza fine.")
        .arg(shown(folder));
}

QString RemoteLimits::tooDeep(const QString& folder)
{
    return tr("La cartella «%1» è annidata oltre %2 livelli: il server elenca forse una cartella dentro se stessa. "
              "Trasferimento interrotto.")
        .arg(shown(folder))
        .arg(maxDepth);
}

QString RemoteLimits::listedTwice(const QString& folder)
{
    return tr("Il server elenca la cartella «%1» più di una volta. Trasferimento interrotto.").arg(shown(folder));
}

QString RemoteLimits::linkLoop(const QString& folder)
{
    return tr("«%1» rimanda a una cartella che la contiene (ciclo di collegamenti).").arg(shown(folder));
}

QString RemoteLimits::incompleteDownload(const QString& name, qint64 announced, qint64 received)
{
    const QLocale italian(QLocale::Italian);
    return tr("Download di «%1» incompleto: il server ne ha annunciati %2 byte ma ne ha inviati solo %3. Il file non è "
              "stato salvato.")
        .arg(name, italian.toString(announced), italian.toString(received));
}

void RemoteLimits::enterFolder(const QString& path, int depth, QSet<QString>& visited)
{
    // Depth 64 still passes, 65 throws. The check comes before the set is touched, so a refused
    // folder is not recorded.
    if (depth > maxDepth)
        throw RemoteError(tooDeep(RemotePaths::lastComponent(path)));
    // The normalized form makes "/a//b/" and "/a/b" one folder. Entries stay for as long as the
    // caller keeps the set, so each transfer needs a set of its own.
    const QString key = RemotePaths::key(path);
    if (visited.contains(key))
        throw RemoteError(listedTwice(RemotePaths::lastComponent(path)));
    visited.insert(key);
}
