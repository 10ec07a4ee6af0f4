/*
 * Gives the clients of every protocol the same way to tell whether a name is taken and what became
 * of a change whose answer was lost. Both rest on one rule: RemoteNotFound alone means absent, and
 * any other failure means unknown. The confirm methods look at the server again through the
 * virtual info() and list(), then return or throw a RemoteError that joins the lost message to
 * what was found. The test hooks are shared by all clients, behind one lock.
 */
#include "core/remote/RemoteClient.h"

#include "core/base/FileNaming.h"
#include "core/remote/RemotePaths.h"

#include <QCoreApplication>

#include <algorithm>
#include <mutex>

namespace
{
std::mutex g_hookLock;
RemoteClient::ReplaceHook g_replaceHook;
RemoteClient::SendHook g_sendHook;

QString tr(const char* text)
{
    return QCoreApplication::translate("RemoteClient", text);
}
} // namespace

RemoteClient::Version RemoteClient::version(const QString& path)
{
    return Version { info(path, true), QString() };
}

bool RemoteClient::exists(const QString& path)
{
    try {
        info(path, false);
        return true;
    } catch (const RemoteNotFound&) {
        return false;
    }
}

bool RemoteClient::isDirectory(const QString& path)
{
    try {
        return info(path, true).isDirectory;
    } catch (const RemoteNotFound&) {
        return false;
    }
}

QString RemoteClient::freePath(const QString& path)
{
    const QString folder = RemotePaths::parent(path);
    // FileNaming::unique tries candidate names through this callback, so each try asks the server.
    // Nothing reserves the result: another writer can still take the name before the caller uses
    // it.
    return RemotePaths::join(folder, FileNaming::unique(RemotePaths::lastComponent(path), [this, &folder](const QString& name) {
        return exists(RemotePaths::join(folder, name));
    }));
}

bool RemoteClient::takenByAnother(const QString& from, const QString& to)
{
    // Renaming "/a/Foo.txt" to "/a/foo.txt" goes past this test to the listing, which is searched
    // for exactly "foo.txt". If it holds only "Foo.txt" the name is free, whereas exists() on a
    // server that ignores case would have found the item being renamed.
    if (from.compare(to, Qt::CaseInsensitive) != 0)
        return exists(to);
    const QString name = RemotePaths::lastComponent(to);
    const QList<RemoteEntry> entries = list(RemotePaths::parent(to));
    return std::any_of(entries.cbegin(), entries.cend(), [&name](const RemoteEntry& entry) { return entry.name == name; });
}

QString RemoteClient::nameTakenText()
{
    return tr("Esiste già un elemento con questo nome.");
}

void RemoteClient::setReplaceHook(ReplaceHook hook)
{
    std::lock_guard lock(g_hookLock);
    g_replaceHook = std::move(hook);
}

void RemoteClient::reached(ReplaceStep step)
{
    // The hook is copied under the lock and called after its release. The mutex is not recursive,
    // so a hook that calls setReplaceHook() would otherwise block itself, and a slow hook would
    // hold up the other clients.
    ReplaceHook hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_replaceHook;
    }
    if (hook)
        hook(step, *this);
}

void RemoteClient::setSendHook(SendHook hook)
{
    std::lock_guard lock(g_hookLock);
    g_sendHook = std::move(hook);
}

void RemoteClient::sending(const QString& request)
{
    // Copied out of the lock for the same reason as in reached().
    SendHook hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_sendHook;
    }
    if (hook)
        hook(request);
}

QString RemoteClient::afterLostText(const AppError& lost, const QString& what)
{
    return lost.message() + QLatin1Char(' ') + what;
}

namespace
{
QString shown(const QString& path)
{
    return FileOps::displayPath(RemotePaths::lastComponent(path));
}

// Whether an item stands at `path` under that very name: a server that ignores case
// answers for another spelling of it too, so a name that differs from its sibling's only
// in case is looked for in the listing.
bool standsAt(RemoteClient& client, const QString& path, const QString& sibling)
{
    // Equal paths need no listing, as there is no second spelling to confuse them with.
    if (path.compare(sibling, Qt::CaseInsensitive) != 0 || path == sibling)
        return client.exists(path);
    const QString name = RemotePaths::lastComponent(path);
    const QList<RemoteEntry> entries = client.list(RemotePaths::parent(path));
    return std::any_of(entries.cbegin(), entries.cend(), [&name](const RemoteEntry& entry) { return entry.name == name; });
}

QString unknownText(const QString& name)
{
    return tr("Non è stato possibile controllare sul server che cosa ne è stato di «%1».").arg(name);
}
} // namespace

void RemoteClient::confirmRename(const QString& from, const QString& to, const AppError& lost)
{
    bool source = false;
    bool target = false;
    try {
        // Each path is checked with the other as its sibling, so a rename that changes only the
        // case is judged by exact names: after "Foo" became "foo", the source is absent and the
        // target present.
        source = standsAt(*this, from, to);
        target = standsAt(*this, to, from);
    } catch (const CancelledError&) {
        // A cancellation must leave unchanged. The handler below would turn it into a RemoteError,
        // and the user would read a failure for something they stopped.
        throw;
    } catch (...) {
        throw RemoteError(afterLostText(lost, unknownText(shown(from))));
    }
    if (!source && target)
        return; // carried out before the answer was lost
    // This also covers both names being present: as long as the source stands, the rename did not
    // happen, whatever holds the target name.
    if (source)
        throw RemoteError(afterLostText(lost, tr("«%1» non è stato rinominato.").arg(shown(from))));
    throw RemoteError(afterLostText(lost, tr("Ora sul server non c'è né «%1» né «%2».").arg(shown(from), shown(to))));
}

void RemoteClient::confirmRemove(const QString& path, const AppError& lost)
{
    // An item that is already gone counts as removed, whoever removed it.
    bool present = true;
    try {
        present = exists(path);
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        throw RemoteError(afterLostText(lost, unknownText(shown(path))));
    }
    if (present)
        throw RemoteError(afterLostText(lost, tr("«%1» è ancora sul server.").arg(shown(path))));
}

void RemoteClient::confirmFolder(const QString& path, const AppError& lost)
{
    // Three outcomes: true for a folder, false for something else under that name, empty when the
    // path is not there. The empty RemoteNotFound handler leaves the value unset and must stay
    // ahead of the general one, which reports an unknown state.
    std::optional<bool> folder;
    try {
        folder = info(path, false).isDirectory;
    } catch (const RemoteNotFound&) {
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        throw RemoteError(afterLostText(lost, unknownText(shown(path))));
    }
    if (folder && *folder)
        return;
    if (folder)
        throw RemoteError(afterLostText(lost, tr("Al posto della cartella «%1» sul server c'è un file.").arg(shown(path))));
    throw RemoteError(afterLostText(lost, tr("La cartella «%1» non è stata creata.").arg(shown(path))));
}

bool RemoteClient::confirmPlaced(const QString& temp, const QString& target, qint64 size, bool replacing, const AppError& lost)
{
    // Both start as unknown. The target is looked at only once `temp` is known to be gone, because
    // while `temp` stands a target of the same size could simply be the old file. If the first
    // look fails, both stay empty and the text says the check was not possible.
    std::optional<bool> stays;
    std::optional<bool> placed;
    try {
        stays = exists(temp);
        if (!*stays)
            placed = holdsFile(target, size);
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
    }
    // An empty optional is not equal to true, so an unknown state passes both tests and ends in
    // one of the throws below.
    if (stays == true)
        return false;
    if (placed == true)
        return true;
    const QString name = shown(target);
    if (!placed)
        throw RemoteError(afterLostText(
            lost, tr("Non è stato possibile controllare sul server se «%1» abbia preso il nuovo contenuto.").arg(name)));
    throw RemoteError(afterLostText(lost,
        replacing
            ? tr("Il nuovo contenuto non è più sul server, e «%1» non lo contiene: controlla la cartella sul server.").arg(name)
            : tr("Il nuovo contenuto non è più sul server, e non ha preso il nome «%1».").arg(name)));
}

// Being noexcept, it turns every failure except a definite "not found" into none. Links are not
// followed, so the answer is about the item at `path` itself.
std::optional<bool> RemoteClient::holdsFile(const QString& path, qint64 size) noexcept
{
    try {
        const RemoteAttributes attributes = info(path, false);
        return !attributes.isDirectory && qint64(attributes.size) == size;
    } catch (const RemoteNotFound&) {
        return false;
    } catch (...) {
        return std::nullopt;
    }
}

QString RemoteClient::notPlacedText(const QString& name, bool replacing)
{
    if (replacing)
        return tr("«%1» è rimasto com'era sul server.").arg(FileOps::displayPath(name));
    return tr("«%1» non è stato caricato.").arg(FileOps::displayPath(name));
}

// With one path the sentence has no count and %1 is the quoted name. Otherwise %1 is the count and
// %2 the list, as in 2 and "«a», «b»". The names are filled in last, so a "%1" inside a file name
// is not taken for a placeholder.
QString RemoteClient::strandedText(const QStringList& paths, bool certain)
{
    QStringList quoted;
    for (const QString& path : paths)
        quoted.append(QStringLiteral("«%1»").arg(FileOps::displayPath(path)));
    if (!certain && paths.size() == 1)
        return tr("Sul server potrebbe essere rimasto un file temporaneo incompleto, da eliminare se c'è: %1.")
            .arg(quoted.first());
    if (!certain)
        return tr("Sul server potrebbero essere rimasti %1 file temporanei incompleti, da eliminare se ci sono: %2.")
            .arg(paths.size())
            .arg(quoted.join(QStringLiteral(", ")));
    if (paths.size() == 1)
        return tr("Sul server è rimasto un file temporaneo incompleto, da eliminare: %1.").arg(quoted.first());
    return tr("Sul server sono rimasti %1 file temporanei incompleti, da eliminare: %2.")
        .arg(paths.size())
        .arg(quoted.join(QStringLiteral(", ")));
}

QString RemoteClient::keptNewText(const QString& name, const QString& temp, bool replacing)
{
    // Both names go into a single arg() call, which replaces the markers in one pass. With chained
    // calls, a file name containing "%2" would be filled with the second name.
    if (replacing)
        return tr("«%1» è rimasto com'era sul server; il nuovo contenuto, completo, è rimasto accanto a esso come «%2».")
            .arg(FileOps::displayPath(name), FileOps::displayPath(temp));
    return tr("Il nuovo contenuto, completo, non ha preso il nome «%1»: è rimasto sul server come «%2», nella stessa cartella.")
        .arg(FileOps::displayPath(name), FileOps::displayPath(temp));
}

QString RemoteClient::writtenInPlaceText(const QString& name)
{
    return tr("Il server non permette di rinominare i file: «%1» è stato riscritto direttamente al suo posto, senza una "
              "copia temporanea.")
        .arg(FileOps::displayPath(name));
}

QString RemoteClient::inPlaceFailedText(const QString& name, const QString& reason, const QString& temp)
{
    // One arg() call here too, since `reason` is free text that may contain a percent sign. The
    // name fills both places marked %1.
    return tr("Il server non permette di rinominare i file, e la riscrittura diretta di «%1» non è riuscita (%2): «%1» sul "
              "server potrebbe essere incompleto. Il nuovo contenuto, completo, è accanto a esso come «%3».")
        .arg(FileOps::displayPath(name), reason, FileOps::displayPath(temp));
}
