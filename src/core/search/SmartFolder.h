#pragma once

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
    double number = 7;
    FileKind fileKind = FileKind::image;

    bool operator==(const SmartCriterion& other) const = default;
};

// A saved search: a name, the folder to search in (none: the whole computer) and
// criteria joined by "all" or "any".
struct SmartFolder {
    QUuid id = QUuid::createUuid();
    QString name;
    std::optional<QString> scopePath;
    bool matchAll = true;
    QList<SmartCriterion> criteria;

    bool operator==(const SmartFolder& other) const = default;
};

Q_DECLARE_METATYPE(SmartFolder)
