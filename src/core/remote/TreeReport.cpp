#include "core/remote/TreeReport.h"

#include <QCoreApplication>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("TreeReport", text);
}

// The first few of `items`, then how many more there are.
QString some(const QStringList& items, const QString& separator)
{
    constexpr qsizetype shown = 5;
    QString text = items.mid(0, shown).join(separator);
    if (items.size() > shown)
        text += tr(" e altri %1").arg(items.size() - shown);
    return text;
}
} // namespace

void TreeReport::run(const std::function<void()>& walk)
{
    try {
        walk();
    } catch (const Stopped&) {
        // Recorded: the message below says what stopped it and what was left.
    }
    if (!isEmpty())
        throw RemotePartial(message());
}

QString TreeReport::message() const
{
    QStringList parts = m_partial;
    if (m_failed.size() == 1)
        parts.append(tr("Un elemento non è stato copiato: %1.").arg(m_failed.first()));
    else if (!m_failed.isEmpty())
        parts.append(
            tr("%1 elementi non sono stati copiati: %2.").arg(m_failed.size()).arg(some(m_failed, QStringLiteral("; "))));
    if (m_left.size() == 1)
        parts.append(tr("Trasferimento interrotto: resta da copiare «%1».").arg(m_left.first()));
    else if (!m_left.isEmpty()) {
        QStringList quoted;
        for (const QString& path : m_left)
            quoted.append(QStringLiteral("«%1»").arg(path));
        parts.append(tr("Trasferimento interrotto: restano da copiare %1 elementi: %2.")
                         .arg(m_left.size())
                         .arg(some(quoted, QStringLiteral(", "))));
    }
    return parts.join(QLatin1Char(' '));
}

void TreeReport::tellingNotices(const QStringList& notices, const std::function<void()>& walk)
{
    try {
        walk();
    } catch (const RemotePartial& partial) {
        if (notices.isEmpty())
            throw;
        throw RemotePartial(partial.message() + QLatin1Char('\n') + notices.join(QLatin1Char('\n')));
    }
    if (!notices.isEmpty())
        throw RemoteLeftover(notices.join(QLatin1Char('\n')));
}
