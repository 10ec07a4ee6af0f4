/*
 * Turns raw user defaults into values callers can use without further checks, putting a fallback
 * in place of absent or unusable ones instead of reporting an error.
 */
#include "TransferSettings.h"

#include "platform/UserDefaults.h"

#include <QJsonValue>

std::optional<ConflictResolution> TransferSettings::conflictPreset()
{
    const QString rule = UserDefaults::shared().stringValue(conflictRuleKey, QStringLiteral("ask"));
    if (rule == QLatin1String("replace"))
        return ConflictResolution::replace;
    if (rule == QLatin1String("keepBoth"))
        return ConflictResolution::keepBoth;
    if (rule == QLatin1String("skip"))
        return ConflictResolution::skip;
    return std::nullopt;
}

int TransferSettings::maxConcurrent()
{
    const QJsonValue v = UserDefaults::shared().value(maxConcurrentKey);
    if (!v.isDouble())
        return 2;
    const double d = v.toDouble();
    if (d != double(qint64(d)))
        return 2; // 2.5 is not an integer
    const qint64 n = qint64(d);
    // Never zero, which would leave waiting jobs without a slot: 0 or -3 gives 1, 5 stays 5, 12
    // gives 8.
    return n < 2 ? 1 : n > 8 ? 8 : int(n);
}

qint64 TransferSettings::maxKBps()
{
    const qint64 kbps = UserDefaults::shared().intValue(maxKBpsKey, 0);
    return kbps > 0 ? kbps : 0;
}
