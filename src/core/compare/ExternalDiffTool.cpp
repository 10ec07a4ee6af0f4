/*
 * Finds external compare programs and starts them on two files. The fixed table from all() feeds
 * installed() and byId(); executable() resolves an entry's program, first on PATH and then through
 * desktop entries, and launch() resolves it again just before starting. DiffLauncher::preferred()
 * matches the stored setting against installed tools only. The table and the list of desktop
 * folders are kept between calls, the programs found are not.
 */
#include "ExternalDiffTool.h"

#include "platform/FileOps.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace
{
// ExternalDiffTool is no QObject with a tr() of its own, so the translation context is named here.
QString tr(const char* text)
{
    return QCoreApplication::translate("ExternalDiffTool", text);
}

// The file names come last, after "--" for the tools that read it as the end of their
// options; all of them are absolute paths anyway, so none can pass for an option.
QStringList endOfOptions(const QString& left, const QString& right)
{
    return { QStringLiteral("--"), left, right };
}

// The first word of a desktop entry's Exec line, when it names an executable file by
// its absolute path.
QString programOfDesktopEntry(const QString& path)
{
    QByteArray text;
    if (FileOps::readRegularFile(path, 1 << 20, &text) != 0)
        return {};
    bool inEntry = false;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Other groups, such as desktop actions, may hold Exec lines of their own; only the main
        // group's counts.
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("Exec="))) {
            // mid(5) drops "Exec="; splitCommand keeps a quoted path in one piece, so "/opt/my
            // tool/run" in double quotes followed by %F gives /opt/my tool/run.
            const QString program = QProcess::splitCommand(line.mid(5)).value(0);
            const QFileInfo info(program);
            // The first Exec line decides: a bare name such as meld isn't absolute and gives an
            // empty result, with no later line tried.
            return info.isAbsolute() && info.isFile() && info.isExecutable() ? program : QString();
        }
    }
    return {};
}
} // namespace

const QList<ExternalDiffTool>& ExternalDiffTool::all()
{
    // Built once, at the first call, so the returned reference stays good afterwards. The setting
    // stores `id`, so changing one here loses a user's earlier choice.
    static const QList<ExternalDiffTool> table {
        { QStringLiteral("meld"), QStringLiteral("Meld"), QStringLiteral("meld"), { QStringLiteral("org.gnome.Meld.desktop") },
            endOfOptions },
        { QStringLiteral("kdiff3"), QStringLiteral("KDiff3"), QStringLiteral("kdiff3"),
            { QStringLiteral("org.kde.kdiff3.desktop") }, endOfOptions },
        { QStringLiteral("kompare"), QStringLiteral("Kompare"), QStringLiteral("kompare"),
            { QStringLiteral("org.kde.kompare.desktop") }, endOfOptions },
        { QStringLiteral("beyondcompare"), QStringLiteral("Beyond Compare"), QStringLiteral("bcompare"),
            { QStringLiteral("bcompare.desktop") },
            [](const QString& left, const QString& right) {
                return QStringList { left, right };
            } },
        { QStringLiteral("vscode"), QStringLiteral("Visual Studio Code"), QStringLiteral("code"),
            { QStringLiteral("code.desktop"), QStringLiteral("com.visualstudio.code.desktop") },
            [](const QString& left, const QString& right) {
                return QStringList { QStringLiteral("--diff"), left, right };
            } },
    };
    return table;
}

QStringList& ExternalDiffTool::desktopFolders()
{
    // Located once, on first use; the returned reference lets a caller replace the list, which
    // executable() then reads.
    static QStringList folders = QStandardPaths::locateAll(
        QStandardPaths::GenericDataLocation, QStringLiteral("applications"), QStandardPaths::LocateDirectory);
    return folders;
}

QList<ExternalDiffTool> ExternalDiffTool::installed()
{
    QList<ExternalDiffTool> tools;
    for (const ExternalDiffTool& tool : all())
        if (tool.isAvailable())
            tools.append(tool);
    return tools;
}

std::optional<ExternalDiffTool> ExternalDiffTool::byId(const QString& id)
{
    for (const ExternalDiffTool& tool : all())
        if (tool.id == id)
            return tool;
    return std::nullopt;
}

QString ExternalDiffTool::executable() const
{
    const QString onPath = QStandardPaths::findExecutable(program);
    if (!onPath.isEmpty())
        return onPath;
    for (const QString& folder : desktopFolders()) {
        for (const QString& entry : desktopIds) {
            // This local hides the member `program`, the name sought on PATH above. The first
            // folder and entry that yield a program win.
            const QString program = programOfDesktopEntry(folder + QLatin1Char('/') + entry);
            if (!program.isEmpty())
                return program;
        }
    }
    return {};
}

std::optional<QString> ExternalDiffTool::launch(const QUrl& left, const QUrl& right) const
{
    if (!left.isLocalFile() || !right.isLocalFile())
        return tr("confronta solo file locali.");
    const QString path = executable();
    if (path.isEmpty())
        return tr("%1 non si può lanciare da riga di comando.").arg(name);
    // The tool gets text paths: a stray byte would name another file.
    for (const QUrl& url : { left, right }) {
        if (!FileOps::isTextName(FileOps::nativePath(url)))
            return tr("il nome di «%1» non è testo UTF-8 e %2 non lo può aprire.").arg(url.fileName(), name);
    }
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments(left.toLocalFile(), right.toLocalFile()));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The detached tool outlives `process`, which is destroyed on return.
    if (!process.startDetached())
        return process.errorString();
    return std::nullopt;
}

std::optional<ExternalDiffTool> DiffLauncher::preferred()
{
    const QString id = UserDefaults::shared().stringValue(QStringLiteral("diffTool"), QStringLiteral("builtin"));
    // A chosen tool that is no longer installed isn't in this list, so the result is none, as for
    // "builtin", which is no tool's id.
    for (const ExternalDiffTool& tool : ExternalDiffTool::installed())
        if (tool.id == id)
            return tool;
    return std::nullopt;
}
