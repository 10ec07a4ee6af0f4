/*
 * Runs git as a child process and turns what it prints into values the panes can use. Every git
 * call goes through run(), which fixes the options, environment and folder; runChecked() adds that
 * a non-zero exit is an error, worded by friendly(). A state is built by root(), then
 * stateOfRoot(), which feeds parse() and adds branches(); these queries turn failures into an
 * empty answer, while the commands let them out as exceptions. What lasts between calls is the
 * program path and the locks that makeDiffFolder() keeps on its folders.
 */
#include "GitTool.h"

#include "core/base/CacheEntries.h"
#include "core/base/CacheLocks.h"
#include "core/base/CountText.h"
#include "platform/AppPaths.h"
#include "platform/FileOps.h"
#include "platform/ProcessRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace
{
// Handed out by reference, so setExecutableForTesting() writes through it and later calls of run()
// and isAvailable() use the new path. Any change belongs before worker threads start reading it.
QString& executablePath()
{
    static QString path = QStringLiteral("/usr/bin/git");
    return path;
}

// The context is the same "GitTool" that the QT_TRANSLATE_NOOP marks use; with another one the
// marked texts would not be found.
QString tr(const char* text)
{
    return QCoreApplication::translate("GitTool", text);
}

// Where git would otherwise be told which repository, index or work tree to use,
// whatever folder it runs in.
const QStringList kRepositoryVariables = {
    QStringLiteral("GIT_DIR"),
    QStringLiteral("GIT_WORK_TREE"),
    QStringLiteral("GIT_INDEX_FILE"),
    QStringLiteral("GIT_OBJECT_DIRECTORY"),
    QStringLiteral("GIT_ALTERNATE_OBJECT_DIRECTORIES"),
    QStringLiteral("GIT_COMMON_DIR"),
    QStringLiteral("GIT_NAMESPACE"),
    QStringLiteral("GIT_PREFIX"),
    QStringLiteral("GIT_CONFIG_PARAMETERS"),
    QStringLiteral("GIT_CONFIG_COUNT"),
};

// 268,435,456 bytes. run() treats output that reaches this size as cut short.
constexpr qint64 kCaptureLimit = 256LL * 1024 * 1024;

// For messages only: standard output stays as bytes, because file names in it need not be UTF-8.
QString trimmedUtf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).trimmed();
}

// After "--" git reads everything as a path, so a file called "-n.txt" gives `add -- -n.txt` and
// is not taken for an option.
QStringList withPaths(QStringList arguments, const QStringList& paths)
{
    arguments << QStringLiteral("--");
    arguments << paths;
    return arguments;
}

// What to set when git does not know who commits.
const char* const identityAdvice = QT_TRANSLATE_NOOP("GitTool",
    "Git non sa chi firma il commit: imposta il tuo nome e il tuo indirizzo email dal Terminale, con "
    "«git config --global user.name \"Nome Cognome\"» e «git config --global user.email \"nome@esempio.it\"», "
    "poi riprova.");

// Throws before any process starts, so a selection in which nothing belongs to the repository ends
// in a message.
void requirePaths(const QStringList& paths)
{
    if (paths.isEmpty())
        throw GitError(tr("Nessun file del repository è selezionato."));
}

// git finds a repository by a ".git" in the folder or one above it, on the folder's real
// path (the variables that could point it elsewhere are never passed on). Where there is
// none, the folder is in no repository, which most folders browsed are: no git is started
// to say so.
bool mayBeInRepository(const QString& folder)
{
    // With a null buffer realpath allocates the result, which is freed below. The climb must
    // follow the real path: for a link /home/u/link to /srv/repo/sub the ".git" to find is in
    // /srv/repo, not in /home/u.
    char* resolved = ::realpath(FileOps::pathBytes(folder).constData(), nullptr);
    if (!resolved)
        return true; // git gives its own answer
    QByteArray path(resolved);
    ::free(resolved);
    // For "/srv/repo/sub" this tries /srv/repo/sub/.git, /srv/repo/.git, /srv/.git and /.git, and
    // stops at the first hit or after the root.
    for (;;) {
        // The root already ends in a slash; joined like the others it would give "//.git".
        const QByteArray candidate = path == "/" ? QByteArray("/.git") : path + "/.git";
        struct stat st {
        };
        // Existence is enough, because ".git" is a plain file in linked work trees and submodules.
        // Only ENOENT proves absence: a folder that may not be searched gives another error, and
        // the question goes to git.
        if (::lstat(candidate.constData(), &st) == 0 || errno != ENOENT)
            return true; // found, or unreadable: git may see more
        if (path == "/")
            return false;
        const qsizetype slash = path.lastIndexOf('/');
        // A slash at 0 means the parent is the root, so one character is kept: "/srv" becomes "/".
        // Cutting at 0 would leave an empty path, which never equals "/", and the loop would not
        // end.
        path.truncate(slash > 0 ? slash : 1);
    }
}
} // namespace

namespace GitTool
{

QString executable()
{
    return executablePath();
}

void setExecutableForTesting(const QString& path)
{
    executablePath() = path;
}

// Looked up on each call and not remembered, so git being installed or removed while the program
// runs is noticed.
bool isAvailable()
{
    const QFileInfo info(executablePath());
    return info.isFile() && info.isExecutable();
}

// Builds the options, checks the folder, waits for the process and then sorts the outcome. Not
// started, cancelled, timed out and too much output throw, in that order; anything else, a
// non-zero exit included, goes back to the caller to judge.
Output run(const QStringList& arguments, const QString& directory, double timeoutSeconds, bool readOnly, const GitCancel& cancel)
{
    ProcessRunner::Options options;
    options.program = executablePath();
    // Without it `git status` may rewrite the index under a lock just to refresh it, and a
    // background query could then make the user's own git command fail. It is an option of git
    // itself, so it stands before the subcommand.
    if (readOnly)
        options.arguments << QStringLiteral("--no-optional-locks");
    // The first setting keeps git from starting a file monitor configured in the repository. The
    // second leaves non-ASCII names as they are in output that is not NUL-separated, where "è"
    // would otherwise appear as "\303\250".
    options.arguments << QStringLiteral("-c") << QStringLiteral("core.fsmonitor=false") << QStringLiteral("-c")
                      << QStringLiteral("core.quotepath=false");
    options.arguments << arguments;
    options.workingDirectory = directory;
    // 20 seconds become 20000 ms. Zero or less becomes 1 ms, and the ceiling of one day,
    // 86,400,000 ms, keeps the conversion within the range of an int.
    options.timeoutMs = int(qBound(1.0, timeoutSeconds * 1000.0, 86400000.0));
    // Nobody can answer a question here, so prompts are off, the password helper fails at once and
    // the "editor" succeeds without touching the text. Literal pathspecs make a file called
    // "*.txt" mean only itself. The C locale keeps git's messages in English, which parseBranch()
    // and friendly() search for.
    options.environment = {
        { QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0") },
        { QStringLiteral("GIT_EDITOR"), QStringLiteral("true") },
        { QStringLiteral("GIT_ASKPASS"), QStringLiteral("/usr/bin/false") },
        { QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("never") },
        { QStringLiteral("GIT_LITERAL_PATHSPECS"), QStringLiteral("1") },
        { QStringLiteral("LC_ALL"), QStringLiteral("C") },
    };
    // A program started from a git hook inherits GIT_DIR, which would win over the working folder
    // set above.
    options.removeEnvironment = kRepositoryVariables;
    options.maxCapturedBytes = kCaptureLimit;
    options.isCancelled = cancel;

    // A working folder that is gone would make git run wherever the program stands.
    if (FileOps::checkRegularFile(directory) != EISDIR)
        throw AppError(tr("La cartella «%1» non esiste più.").arg(FileOps::displayPath(directory)));

    const ProcessResult result = ProcessRunner::run(options);
    if (!result.started)
        throw AppError(result.errorText);
    // Looked at before the time limit, so a run the caller gave up on ends as cancelled and not as
    // a failure to show.
    if (result.cancelled)
        throw CancelledError();
    if (result.timedOut)
        throw GitError(CountText::of(
            qint64(timeoutSeconds), tr("Git non ha risposto entro %1 secondo."), tr("Git non ha risposto entro %1 secondi.")));
    // A capture that is exactly full can't be told from one that was cut, so reaching the limit
    // already counts as too much. Otherwise headContent() could hand on half a file as a whole
    // one.
    if (result.standardOutput.size() >= kCaptureLimit)
        throw GitError(tr("Git ha prodotto più dati di quanti se ne possano leggere."));
    Output output;
    // 128 is also what git returns for its own fatal errors, so callers that only test for a
    // non-zero status treat a crash as a failure too.
    output.status = result.crashed ? 128 : result.exitCode;
    output.crashed = result.crashed;
    output.stdoutBytes = result.standardOutput;
    output.stderrText = trimmedUtf8(result.standardError);
    return output;
}

// Passes readOnly as false, since the commands that come here change the repository. The crash is
// tested before the status, because run() gives a crash status 128 and it would otherwise be
// worded as an ordinary refusal.
Output runChecked(const QStringList& arguments, const QString& directory, double timeoutSeconds, const GitCancel& cancel)
{
    Output output = run(arguments, directory, timeoutSeconds, false, cancel);
    if (output.crashed) {
        // Its words, if any, were cut short: they come after, as they are.
        const QString detail = output.stderrText;
        const QString crashed = tr("git si è interrotto in modo anomalo.");
        throw GitError(detail.isEmpty() ? crashed : crashed + QStringLiteral("\n\n") + detail);
    }
    if (output.status != 0) {
        // git prints some refusals on standard output: `git commit` says "nothing to commit" there
        // and leaves standard error empty. Without this fallback friendly() would have no text to
        // match.
        const QString detail = !output.stderrText.isEmpty() ? output.stderrText : output.text().trimmed();
        throw GitError(friendly(detail, output.status));
    }
    return output;
}

// The first rule with a fragment found in the text wins, so the order of the table matters. When a
// server's key has changed, ssh prints both "REMOTE HOST IDENTIFICATION HAS CHANGED" and "Host key
// verification failed": the rule for the changed key has to come before the one for an unknown
// key.
QString friendly(const QString& text, int status)
{
    struct Rule {
        QStringList fragments;
        // Kept untranslated, since the table is built once; tr() is applied when a failure is
        // reported.
        const char* advice;
        // Whether git's own text follows the advice. Advice that is followed by it ends in a blank
        // line to set the two apart.
        bool withText;
    };
    static const Rule rules[] = {
        // A new user's git knows no name and no email: git's own lines say it in English.
        { { QStringLiteral("author identity unknown"), QStringLiteral("committer identity unknown"),
              QStringLiteral("unable to auto-detect email address"), QStringLiteral("empty ident name") },
            identityAdvice, false },
        { { QStringLiteral("could not read username"), QStringLiteral("authentication failed"),
              QStringLiteral("permission denied (publickey)"), QStringLiteral("terminal prompts disabled") },
            QT_TRANSLATE_NOOP("GitTool",
                "Git non ha le credenziali per questo remoto. Fai una volta «git push» o «git pull» dal Terminale per "
                "salvarle, poi riprova.\n\n"),
            true },
        { { QStringLiteral("non-fast-forward"), QStringLiteral("fetch first"),
              QStringLiteral("tip of your current branch is behind") },
            QT_TRANSLATE_NOOP("GitTool", "Il remoto ha commit che non hai ancora: fai prima «Pull», poi «Push».\n\n"), true },
        { { QStringLiteral("diverging branches"), QStringLiteral("not possible to fast-forward") },
            QT_TRANSLATE_NOOP(
                "GitTool", "Il tuo ramo e quello remoto sono divergenti: serve un merge o un rebase, da fare dal Terminale.\n\n"),
            true },
        { { QStringLiteral("dubious ownership") },
            QT_TRANSLATE_NOOP("GitTool", "Git non si fida di questo repository (appartiene a un altro utente).\n\n"), true },
        { { QStringLiteral("nothing to commit"), QStringLiteral("no changes added to commit") },
            QT_TRANSLATE_NOOP("GitTool", "Non c'è niente da salvare: prepara prima dei file con «Aggiungi»."), false },
        { { QStringLiteral("please commit your changes or stash them"), QStringLiteral("would be overwritten") },
            QT_TRANSLATE_NOOP(
                "GitTool", "Ci sono modifiche non salvate che verrebbero perse: salvale (commit) o annullale prima.\n\n"),
            true },
        // OpenSSH, under git, has no terminal to ask whether to trust a server it does not
        // know, and refuses one whose key differs from the one it knows.
        { { QStringLiteral("remote host identification has changed") },
            QT_TRANSLATE_NOOP("GitTool",
                "La chiave host del server non è più quella che conosci (in ~/.ssh/known_hosts): potrebbe essere un server "
                "diverso o un intruso. Se il cambio è voluto, togli la vecchia chiave con «ssh-keygen -R» e il nome del "
                "server dal Terminale, poi riprova.\n\n"),
            true },
        { { QStringLiteral("host key verification failed") },
            QT_TRANSLATE_NOOP("GitTool",
                "La chiave host del server non è ancora tra quelle di cui ti fidi (in ~/.ssh/known_hosts). Collegati una "
                "volta al server con «ssh» dal Terminale, controlla che l'impronta mostrata sia quella del server e "
                "accettala, poi riprova.\n\n"),
            true },
    };
    // Fragments in the table must be written in lower case, or they can never match. Only the
    // search uses this copy: the text shown keeps git's capitals.
    const QString lower = text.toLower();
    for (const Rule& rule : rules) {
        for (const QString& fragment : rule.fragments) {
            if (lower.contains(fragment)) {
                const QString advice = tr(rule.advice);
                return rule.withText ? advice + text : advice;
            }
        }
    }
    if (!text.isEmpty())
        return text;
    // Reached only when git failed without a word, so the number is all there is to show.
    return tr("git ha restituito l'errore %1.").arg(status);
}

namespace
{
    // Reads the header after its "## ". "main...origin/main [ahead 2, behind 1]" gives branch
    // "main", upstream "origin/main", ahead 2 and behind 1.
    void parseBranch(const QString& header, GitState& state)
    {
        static const QString noCommits = QStringLiteral("No commits yet on ");
        if (header.startsWith(noCommits)) {
            state.branch = header.mid(noCommits.size());
            // Callers hand this to unstage(), which needs another command while there is no HEAD.
            state.hasCommits = false;
            return;
        }
        if (header.startsWith(QLatin1String("HEAD (no branch)"))) {
            // A label to show, not a name git knows: isDetached has to be looked at before the
            // branch is given back to git, as push() does.
            state.branch = QCoreApplication::translate("GitTool", "HEAD scollegato");
            state.isDetached = true;
            return;
        }
        QString name = header;
        QString tracking;
        // A branch name can hold neither a space nor "[", so the last " [" can only open the
        // tracking part.
        const int bracket = header.lastIndexOf(QLatin1String(" ["));
        if (bracket >= 0 && header.endsWith(QLatin1Char(']'))) {
            // The 3 taken off are " [" and "]". In "main...origin/main [gone]", 25 characters with
            // the bracket found at 18, four characters from position 20 remain: "gone".
            tracking = header.mid(bracket + 2, header.size() - bracket - 3);
            name = header.left(bracket);
        }
        // git allows no ".." inside a branch name, so the first "..." is the separator.
        const int dots = name.indexOf(QLatin1String("..."));
        // No upstream is set in this case, and that is what sends push() down its `push -u origin`
        // path.
        if (dots < 0) {
            state.branch = name;
        } else {
            state.branch = name.left(dots);
            state.upstream = name.mid(dots + 3);
        }
        for (const QString& piece : tracking.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            QString trimmed = piece;
            while (!trimmed.isEmpty() && trimmed.front().isSpace() && trimmed.front() != QLatin1Char('\n'))
                trimmed.remove(0, 1);
            while (!trimmed.isEmpty() && trimmed.back().isSpace() && trimmed.back() != QLatin1Char('\n'))
                trimmed.chop(1);
            const QStringList words = trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // "gone", for an upstream deleted on the remote, is a single word: it is passed over
            // and both counts stay as they were.
            if (words.size() != 2)
                continue;
            bool ok = false;
            const int value = words[1].toInt(&ok);
            if (!ok)
                continue;
            if (words[0] == QLatin1String("ahead"))
                state.ahead = value;
            else if (words[0] == QLatin1String("behind"))
                state.behind = value;
        }
    }
} // namespace

// Each record is two status letters, a space and a path; a rename or copy is followed by a record
// holding only the old path. "R  new.txt" then "old.txt" gives an entry for "new.txt" whose rename
// source is "old.txt".
GitState parse(const QByteArray& output, const QUrl& rootURL)
{
    GitState state;
    state.root = rootURL;
    QStringList records;
    // Records end in NUL, so names with line breaks or quotes arrive whole. The NUL after the last
    // one leaves an empty piece, dropped here.
    for (const QByteArray& piece : output.split('\0')) {
        if (!piece.isEmpty())
            records.append(FileOps::pathText(piece)); // a name that is not UTF-8 keeps its bytes
    }
    for (qsizetype i = 0; i < records.size();) {
        const QString& r = records[i];
        qsizetype next = i + 1;
        if (r.startsWith(QLatin1String("## "))) {
            parseBranch(r.mid(3), state);
            i = next;
            continue;
        }
        // Two letters, a space and one character of path are the least an entry can have; the
        // reads of r[0] and r[1] below rely on it.
        if (r.size() < 4) {
            i = next;
            continue;
        }
        const QChar x = r[0], y = r[1];
        // Paths stay as git spells them: they are given back to git as they are.
        QString path = r.mid(3);
        const bool moved = x == QLatin1Char('R') || x == QLatin1Char('C') || y == QLatin1Char('R') || y == QLatin1Char('C');
        if (moved) {
            // The old path must be stepped over. Read as an entry, "old.txt" would become a file
            // ".txt" with the status letters "o" and "l".
            next = i + 2;
            if (i + 1 < records.size())
                state.renameSources.insert(path, records[i + 1]);
        }
        // An ignored folder is reported as "build/". Keys carry no slash at the end, so a lookup
        // by the folder's path finds it.
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const GitFileStatus status { x, y };
        state.statuses.insert(path, status);
        const QString composed = gitNormalizedPath(path);
        // Leads from the normalized form back to git's own spelling; a path that is the same in
        // both needs no entry.
        if (composed != path)
            state.spellings.insert(composed, path);
        const GitBadge b = status.badge();
        // Ignored entries leave their parent folders unmarked, or a build folder would make
        // everything above it look changed.
        if (b != GitBadge::ignored) {
            QStringList parts = composed.split(QLatin1Char('/'), Qt::SkipEmptyParts);
            if (!parts.isEmpty())
                parts.removeLast();
            QString prefix;
            for (const QString& part : parts) {
                prefix = prefix.isEmpty() ? part : prefix + QLatin1Char('/') + part;
                const auto it = state.dirtyDirs.constFind(prefix);
                // A folder shows the highest badge found below it, so the numeric order of
                // GitBadge is a ranking: reordering its values changes what folders display.
                if (it == state.dirtyDirs.cend() || int(*it) < int(b))
                    state.dirtyDirs.insert(prefix, b);
            }
        }
        i = next;
    }
    return state;
}

std::optional<QUrl> root(const QString& folder, const GitCancel& cancel)
{
    // Both tests come before any process is started; a folder with no ".git" above it costs only a
    // few lstat calls.
    if (!isAvailable() || !mayBeInRepository(folder))
        return std::nullopt;
    try {
        const Output out = run({ QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel") }, folder, 5, true, cancel);
        if (out.status != 0)
            return std::nullopt;
        // Only the line end git adds goes: a folder's name may itself end in blanks, and
        // "repo " is another folder than "repo".
        QByteArray bytes = out.stdoutBytes;
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        if (bytes.isEmpty())
            return std::nullopt;
        return FileOps::localUrl(bytes);
    } catch (const std::exception&) {
        // Time-outs and cancellation end here as well, so a caller can't tell them from "no
        // repository" and has to look at its own flag.
        return std::nullopt;
    }
}

std::optional<GitState> state(const QString& folder, const GitCancel& cancel)
{
    const std::optional<QUrl> top = root(folder, cancel);
    if (!top)
        return std::nullopt;
    // A caller that already knows the top folder can go straight to stateOfRoot() and spare the
    // `rev-parse`.
    return stateOfRoot(*top, cancel);
}

std::optional<GitState> stateOfRoot(const QUrl& rootURL, const GitCancel& cancel)
{
    const std::optional<QUrl> top = rootURL;
    try {
        // The options are spelled out so that the user's own status settings don't decide them.
        // "-z" gives the unquoted, NUL-ended names parse() expects, "all" lists new files one by
        // one instead of their folder, and "matching" names an ignored folder once when a pattern
        // matches the folder itself.
        const Output out
            = run({ QStringLiteral("status"), QStringLiteral("--porcelain=v1"), QStringLiteral("-z"), QStringLiteral("--branch"),
                      QStringLiteral("--untracked-files=all"), QStringLiteral("--ignored=matching") },
                FileOps::localPath(*top), 20, true, cancel);
        if (out.status != 0)
            return std::nullopt;
        GitState s = parse(out.stdoutBytes, *top);
        // A second git run. If it fails the list is empty and the state is still returned.
        s.branches = branches(FileOps::localPath(*top), cancel);
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QStringList branches(const QString& repository, const GitCancel& cancel)
{
    try {
        const Output out
            = run({ QStringLiteral("for-each-ref"), QStringLiteral("--format=%(refname:short)"), QStringLiteral("refs/heads") },
                repository, 20, true, cancel);
        if (out.status != 0)
            return {};
        // Branch names can't contain a line break, so lines are names; a repository without
        // commits yields an empty list.
        return out.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    } catch (const std::exception&) {
        return {};
    }
}

void stage(const QStringList& paths, const QString& directory)
{
    requirePaths(paths);
    runChecked(withPaths({ QStringLiteral("add") }, paths), directory, 60);
}

void unstage(const QStringList& paths, const QString& directory, bool hasCommits)
{
    requirePaths(paths);
    // `restore --staged` copies the entry from HEAD, which does not exist before the first commit.
    // There, unstaging means taking the entry out of the index: "--cached" leaves the file on disk
    // and "-r" lets a folder be given.
    if (hasCommits)
        runChecked(withPaths({ QStringLiteral("restore"), QStringLiteral("--staged") }, paths), directory, 60);
    else
        runChecked(withPaths({ QStringLiteral("rm"), QStringLiteral("--cached"), QStringLiteral("-r") }, paths), directory, 60);
}

// Sets both index and work tree to HEAD, so a listed file that HEAD lacks is deleted from disk. A
// caller who wants to keep such a file has to move it away first, as PaneGit::discard() does.
void restore(const QStringList& paths, const QString& directory)
{
    requirePaths(paths);
    runChecked(withPaths({ QStringLiteral("restore"), QStringLiteral("--source=HEAD"), QStringLiteral("--staged"),
                             QStringLiteral("--worktree") },
                   paths),
        directory, 60);
}

namespace
{
    // Whether git knows who commits in `directory`: a name and an email, in its settings as
    // the repository sees them, or in the variables git reads before them.
    bool hasIdentity(const QString& directory)
    {
        // A variable that is set settles the question without starting git.
        const auto known = [&directory](const QString& key, std::initializer_list<const char*> variables) {
            for (const char* variable : variables) {
                if (!qEnvironmentVariable(variable).trimmed().isEmpty())
                    return true;
            }
            // git exits with 1 when the key is not set. run() returns that instead of throwing, so
            // here it simply means "not known".
            const Output out = run({ QStringLiteral("config"), QStringLiteral("--get"), key }, directory, 20, true);
            return out.status == 0 && !out.text().trimmed().isEmpty();
        };
        return known(QStringLiteral("user.name"), { "GIT_AUTHOR_NAME" })
            && known(QStringLiteral("user.email"), { "GIT_AUTHOR_EMAIL", "EMAIL" });
    }
} // namespace

QString commit(const QString& message, bool stageAll, const QString& directory)
{
    // Asked before anything is staged: a commit git then refuses would leave the files
    // staged for nothing.
    if (!hasIdentity(directory))
        throw GitError(tr(identityAdvice));
    if (stageAll)
        runChecked({ QStringLiteral("add"), QStringLiteral("-A") }, directory, 60);
    // "-m" takes the next argument whole, so a message with several lines or a leading "-" stays a
    // message.
    const Output out = runChecked({ QStringLiteral("commit"), QStringLiteral("-m"), message }, directory, 60);
    // The first line with text is git's summary, such as "[main 1a2b3c4] Correct a typo".
    for (const QString& line : out.text().split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            return line;
    }
    return tr("Commit creato");
}

// Uses plain `push` when the branch has an upstream. Otherwise it pushes to "origin" with "-u",
// which records the upstream, so the next state takes the short way.
void push(const GitState& s)
{
    const QString dir = FileOps::localPath(s.root);
    if (s.isDetached)
        throw GitError(tr("HEAD è scollegato: passa a un ramo prima di fare «Push»."));
    if (s.upstream) {
        runChecked({ QStringLiteral("push") }, dir, 120);
        return;
    }
    // run() and not runChecked(): if the list can't be read it is empty, and the message about the
    // missing remote follows.
    const Output remotes = run({ QStringLiteral("remote") }, dir, 20, true);
    // Whole lines are compared, so a remote called "origin2" does not count as "origin".
    if (!remotes.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts).contains(QStringLiteral("origin")))
        throw GitError(tr("Il ramo non ha un remoto: aggiungine uno (git remote add origin …)."));
    // The branch exists already (it is the one checked out): after "--end-of-options" even
    // a name that begins with "-" is only a name.
    runChecked(
        { QStringLiteral("push"), QStringLiteral("-u"), QStringLiteral("origin"), QStringLiteral("--end-of-options"), s.branch },
        dir, 120);
}

// With "--ff-only" git either moves the branch forward or refuses, and never starts a merge that
// would need an editor or leave conflicts. The refusal is one of the texts friendly() knows.
void pull(const QString& directory)
{
    runChecked({ QStringLiteral("pull"), QStringLiteral("--ff-only") }, directory, 120);
}

// "--prune" drops the local records of branches deleted on the remote; the user's own branches
// stay.
void fetch(const QString& directory)
{
    runChecked({ QStringLiteral("fetch"), QStringLiteral("--prune") }, directory, 120);
}

void switchBranch(const QString& branch, const QString& directory)
{
    // A listed branch, never a name typed as new: after "--end-of-options" one that
    // begins with "-" is switched to, never read as an option.
    runChecked({ QStringLiteral("switch"), QStringLiteral("--end-of-options"), branch }, directory, 60);
}

QByteArray headContent(const QString& relativePath, const QString& directory)
{
    // After "HEAD:" the path counts from the top of the repository, whatever folder git runs in.
    const Output out = run({ QStringLiteral("show"), QStringLiteral("HEAD:") + relativePath }, directory, 20, true);
    if (out.status != 0)
        throw GitError(tr("Il file non esiste nell'ultimo commit."));
    return out.stdoutBytes;
}

QString diffCacheRoot()
{
    return AppPaths::cacheDir() + QStringLiteral("/git-diff");
}

QString makeDiffFolder()
{
    // Never deleted, because destroying it would give up the locks while compare windows may still
    // show the copies. Its creation is thread-safe, as for any static local.
    static CacheLocks* locks = new CacheLocks(CacheEntries::lockFile(diffCacheRoot())); // for the whole run
    // The name has to be a UUID, since purgeDiffCache() passes over entries named otherwise.
    const QString entry = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Held from before it exists: a compare window may show it at any time of this run.
    locks->tryLock(entry, CacheLocks::Mode::shared);
    const QString folder = diffCacheRoot() + QLatin1Char('/') + entry;
    // mkpath accepts a root that already exists. Mode 0700 keeps the copies of committed files
    // readable by this user only.
    if (!QDir().mkpath(diffCacheRoot()) || FileOps::makeDirectory(folder, 0700) != 0)
        throw AppError(tr("Impossibile creare la cartella «%1».").arg(folder));
    return folder;
}

void purgeDiffCache()
{
    CacheEntries::purge(diffCacheRoot(), [](const QString& name) { return !QUuid::fromString(name).isNull(); });
}

} // namespace GitTool
