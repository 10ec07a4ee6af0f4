#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// One rule of a batch rename. It carries the fields of every kind at once; its kind
// says which of them it reads, the others keep whatever they hold (so a preset keeps
// them too). Stored as a JSON object with every field, whatever the kind.
struct RenameRule {
    enum class Kind { replace, insert, counter, date, caseChange, remove, changeExtension };
    // Which part of the file name the rule acts on.
    enum class Target { name, fileExtension, both };
    enum class Position { prefix, suffix, index };
    enum class CaseMode { lower, upper, title, sentence };
    enum class DateSource { modified, created, now };

    QUuid id = QUuid::createUuid();
    Kind kind = Kind::replace;
    bool enabled = true;
    Target target = Target::name;
    QString find;
    QString replacement;
    bool useRegex = false;
    bool caseSensitive = false;
    QString text;
    Position position = Position::suffix;
    qint64 index = 0;
    QString separator = QStringLiteral(" ");
    qint64 start = 1;
    qint64 step = 1;
    qint64 digits = 2;
    DateSource dateSource = DateSource::modified;
    QString dateFormat = QStringLiteral("yyyy-MM-dd");
    CaseMode caseMode = CaseMode::lower;
    qint64 removeFirst = 0;
    qint64 removeLast = 0;
    QString newExtension;

    RenameRule() = default;
    // A rule of `kind` with its defaults: a date goes before the name, after " - ".
    explicit RenameRule(Kind kind);

    bool operator==(const RenameRule&) const = default;

    QJsonObject toJson() const;
    // None when a key is missing, has another JSON type, or an enum value is unknown.
    static std::optional<RenameRule> fromJson(const QJsonObject& object);

    // Every case of each enum in the order the sheet offers them, their stored names and
    // their Italian titles.
    static QList<Kind> allKinds();
    static QList<Target> allTargets();
    static QList<Position> allPositions();
    static QList<CaseMode> allCaseModes();
    static QList<DateSource> allDateSources();
    static QString title(Kind value);
    static QString title(Target value);
    static QString title(Position value);
    static QString title(CaseMode value);
    static QString title(DateSource value);
    static QString rawValue(Kind value);
};
