#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// One external compare application: how it is found (its program on PATH, or the program
// its desktop entry starts) and how it is started on two files.
struct ExternalDiffTool {
    QString id; // stored in the setting "diffTool"
    QString name;
    QString program; // looked up on PATH
    QStringList desktopIds; // desktop entries that may name the program elsewhere
    std::function<QStringList(const QString& left, const QString& right)> arguments;

    // The fixed table, in menu order.
    static const QList<ExternalDiffTool>& all();
    // The tools of `all` whose program is there, worked out afresh at every call.
    static QList<ExternalDiffTool> installed();
    static std::optional<ExternalDiffTool> byId(const QString& id);

    // The program to run, or empty.
    QString executable() const;
    bool isAvailable() const { return !executable().isEmpty(); }

    // Starts the tool detached on two local files, its output going nowhere; nothing
    // waits for it. The error text when it cannot start (none on success).
    std::optional<QString> launch(const QUrl& left, const QUrl& right) const;

    // Where desktop entries are looked for (the XDG data folders' "applications"); tests
    // point it elsewhere.
    static QStringList& desktopFolders();
};

namespace DiffLauncher
{
// The installed tool chosen in "diffTool"; none means the built-in compare window.
std::optional<ExternalDiffTool> preferred();
} // namespace DiffLauncher
