#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// What a rule may use of one item to rename, read once when the rename sheet opens.
struct RenameSource {
    QUrl url;
    bool isDirectory = false;
    std::optional<QDateTime> modified;
    std::optional<QDateTime> created;
    qint64 size = 0;
    // Its current name and the path of its folder, kept so the preview need not take
    // every URL apart again on each keystroke.
    QString name;
    QString folder;

    RenameSource() = default;
    explicit RenameSource(const QUrl& url, bool isDirectory = false, std::optional<QDateTime> modified = std::nullopt,
        std::optional<QDateTime> created = std::nullopt, qint64 size = 0);

    bool operator==(const RenameSource&) const = default;
};
