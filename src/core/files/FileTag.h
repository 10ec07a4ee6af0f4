#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

// One tag of a file, as stored in its tags attribute: a name and a colour number
// (0 none, 1 gray, 2 green, 3 purple, 4 blue, 5 yellow, 6 red, 7 orange; other numbers
// are kept as they are and drawn like "none"). Identified by its name; equal when both
// fields are.
struct FileTag {
    QString name;
    int color = 0;

    const QString& id() const { return name; }
    bool operator==(const FileTag& other) const = default;
};

inline size_t qHash(const FileTag& tag, size_t seed = 0)
{
    return qHashMulti(seed, tag.name, tag.color);
}

Q_DECLARE_METATYPE(FileTag)
