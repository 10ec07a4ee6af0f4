#pragma once

#include "SearchPredicate.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

// One test of a smart folder. Every field has a default; a criterion uses only the
// fields its kind names.
struct SmartCriterion {
    enum class Kind { nameContains, fileExtension, fileKind, tag, modifiedWithin, sizeAtLeast, sizeAtMost };
    enum class FileKind { image, movie, audio, pdf, text, folder, archive, application };

    QUuid id = QUuid::createUuid();
    Kind kind = Kind::nameContains;
    QString text;
    double number = 7; // days, or megabytes of 1,048,576 bytes
    FileKind fileKind = FileKind::image;

    bool operator==(const SmartCriterion& other) const = default;

    // The condition, or none when the criterion's text is blank.
    std::optional<SearchPredicate> predicate(const QDateTime& now) const;
    QString summary() const;

    static QList<Kind> allKinds();
    static QList<FileKind> allFileKinds();
    static QString title(Kind kind);
    static QString title(FileKind kind);
    static QString rawValue(Kind kind);
    static QString rawValue(FileKind kind);
    static std::optional<Kind> kindFromRaw(const QString& raw);
    static std::optional<FileKind> fileKindFromRaw(const QString& raw);
    // The type identifier a file kind stands for ("public.image", …).
    static QString typeIdentifier(FileKind kind);

    QJsonObject toJson() const;
    // None when a key is missing, has the wrong type or an unknown raw value.
    static std::optional<SmartCriterion> fromJson(const QJsonValue& value);
};

// A saved search: a name, the folder to search in (none: the whole computer) and
// criteria joined by "all" or "any".
struct SmartFolder {
    QUuid id = QUuid::createUuid();
    QString name;
    std::optional<QString> scopePath; // a local folder as the settings hold one (StoredFolders)
    bool matchAll = true;
    QList<SmartCriterion> criteria;

    bool operator==(const SmartFolder& other) const = default;

    // AND (matchAll) or OR of the criteria that yield a condition, also of one; none
    // when no criterion yields one.
    std::optional<SearchPredicate> predicate(const QDateTime& now) const;
    QString summary() const;

    QJsonObject toJson() const;
    static std::optional<SmartFolder> fromJson(const QJsonValue& value);
    // Whether the folder can be written as JSON (every number finite).
    bool isEncodable() const;
};

Q_DECLARE_METATYPE(SmartFolder)
