#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

// One finished operation in the activity log: what was done, how it ended and when.
// A writer gives title, outcome and the optional detail and duration; the id and the
// date are filled in when the entry is made, which is when the operation ended.
struct ActivityEntry {
    enum class Outcome { ok, failed, cancelled };

    QUuid id;
    QDateTime date; // UTC
    QString title;
    Outcome outcome = Outcome::ok;
    std::optional<QString> detail;
    std::optional<double> duration; // seconds

    ActivityEntry() = default;
    ActivityEntry(QString title, Outcome outcome, std::optional<QString> detail = std::nullopt,
        std::optional<double> duration = std::nullopt);

    // The stored form of the outcome: "ok", "failed", "cancelled".
    static QString rawValue(Outcome outcome);
    static std::optional<Outcome> outcomeFromRawValue(const QString& raw);

    // One object of activity.json. The date is written in UTC with whole seconds; the
    // keys "detail" and "duration" are left out when there is no value.
    QJsonObject toJson() const;
    // None when a required key is missing, a value has the wrong type, the id is not a
    // UUID, the date is not an internet date-time or the outcome is unknown.
    static std::optional<ActivityEntry> fromJson(const QJsonObject& object);

    bool operator==(const ActivityEntry& other) const = default;
};

Q_DECLARE_METATYPE(ActivityEntry)
