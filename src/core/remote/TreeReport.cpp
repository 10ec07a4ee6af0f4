/*
 * Gathers what went wrong in a folder transfer and turns it into one exception at the end. run()
 * lets the walk fill the three lists, swallows the internal stop signal and throws if anything was
 * recorded; any other exception passes straight through it. A partial failure caught higher up
 * goes back into a report through take(), which keeps its lists apart for message() to word.
 */
#include "core/remote/TreeReport.h"

#include "core/transfers/TransferJob.h"

#include <QCoreApplication>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("TreeReport", text);
}
} // namespace

RemotePartial RemotePartial::edited(const std::function<QString(QString)>& edit) const
{
    // Without items the edited copy has none either, so a later take() still tells it as one whole
    // message.
    if (!m_items)
        return RemotePartial(edit(message()));
    Items items;
    for (const QString& text : m_items->failed)
        items.failed.append(edit(text));
    for (const QString& text : m_items->told)
        items.told.append(edit(text));
    for (const QString& text : m_items->left)
        items.left.append(edit(text));
    return RemotePartial(edit(message()), std::move(items));
}

void TreeReport::take(const RemotePartial& partial)
{
    if (!partial.m_items) {
        m_told.append(partial.message());
        return;
    }
    m_failed += partial.m_items->failed;
    m_told += partial.m_items->told;
    m_left += partial.m_items->left;
}

void TreeReport::run(const std::function<void()>& walk)
{
    try {
        walk();
    } catch (const Stopped&) {
        // Recorded: the message below says what stopped it and what was left.
    }
    throwIfAny();
}

void TreeReport::throwIfAny() const
{
    if (!isEmpty())
        throw RemotePartial(message(), { m_failed, m_told, m_left });
}

QString TreeReport::message() const
{
    QStringList parts;
    if (!m_failed.isEmpty())
        parts.append(TransferJob::problemsText(TransferJob::Kind::copy, m_failed, {}, {}));
    parts += m_told;
    if (m_left.size() == 1) {
        parts.append(tr("Trasferimento interrotto: resta da copiare «%1».").arg(m_left.first()));
    } else if (!m_left.isEmpty()) {
        QString text = tr("Trasferimento interrotto: restano da copiare %1 elementi:").arg(m_left.size());
        for (const QString& path : m_left)
            text += QStringLiteral("\n«%1»").arg(path);
        parts.append(text);
    }
    return parts.join(QLatin1Char('\n'));
}

void TreeReport::tellingNotices(const QStringList& notices, const std::function<void()>& walk)
{
    try {
        walk();
    } catch (const RemotePartial& partial) {
        if (notices.isEmpty())
            throw;
        // A fresh report lets message() put the notices in their place: after the failed items,
        // before those left.
        TreeReport report;
        report.take(partial);
        for (const QString& notice : notices)
            report.tell(notice);
        report.throwIfAny();
    }
    // Reached only after a walk that threw nothing: the report above holds at least one notice, so
    // its throwIfAny() throws.
    if (!notices.isEmpty())
        throw RemoteLeftover(notices.join(QLatin1Char('\n')));
}
