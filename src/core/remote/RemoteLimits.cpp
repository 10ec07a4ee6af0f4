#include "core/remote/RemoteLimits.h"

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
    return folder.isEmpty() ? QStringLiteral("/") : folder;
}
} // namespace

QString RemoteLimits::tooManyEntries(const QString& folder)
{
    return tr("La cartella «%1» contiene più di %2 elementi: il server continua a elencarne di nuovi. Elenco interrotto.")
        .arg(shown(folder), QLocale(QLocale::Italian).toString(maxListingEntries));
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
