#include "GitRepo.h"
#include "SshdServer.h"
#include "TestEnvironment.h"
#include "core/git/GitTool.h"

#include <QCoreApplication>
#include <QtConcurrent>

#include <csignal>

// The git runner and the repository commands, against the system's git and scripts that
// stand in for a git that hangs or misbehaves.
class GitToolTest : public QObject
{
    Q_OBJECT

    QString m_bin;

    // Returns a fixed text when nothing was thrown, so a missing error shows up as a failed
    // comparison. Exceptions that are not an AppError pass through.
    template <typename F> static QString errorOf(F&& f)
    {
        try {
            f();
        } catch (const AppError& e) {
            return e.message();
        }
        return QStringLiteral("(no error)");
    }

private slots:
    void initTestCase() { m_bin = TestEnvironment::makeTempDir(QStringLiteral("bin")); }
    void cleanup() { GitTool::setExecutableForTesting(QStringLiteral("/usr/bin/git")); }

    void fixedFormOfEveryCall()
    {
        // The stand-in prints its arguments and the variables that decide which repository
        // git would use and how it reads names.
        GitTool::setExecutableForTesting(writeScript(m_bin, QStringLiteral("args"),
            "for a in \"$@\"; do printf '%s|' \"$a\"; done\n"
            "printf '\\n%s/%s/%s/%s' \"$GIT_LITERAL_PATHSPECS\" \"${GIT_DIR-unset}\" \"$GIT_TERMINAL_PROMPT\" \"$LC_ALL\"\n"));
        // Set on purpose in the test's own environment: the "unset" in the expected output shows
        // that it does not reach git, which would otherwise work on that other repository.
        qputenv("GIT_DIR", "/elsewhere/.git");
        const QString dir = TestEnvironment::makeTempDir();
        // The 5 is the time limit in seconds. The last argument marks a read-only call, and that
        // is what adds --no-optional-locks.
        const QString readOnly = GitTool::run({ QStringLiteral("status") }, dir, 5, true).text();
        const QString changing
            = GitTool::runChecked({ QStringLiteral("add"), QStringLiteral("--"), QStringLiteral("-n") }, dir, 5).text();
        // Removed before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the variable set for later tests.
        qunsetenv("GIT_DIR");
        QCOMPARE(
            readOnly, QStringLiteral("--no-optional-locks|-c|core.fsmonitor=false|-c|core.quotepath=false|status|\n1/unset/0/C"));
        // A changing call has the same settings but may take locks. The -c options come before the
        // subcommand, where git accepts them, and the caller's "--" and "-n" arrive in order and
        // untouched.
        QCOMPARE(changing, QStringLiteral("-c|core.fsmonitor=false|-c|core.quotepath=false|add|--|-n|\n1/unset/0/C"));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("message");
        // With no output to show, the message falls back on the exit code.
        QTest::newRow("empty output") << QByteArray("exit 1\n") << QStringLiteral("git ha restituito l'errore 1.");
        // git writes this refusal to standard output, so the rules must look there as well as at
        // standard error.
        QTest::newRow("nothing to commit on stdout")
            << QByteArray("echo 'nothing to commit, working tree clean'; exit 1\n")
            << QStringLiteral("Non c'è niente da salvare: prepara prima dei file con «Aggiungi».");
        // The mixed-case "Permission Denied" must still match. git's own text follows the advice
        // after a blank line, without its final line break.
        QTest::newRow("credentials, any case")
            << QByteArray("echo 'git@h: Permission Denied (publickey).' >&2; exit 128\n")
            << QStringLiteral("Git non ha le credenziali per questo remoto. Fai una volta «git push» o «git pull» dal Terminale "
                              "per salvarle, poi riprova.\n\ngit@h: Permission Denied (publickey).");
        // The text fits two rules, a rejected push and missing credentials; the credentials rule
        // is tried first and decides the message.
        QTest::newRow("earlier rule wins")
            << QByteArray("echo 'rejected (non-fast-forward); terminal prompts disabled' >&2; exit 1\n")
            << QStringLiteral("Git non ha le credenziali per questo remoto. Fai una volta «git push» o «git pull» dal Terminale "
                              "per salvarle, poi riprova.\n\nrejected (non-fast-forward); terminal prompts disabled");
        // No rule knows this text, so it becomes the whole message and the exit code is not
        // mentioned.
        QTest::newRow("unknown text as it stands")
            << QByteArray("echo 'fatal: strange' >&2; exit 2\n") << QStringLiteral("fatal: strange");
        // ssh also prints "Host key verification failed." for a server it has never seen. The
        // warning about the changed key has to win, or the user would be told to accept the key.
        QTest::newRow("changed host key")
            << QByteArray("echo '@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @' >&2; "
                          "echo 'Host key verification failed.' >&2; exit 128\n")
            << QStringLiteral("La chiave host del server non è più quella che conosci (in ~/.ssh/known_hosts): potrebbe essere "
                              "un server diverso o un intruso. Se il cambio è voluto, togli la vecchia chiave con "
                              "«ssh-keygen -R» e il nome del server dal Terminale, poi riprova.\n\n"
                              "@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @\nHost key verification failed.");
        // A git that dies of a signal is said to have crashed, never "error 128" or the signal.
        QTest::newRow("ended by a signal") << QByteArray("kill -SEGV $$\n")
                                           << QStringLiteral("git si è interrotto in modo anomalo.");
        // What was printed before the signal is kept under the crash message, and the "à" shows
        // that it is read as UTF-8.
        QTest::newRow("ended by a signal, after some words")
            << QByteArray("echo 'remote: a metà' >&2; kill -SEGV $$\n")
            << QStringLiteral("git si è interrotto in modo anomalo.\n\nremote: a metà");
    }
    void failures()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, message);
        GitTool::setExecutableForTesting(writeScript(m_bin, QStringLiteral("fail"), script));
        const QString dir = TestEnvironment::makeTempDir();
        QCOMPARE(errorOf([&] { GitTool::runChecked({ QStringLiteral("x") }, dir, 5); }), message);
    }

    void timeLimitEndsGit()
    {
        // With exec the shell becomes the sleep, so the process that GitTool started is the one to
        // end and no child stays behind.
        GitTool::setExecutableForTesting(writeScript(m_bin, QStringLiteral("hang"), "exec sleep 600\n"));
        const QString dir = TestEnvironment::makeTempDir();
        // The limit of 1.5 seconds is cut to whole seconds in the text, and 1 takes the singular
        // "secondo".
        QCOMPARE(errorOf([&] { GitTool::run({ QStringLiteral("status") }, dir, 1.5, true); }),
            QStringLiteral("Git non ha risposto entro 1 secondo."));
    }

    void cancelEndsGit()
    {
        const QString dir = TestEnvironment::makeTempDir();
        // The script makes this file in its working directory, which is the folder passed to
        // run().
        const QString started = dir + QStringLiteral("/started");
        GitTool::setExecutableForTesting(writeScript(m_bin, QStringLiteral("slow"), "touch \"$PWD/started\"; exec sleep 600\n"));
        // Written by the test's thread and read by the worker's, so it has to be atomic.
        std::atomic_bool cancel = false;
        QFuture<QString> result = QtConcurrent::run([&] {
            try {
                // The function passed last is asked while git runs. The limit of 120 seconds is
                // far off, so an end by timeout cannot be mistaken for the cancel. Exceptions
                // become strings inside the task, so the result can be compared like a value.
                GitTool::run({ QStringLiteral("fetch") }, dir, 120, false, [&cancel] { return cancel.load(); });
            } catch (const CancelledError&) {
                return QStringLiteral("cancelled");
            } catch (const AppError& e) {
                return e.message();
            }
            return QStringLiteral("finished");
        });
        // Cancelling waits for the script's sign of life; otherwise the flag could be up before
        // git had started, and the test would not show that a running one is ended.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 20000);
        cancel = true;
        result.waitForFinished();
        QCOMPARE(result.result(), QStringLiteral("cancelled"));
    }

    void exitedGitIsNotWaitedForItsPipes()
    {
        // A hook's background job keeps git's output open long after git has exited.
        GitTool::setExecutableForTesting(
            writeScript(m_bin, QStringLiteral("detach"), "sleep 60 &\necho $! >\"$PWD/job\"\necho pushed\nexit 0\n"));
        const QString dir = TestEnvironment::makeTempDir();
        // The limit of 10 seconds is shorter than the job's 60, so a run that waited for the
        // output to close would time out instead of returning.
        const GitTool::Output out = GitTool::runChecked({ QStringLiteral("push") }, dir, 10);
        // The job is the hook's, not git's: the test ends it, as nothing of ours may outlive it.
        QFile job(dir + QStringLiteral("/job"));
        // The job is found and ended before the output is compared, since a failing comparison
        // would return and leave it running.
        QVERIFY(job.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(job.readAll().trimmed().toInt());
        // toInt() gives 0 for unreadable text, and kill() with 0 would signal the test's whole
        // process group.
        QVERIFY(pid > 0);
        ::kill(pid, SIGKILL);
        QCOMPARE(out.status, 0);
        QCOMPARE(out.text(), QStringLiteral("pushed\n"));
    }

    void queriesOfARealRepository()
    {
        GitRepo repo;
        // A folder outside any repository gives no value rather than an error.
        QVERIFY(!GitTool::state(TestEnvironment::makeTempDir()).has_value());
        std::optional<GitState> fresh = GitTool::state(repo.dir);
        QVERIFY(fresh);
        // Before the first commit the state exists, but "main" has no commit to point to, so the
        // branch list is empty.
        QVERIFY(!fresh->hasCommits);
        QVERIFY(fresh->branches.isEmpty());
        repo.write(QStringLiteral("a.txt"), "a\n");
        repo.write(QStringLiteral("sub/b.txt"), "b\n");
        repo.write(QStringLiteral(".gitignore"), "build/\n");
        repo.commitAll();
        // The changes come after the commit, so each file has its own state: sub/b.txt modified,
        // build/x.o ignored, the new file untracked and a.txt unchanged.
        repo.write(QStringLiteral("sub/b.txt"), "changed\n");
        repo.write(QStringLiteral("build/x.o"), "o");
        repo.write(QStringLiteral("nuovo è.txt"), "n");
        // Made only now because a branch needs a commit to start from.
        repo.git({ QStringLiteral("branch"), QStringLiteral("feature") });
        // Asked from a subfolder on purpose: the root must still be the top folder, and the
        // entries must stay relative to it ("sub/b.txt", not "b.txt").
        const std::optional<GitState> s = GitTool::state(repo.dir + QStringLiteral("/sub"));
        QVERIFY(s);
        // git reports the real path, so the expected one is resolved too, in case the temporary
        // folder is reached through a link.
        QCOMPARE(s->root.toLocalFile(), QFileInfo(repo.dir).canonicalFilePath());
        QCOMPARE(s->branch, QStringLiteral("main"));
        QCOMPARE(s->branches, QStringList({ QStringLiteral("feature"), QStringLiteral("main") }));
        QCOMPARE(int(s->statuses.value(QStringLiteral("sub/b.txt")).badge()), int(GitBadge::modified));
        QCOMPARE(int(s->statuses.value(QStringLiteral("nuovo è.txt")).badge()), int(GitBadge::untracked));
        QCOMPARE(int(*s->badge(QStringLiteral("build/x.o"), false)), int(GitBadge::ignored));
        QCOMPARE(GitTool::headContent(QStringLiteral("a.txt"), repo.dir), QByteArray("a\n"));
        // The file is on disk but was never committed, so the answer must come from the last
        // commit and not from the folder.
        QCOMPARE(errorOf([&] { GitTool::headContent(QStringLiteral("nuovo è.txt"), repo.dir); }),
            QStringLiteral("Il file non esiste nell'ultimo commit."));
    }

    void commitsAndBranches()
    {
        GitRepo repo;
        repo.write(QStringLiteral("a.txt"), "a");
        repo.commitAll();
        repo.write(QStringLiteral("a.txt"), "b");
        // a.txt is changed but not staged, and false means that commit() does not stage it, so git
        // finds nothing to commit.
        QCOMPARE(errorOf([&] { GitTool::commit(QStringLiteral("x"), false, repo.dir); }),
            QStringLiteral("Non c'è niente da salvare: prepara prima dei file con «Aggiungi»."));
        // Quotes, a blank line and a shell substitution must come back from the log unchanged,
        // which shows that no shell reads the message. The trimmed() drops only the line breaks
        // that log adds at the end.
        const QString message = QStringLiteral("Titolo \"citato\"\n\n$(rm -rf /) e 'altro'");
        QVERIFY(GitTool::commit(message, true, repo.dir).contains(QStringLiteral("Titolo")));
        QCOMPARE(
            QString::fromUtf8(repo.git({ QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%B") })).trimmed(),
            message);
        // A branch name is never read as an option: no branch has this name, so nothing
        // switches (and no orphan branch is made).
        QVERIFY(errorOf([&] {
            GitTool::switchBranch(QStringLiteral("--orphan=x"), repo.dir);
        }).contains(QStringLiteral("--orphan=x")));
        QCOMPARE(GitTool::state(repo.dir)->branch, QStringLiteral("main"));
        // An orphan branch would have no commits, so this, with the branch name above, shows that
        // the option-like name had no effect.
        QVERIFY(GitTool::state(repo.dir)->hasCommits);
        repo.git({ QStringLiteral("branch"), QStringLiteral("altro") });
        GitTool::switchBranch(QStringLiteral("altro"), repo.dir);
        QCOMPARE(GitTool::state(repo.dir)->branch, QStringLiteral("altro"));
        // A listed branch whose name begins with "-" is switched to like any other.
        repo.git({ QStringLiteral("update-ref"), QStringLiteral("refs/heads/-x"), QStringLiteral("HEAD") });
        // The branch was made with update-ref because "git branch" refuses a name that begins with
        // "-".
        QVERIFY(GitTool::state(repo.dir)->branches.contains(QStringLiteral("-x")));
        GitTool::switchBranch(QStringLiteral("-x"), repo.dir);
        QCOMPARE(GitTool::state(repo.dir)->branch, QStringLiteral("-x"));
        // Nothing runs with an empty list of paths: it would act on everything.
        QCOMPARE(errorOf([&] { GitTool::stage({}, repo.dir); }), QStringLiteral("Nessun file del repository è selezionato."));
        QCOMPARE(errorOf([&] { GitTool::restore({}, repo.dir); }), QStringLiteral("Nessun file del repository è selezionato."));
    }

    // A new user's git knows no name and no email: "Commit" says what to set, in Italian,
    // before anything is staged; git's own refusal reads the same.
    void commitWithoutIdentitySaysWhatToSet()
    {
        // The same text is expected twice: from GitTool's own check before the commit and from the
        // translation of git's refusal.
        const QString advice = QStringLiteral(
            "Git non sa chi firma il commit: imposta il tuo nome e il tuo indirizzo email dal Terminale, con "
            "«git config --global user.name \"Nome Cognome\"» e «git config --global user.email \"nome@esempio.it\"», poi "
            "riprova.");
        // Only the test's empty home is read: no settings of the system, no variables.
        const QList<QByteArray> variables { "GIT_CONFIG_NOSYSTEM", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "EMAIL" };
        // The optional keeps "not set" apart from "set but empty", so each variable goes back
        // exactly as it was.
        QHash<QByteArray, std::optional<QByteArray>> saved;
        for (const QByteArray& variable : variables) {
            saved.insert(variable, qEnvironmentVariableIsSet(variable) ? std::optional(qgetenv(variable)) : std::nullopt);
            qunsetenv(variable);
        }
        // Comes after the loop, which has just saved and cleared this same variable.
        qputenv("GIT_CONFIG_NOSYSTEM", "1");
        // A guard is used because a failing check returns early; the variables are put back on
        // every way out.
        const auto restore = qScopeGuard([&saved] {
            for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
                if (*it)
                    qputenv(it.key(), **it);
                else
                    qunsetenv(it.key());
            }
        });
        // The test means something only if the home really has no git settings, so this is checked
        // first.
        QVERIFY(!QFile::exists(QDir::homePath() + QStringLiteral("/.gitconfig")));
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("anonimo"));
        // GitRepo is not used here, as its constructor would set the very identity that has to be
        // missing.
        QProcess init;
        init.start(QStringLiteral("/usr/bin/git"), { QStringLiteral("init"), QStringLiteral("-q"), dir });
        QVERIFY(init.waitForFinished(60000) && init.exitCode() == 0);
        TestEnvironment::writeFile(dir + QStringLiteral("/a.txt"), "a");

        QCOMPARE(errorOf([&] { GitTool::commit(QStringLiteral("primo"), true, dir); }), advice);
        // commit() was asked to stage everything, yet the file is still untracked: the identity is
        // checked before the staging, so a refusal changes nothing.
        QCOMPARE(GitTool::state(dir)->statuses.value(QStringLiteral("a.txt")).index, QLatin1Char('?')); // not staged
        // git's reply when asked all the same (never guessing an address, whatever the host).
        QCOMPARE(errorOf([&] {
            // useConfigOnly stops git from making up an address out of the user and host names,
            // and --allow-empty rules out a refusal for lack of changes.
            GitTool::runChecked({ QStringLiteral("-c"), QStringLiteral("user.useConfigOnly=true"), QStringLiteral("commit"),
                                    QStringLiteral("--allow-empty"), QStringLiteral("-m"), QStringLiteral("primo") },
                dir, 60);
        }),
            advice);

        // Set in the repository, the identity is found, and the commit is made.
        GitRepo repo = GitRepo::in(dir);
        // GitRepo::in() runs init again, which leaves an existing repository and its files as they
        // are, and adds the identity. The untracked a.txt is then staged by the true.
        QVERIFY(GitTool::commit(QStringLiteral("primo"), true, dir).contains(QStringLiteral("primo")));
    }

    void pushAndPull()
    {
        GitRepo remote(QStringLiteral("bare"));
        // The remote is an ordinary repository with "main" checked out, and git by default refuses
        // a push to the branch checked out on the other side.
        remote.git({ QStringLiteral("config"), QStringLiteral("receive.denyCurrentBranch"), QStringLiteral("ignore") });
        GitRepo repo;
        repo.write(QStringLiteral("a.txt"), "a");
        repo.commitAll();
        // A remote exists but is not called "origin"; push() still refuses, so having some other
        // remote is not enough.
        repo.git({ QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("altrove"), remote.dir });
        QCOMPARE(errorOf([&] { GitTool::push(*GitTool::state(repo.dir)); }),
            QStringLiteral("Il ramo non ha un remoto: aggiungine uno (git remote add origin …)."));
        repo.git({ QStringLiteral("remote"), QStringLiteral("rename"), QStringLiteral("altrove"), QStringLiteral("origin") });
        // The first push also sets the upstream, which the pull further down relies on.
        GitTool::push(*GitTool::state(repo.dir));
        std::optional<GitState> s = GitTool::state(repo.dir);
        QCOMPARE(s->upstream.value_or(QString()), QStringLiteral("origin/main"));
        GitTool::fetch(repo.dir);
        GitTool::pull(repo.dir);
        // A branch named "-x" is pushed and tracked under its own name.
        repo.git({ QStringLiteral("update-ref"), QStringLiteral("refs/heads/-x"), QStringLiteral("HEAD") });
        GitTool::switchBranch(QStringLiteral("-x"), repo.dir);
        GitTool::push(*GitTool::state(repo.dir));
        QCOMPARE(GitTool::state(repo.dir)->upstream.value_or(QString()), QStringLiteral("origin/-x"));
        // Looks in the remote itself: the upstream read above is only this repository's own record
        // of it.
        QVERIFY(remote.git({ QStringLiteral("branch"), QStringLiteral("--list") }).contains("-x"));
        // A detached HEAD has no branch to push.
        repo.git({ QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach") });
        // The state has to be read again, since push() goes by the one it is given and the older
        // one still names a branch.
        s = GitTool::state(repo.dir);
        QVERIFY(s->isDetached);
        QVERIFY(errorOf([&] { GitTool::push(*s); }).startsWith(QStringLiteral("HEAD è scollegato")));
    }

    // A push to a server OpenSSH has never seen (nothing in known_hosts): with no terminal
    // to ask on, ssh refuses it, and the message says in Italian how to trust the server,
    // then git's own words.
    void pushToAServerNotYetTrusted()
    {
        SshdServer server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        const QString ssh = TestEnvironment::makeTempDir(QStringLiteral("ssh"));
        // The file exists but is empty, so no earlier visit to this server can count as trust.
        TestEnvironment::writeFile(ssh + QStringLiteral("/known_hosts"), QByteArray());
        // qgetenv() gives a null array for an unset variable and an empty one for an empty value;
        // the isNull() check below relies on that difference.
        const QByteArray before = qgetenv("GIT_SSH_COMMAND");
        // The test's own known hosts, empty, in place of the account's.
        qputenv("GIT_SSH_COMMAND",
            QByteArray("ssh -o UserKnownHostsFile=") + QFile::encodeName(ssh) + "/known_hosts -o GlobalKnownHostsFile=/dev/null");
        GitRepo repo;
        repo.write(QStringLiteral("a.txt"), "a");
        repo.commitAll();
        // ssh checks the host key before it runs anything on the server, so the repository named
        // in the address is never reached.
        repo.git({ QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"),
            QStringLiteral("ssh://%1@%2:%3/progetto.git").arg(server.user().name, server.host()).arg(server.port()) });
        // Both commands run before the variable is put back, and the texts are checked only
        // afterwards, so a failed check cannot leave the setting behind.
        const QString message = errorOf([&] { GitTool::push(*GitTool::state(repo.dir)); });
        const QString pulled = errorOf([&] { GitTool::fetch(repo.dir); });
        if (before.isNull())
            qunsetenv("GIT_SSH_COMMAND");
        else
            qputenv("GIT_SSH_COMMAND", before);
        // Push and fetch must explain the refusal in the same way.
        for (const QString& text : { message, pulled }) {
            QVERIFY2(text.startsWith(QStringLiteral("La chiave host del server non è ancora tra quelle di cui ti fidi (in "
                                                    "~/.ssh/known_hosts). Collegati una volta al server con «ssh» dal "
                                                    "Terminale, controlla che l'impronta mostrata sia quella del server e "
                                                    "accettala, poi riprova.\n\n")),
                qPrintable(text));
            // The original words of ssh must still follow the advice, so the cause is not hidden.
            QVERIFY2(text.contains(QLatin1String("Host key verification failed.")), qPrintable(text));
        }
    }

    // A repository whose folder name ends (or begins) with blanks, beside its sibling
    // without them: each is found as itself.
    void rootKeepsItsBlanks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("trailing blank") << QStringLiteral("repo ");
        QTest::newRow("two trailing blanks") << QStringLiteral("repo  ");
        QTest::newRow("leading blank") << QStringLiteral(" repo");
        QTest::newRow("trailing tab") << QStringLiteral("repo\t");
        // The hardest case: taking every line break off the end of a printed path, and not just
        // the one that closes the line, would turn this name into the sibling's.
        QTest::newRow("trailing line break") << QStringLiteral("repo\n");
    }
    void rootKeepsItsBlanks()
    {
        QFETCH(QString, name);
        // Resolved once here, so repo.dir can be compared directly with the real path that git
        // reports.
        const QString parent = QFileInfo(TestEnvironment::makeTempDir(QStringLiteral("siblings"))).canonicalFilePath();
        // The sibling makes a trimmed name dangerous instead of merely wrong: "repo " without its
        // blank is another real repository, which would be used without an error.
        GitRepo sibling = GitRepo::in(parent + QStringLiteral("/repo"));
        GitRepo repo = GitRepo::in(parent + QLatin1Char('/') + name);
        repo.write(QStringLiteral("sub/a.txt"), "a");
        // Starting one folder down makes the top come from git's answer, not from the path passed
        // in.
        const std::optional<QUrl> top = GitTool::root(repo.path(QStringLiteral("sub")));
        QVERIFY(top);
        QCOMPARE(top->toLocalFile(), repo.dir);
        const std::optional<GitState> s = GitTool::state(repo.path(QStringLiteral("sub")));
        QVERIFY(s);
        QCOMPARE(s->root.toLocalFile(), repo.dir);
        QVERIFY(s->statuses.contains(QStringLiteral("sub/a.txt")));
        QCOMPARE(*s->relativePath(repo.url(QStringLiteral("sub/a.txt"))), QStringLiteral("sub/a.txt"));
        // The same relative file under the sibling is outside this root, though the two folder
        // names may differ by just one blank.
        QVERIFY(!s->relativePath(sibling.url(QStringLiteral("sub/a.txt"))));
        // The reverse holds too: the plain name does not lead to the repository with blanks.
        QCOMPARE(GitTool::root(sibling.dir)->toLocalFile(), sibling.dir);
    }

    // A folder with no ".git" in it or above it is answered without starting git; one in
    // a repository, also through a link to it, is still asked of git.
    void folderOutsideRepositoriesStartsNoGit()
    {
        const QString log = m_bin + QStringLiteral("/started.log");
        GitTool::setExecutableForTesting(
            writeScript(m_bin, QStringLiteral("counting"), "echo started >> '" + log.toUtf8() + "'\nexec /usr/bin/git \"$@\"\n"));
        const QString outside = TestEnvironment::makeTempDir(QStringLiteral("plain"));
        QVERIFY(!GitTool::root(outside).has_value());
        QVERIFY(!GitTool::state(outside).has_value());
        // Checked before any question about a repository, because those do start git and write the
        // log.
        QVERIFY(!QFile::exists(log));

        // GitRepo runs the system's git by its full path, so building this repository leaves no
        // trace in the log.
        GitRepo repo;
        repo.write(QStringLiteral("sub/deeper/a.txt"), "a");
        // The link lies in the plain folder, so walking up its path as written meets no ".git";
        // the search has to follow the link to find the repository.
        const QString link = outside + QStringLiteral("/via-link");
        QVERIFY(QFile::link(repo.path(QStringLiteral("sub")), link));
        const QString top = QFileInfo(repo.dir).canonicalFilePath();
        for (const QString& folder : { repo.path(QStringLiteral("sub/deeper")), link + QStringLiteral("/deeper") }) {
            const std::optional<QUrl> root = GitTool::root(folder);
            QVERIFY2(root, qPrintable(folder));
            QCOMPARE(root->toLocalFile(), top);
        }
        QVERIFY(QFile::exists(log));
    }

    void missingGitAnswersNone()
    {
        // No test here writes a script called "absent", so starting it must fail.
        GitTool::setExecutableForTesting(m_bin + QStringLiteral("/absent"));
        QVERIFY(!GitTool::isAvailable());
        // A git that cannot be started must not make the query throw; the folder is simply shown
        // as having no repository.
        QVERIFY(!GitTool::state(TestEnvironment::makeTempDir()).has_value());
    }
};

BRIVEL_TEST_MAIN(GitToolTest)
#include "tst_gittool.moc"
