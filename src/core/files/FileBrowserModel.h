#pragma once

#include "ConfirmationRequest.h"
#include "FileItem.h"
#include "FileSystemProvider.h"
#include "FileTag.h"
#include "ViewMode.h"
#include "core/search/SearchScope.h"
#include "core/search/SmartFolder.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CancelToken;

// Types of the layers that fill in their parts of the pane (Git, search).
// Only named here; their own headers define them.
struct GitState;
enum class GitBadge : int;

// Opens a window of the application by id ("info", "diff", …) with a value.
using OpenWindowAction = std::function<void(const QString& windowID, const QVariant& value)>;

// The model of one folder pane: the folder shown and its listing, the selection, the
// history, the view settings, the error text, and the state other layers keep on the
// pane (search, Git, the cut set of the clipboard). Lives on the GUI thread and all its
// operations run there. Listing runs on a background thread; a result that a newer
// listing has overtaken is dropped (generation counter). Every pane reloads when
// AppEvents::filesChanged is emitted.
//
// Each published property notifies on every assignment, also of an unchanged value.
// `errorMessage` is never cleared by the model: the view that shows it clears it.
class FileBrowserModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl currentURL READ currentURL NOTIFY currentURLChanged)
    Q_PROPERTY(QList<FileItem> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(QSet<QUrl> selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(bool showHidden READ showHidden WRITE setShowHidden NOTIFY showHiddenChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(ViewMode viewMode READ viewMode WRITE setViewMode NOTIFY viewModeChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(SearchScope searchScope READ searchScope WRITE setSearchScope NOTIFY searchScopeChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QList<FileItem> searchResults READ searchResults NOTIFY searchResultsChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(double iconSize READ iconSize WRITE setIconSize NOTIFY iconSizeChanged)
    Q_PROPERTY(double listIconSize READ listIconSize WRITE setListIconSize NOTIFY listIconSizeChanged)
    Q_PROPERTY(QSet<QUrl> cutURLs READ cutURLs NOTIFY cutURLsChanged)
    Q_PROPERTY(QString gitBusy READ gitBusy WRITE setGitBusy NOTIFY gitBusyChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY currentURLChanged)

public:
    // The program-wide notification every pane reloads on (AppEvents::filesChanged).
    static constexpr const char* filesChanged = "brivelFilesChanged";

    // When a pane lists its folder for the first time: at once, or (a pane nobody shows
    // yet, such as a tab's second pane in single mode) at ensureListed() or the first
    // navigation, so that starting the program lists one folder, not two.
    enum class FirstListing { now, deferred };

    // Shows `start` as it is (not standardised) and lists it at once or later, then
    // subscribes to the files-changed notification.
    explicit FileBrowserModel(const QUrl& start, QObject* parent = nullptr, FirstListing first = FirstListing::now);
    ~FileBrowserModel() override;

    // ---- Published state ----------------------------------------------------------
    const QUrl& currentURL() const { return m_currentURL; }
    const QList<FileItem>& items() const { return m_items; }
    const QSet<QUrl>& selection() const { return m_selection; }
    void setSelection(const QSet<QUrl>& selection);
    bool showHidden() const { return m_showHidden; }
    void setShowHidden(bool show); // reloads
    // Empty means none.
    const QString& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const QString& message);
    void clearErrorMessage() { setErrorMessage(QString()); }
    ViewMode viewMode() const { return m_viewMode; }
    void setViewMode(ViewMode mode);

    // Search inputs: every assignment rebuilds the search (updateSearch()).
    const QString& filter() const { return m_filter; }
    void setFilter(const QString& filter);
    SearchScope searchScope() const { return m_searchScope; }
    void setSearchScope(SearchScope scope);
    const std::optional<FileTag>& activeTag() const { return m_activeTag; }
    void setActiveTag(const std::optional<FileTag>& tag);
    const std::optional<SmartFolder>& activeSmartFolder() const { return m_activeSmartFolder; }
    void setActiveSmartFolder(const std::optional<SmartFolder>& folder);
    // Written by the search only.
    const QList<FileItem>& searchResults() const { return m_searchResults; }
    void setSearchResults(const QList<FileItem>& results);
    bool isSearching() const { return m_isSearching; }
    void setIsSearching(bool searching);
    // A line the status adds while a search is active (its results may be out of date);
    // empty for none.
    const QString& searchNote() const { return m_searchNote; }
    void setSearchNote(const QString& note);

    // Git state, written by the Git layer only. A null `git` means none.
    const std::shared_ptr<const GitState>& git() const { return m_git; }
    void setGit(std::shared_ptr<const GitState> state);
    const QHash<QUrl, GitBadge>& gitBadges() const { return m_gitBadges; }
    void setGitBadges(const QHash<QUrl, GitBadge>& badges);
    // The label of the running Git operation; empty means none.
    const QString& gitBusy() const { return m_gitBusy; }
    void setGitBusy(const QString& label);
    // The Git layer's pending refresh of this pane, set to drop it.
    std::shared_ptr<std::atomic_bool>& gitCancel() { return m_gitCancel; }

    bool isLoading() const { return m_isLoading; }

    // Icon sizes: every assignment publishes, then stores the value ("iconSize",
    // "listIconSize"). No clamping here.
    double iconSize() const { return m_iconSize; }
    void setIconSize(double size);
    double listIconSize() const { return m_listIconSize; }
    void setListIconSize(double size);

    const QSet<QUrl>& cutURLs() const { return m_cutURLs; }

    // ---- Unpublished state --------------------------------------------------------
    // All listing and file calls of the pane go through it; copy it into background work.
    std::shared_ptr<const FileSystemProvider> provider() const { return m_provider; }
    // Called after each completed navigation (set by the owning tab).
    std::function<void(const QUrl&)> onNavigate;
    // Folders to go back / forward to, the most recent last.
    const QList<QUrl>& backStack() const { return m_backStack; }
    const QList<QUrl>& forwardStack() const { return m_forwardStack; }
    quint64 loadGeneration() const { return m_loadGeneration; }
    // For tests and tools: waits until every listing (and every filter worked out on a
    // worker, and every look at a folder asked for) started so far has ended and its
    // outcome has reached its pane.
    static bool waitForListings(int timeoutMs = 30000);
    // Folders of at least this many items are filtered on a worker thread, so that a key
    // never holds the window: the matches (and the selection without what they hide)
    // replace the shown items in one go when they are ready, unless a newer key, listing
    // or selection came first (filterGeneration). Smaller folders are filtered at once.
    void setBackgroundFilterFrom(qsizetype items) { m_backgroundFilterFrom = items; }
    // Counts the changes a filter result must not have missed to be taken.
    quint64 filterGeneration() const { return m_filterGeneration; }

    // ---- Navigation and listing ---------------------------------------------------
    void navigate(const QUrl& url, bool recordHistory = true);
    void goBack();
    void goForward();
    void goUp();
    void open(const QSet<QUrl>& urls);
    void reload();
    // Lists the folder when the pane has never listed it; nothing otherwise.
    void ensureListed();
    // Gives up the listing under way (a remote server that does not answer): the pane
    // stops waiting at once and shows an empty folder with nothing loading.
    void stopLoading();
    void stepIconSize(int step);

    // ---- Clipboard and transfers --------------------------------------------------
    void copy(const QSet<QUrl>& urls);
    void cut(const QSet<QUrl>& urls);
    // Transfers what the clipboard holds into the current folder, as a drop of it would.
    void paste();
    // The URLs of `urls` that a copy or move can take: local files and the program's
    // server items; anything else (a web link) is left out.
    static QList<QUrl> transferable(const QList<QUrl>& urls);
    // How a copy or move was asked for. A command (a key, a menu, a paste) that leaves an
    // item where it is says why in the pane's error; a drop says so only of a folder let
    // go on one of its own subfolders, since a drag that ends on its own item or folder is
    // no request at all.
    enum class Asked { byCommand, byDrop };
    // The one entry of every copy or move the user starts; true when work was handed on.
    // An item that can't go (a folder into itself or its own subfolder, a move into the
    // folder that already holds it, locally or on one server) is left out and named; a
    // folder inside a browsed archive's temporary copy, or a server transfer that could
    // not be queued, is refused, with the reason.
    bool transfer(const QList<QUrl>& sources, const QUrl& destination, bool copy, Asked asked = Asked::byCommand);
    // A browsed archive's entries are a temporary copy (ArchiveCache): nothing is put
    // into it, and nothing there is changed or kept (a tag, a favourite, a dock chip).
    // True, with the reason as the pane's error, when `folder` (or an item) lies there.
    bool refuseArchiveCopy(const QUrl& folder);
    // The same for a set of items: true when any of them lies there.
    bool refuseArchiveItems(const QSet<QUrl>& urls);

    // ---- Trash, delete, new folder, rename ----------------------------------------
    // Asks first (confirmationRequested) unless "confirmTrash" is false; remote URLs are
    // deleted on their server after their own confirmation.
    void moveToTrash(const QSet<QUrl>& urls);
    void newFolder();
    // `newName` is the text the user left in the rename field, which showed
    // editableName(url): the characters left as they were keep the bytes they stand for.
    void rename(const QUrl& url, const QString& newName);
    // The name of a local or remote item as the rename field shows it for editing: each
    // byte that is not text as U+FFFD, one for one.
    static QString editableName(const QUrl& url);

    // ---- Pane commands ------------------------------------------------------------
    void showInfo(const OpenWindowAction& openWindow, const std::optional<QSet<QUrl>>& urls = std::nullopt);
    void invertSelection();
    // Selects every shown item (Select All).
    void selectAllShown();
    // True when the selection is known to be exactly the shown items (after Select All,
    // and kept so while the filter narrows); false when it is not, or not known.
    bool selectsAllShown() const { return m_selectionFacts.everyShown; }
    // Bytes available on the current folder's volume, as read with its last listing (on
    // the listing's thread: a hung mount never blocks the window); none for remote
    // folders and while none was read.
    std::optional<qint64> freeSpace() const { return m_freeSpace; }
    QString statusText() const;
    void openInTerminal(const std::optional<QSet<QUrl>>& urls = std::nullopt);
    // Adds the pane's folder to the favourites, or removes it. The favourites keep folders
    // of this computer only: on a server's folder the pane's error says so.
    void toggleFavorite();
    void runSmartFolder(const SmartFolder& folder);
    SmartFolder smartFolderDraft() const;
    void toggleTag(int color, const QSet<QUrl>& urls);
    void removeTags(const QSet<QUrl>& urls);
    void reveal(const QUrl& url);
    // What the views show: the search results while a search is active, else the items
    // whose name contains the trimmed filter (case and accents ignored), else all items
    // (also while the search is refused: the listing stays as it was).
    QList<FileItem> visibleItems() const;

    // ---- Search (filled in by the search layer) -----------------------------------
    // Not while the search is refused.
    bool isSearchActive() const;
    void updateSearch();
    // Why the typed search can't run in this folder (a search of this folder or of its
    // files' text, in a server's folder, which this computer can't walk); empty when it
    // can. The search field says it in place of the results.
    QString searchRefusal() const;

    // ---- Archives (filled in by the archive layer) --------------------------------
    void leaveArchive();
    QString displayName() const;
    QUrl iconURL() const;

signals:
    void currentURLChanged();
    void itemsChanged();
    void selectionChanged();
    void showHiddenChanged();
    void errorMessageChanged();
    void viewModeChanged();
    void filterChanged();
    void searchScopeChanged();
    void activeTagChanged();
    void activeSmartFolderChanged();
    void searchResultsChanged();
    void isSearchingChanged();
    void gitChanged();
    void gitBadgesChanged();
    void gitBusyChanged();
    void isLoadingChanged();
    void iconSizeChanged();
    void listIconSizeChanged();
    void cutURLsChanged();
    // The back or forward stack changed.
    void historyChanged();
    // Something the status line depends on changed.
    void statusTextChanged();
    // The pane needs a yes or no from the user (see ConfirmationRequest). Without a
    // receiver the answer is no.
    void confirmationRequested(const ConfirmationRequest& request);

private:
    // A listing the user asked for (a failure is shown as the pane's error), or a refresh
    // nobody asked for (a failure only notes itself in the status; a folder gone with its
    // volume or its server's connection is left for the nearest one still there).
    enum class Listing { asked, refresh };
    // Goes to `target`, whose look has answered (local folders) or needs none (servers).
    void enter(const QUrl& target, bool recordHistory);
    void enterLocal(const QUrl& target, bool recordHistory, bool isFolder);
    // The status note while a folder asked for has not answered yet.
    QString awaitingNote() const;
    void openLocal(const QUrl& url, bool isFolder);
    // Runs a change of tags (which may throw) off the GUI thread; a failure is the pane's
    // error after `failurePrefix`.
    void changeTags(const std::function<void()>& change, const QString& failurePrefix);
    void load(Listing kind);
    void refresh();
    void leaveVanishedFolder(quint64 generation, const QUrl& target);
    void setStatusNote(const QString& note, bool stale = false);
    void applyListing(quint64 generation, const QList<FileItem>& items, const QStringList& foldedNames, const QString& failure,
        std::optional<qint64> freeSpace = {}, Listing kind = Listing::asked);
    // Takes a new listing (and the folded names made with it) as the items.
    void setItems(const QList<FileItem>& items, const QStringList& foldedNames);
    // Brings the filter's matches up to date with the items and the filter text, and tells
    // how what it shows changed.
    enum class Refilter { same, narrowed, changed };
    Refilter refilter();
    // What a filter text shows of a listing, and the selection without what it hides;
    // worked out from a copy of the pane's state, on any thread.
    struct FilterWork;
    struct FilterOutcome;
    FilterWork filterWork(bool withSelection) const;
    static FilterOutcome workOut(const FilterWork& work);
    // Takes the matches of an outcome as the filter's, and tells how they changed.
    Refilter takeMatches(FilterOutcome& outcome);
    // Takes an outcome: the matches, and when what is shown changed, the selection without
    // what they hide, stored without a word; returns that selection when it changed.
    std::optional<QSet<QUrl>> takeOutcome(FilterOutcome& outcome, bool* shownChanged = nullptr);
    // Whether the filter's text narrows the folder's items (the filter scope, no tag or
    // smart folder shown instead).
    bool filterNarrowsFolder() const;
    void filterInBackground();
    void applyFilterOutcome(FilterOutcome& outcome);
    void writeToPasteboard(const QSet<QUrl>& urls);
    void confirmTrash(const QSet<QUrl>& urls, std::function<void()> proceed);
    void trashLocal(const QList<QUrl>& urls);
    void deleteRemote(const QSet<QUrl>& urls);
    void newRemoteFolder();
    // Renames `url` to `target` on a worker thread; the activity's title and detail are
    // logged once it succeeded (none when the title is empty).
    void renameOffThread(const QUrl& url, const QUrl& target, const std::pair<QString, QString>& activity);
    void ask(ConfirmationRequest request);
    void emitStatus() { emit statusTextChanged(); }
    // Whenever the shown items change, what is no longer shown leaves the selection, so
    // no command (trash, copy, transfer, info) acts on an item the user can't see. True
    // when the selection changed (and the status was told).
    bool dropUnshownSelection();
    // Forgets what was worked out about the selection among the shown items; called
    // whenever either may have changed (a key in the filter costs one pass, not one per
    // listener of the status).
    void forgetSelectionFacts() { m_selectionFacts = {}; }
    struct SelectionFacts {
        bool allShown = false; // every selected item is among the shown items
        bool everyShown = false; // and every shown item is selected
        std::optional<qint64> bytes; // the sizes of the shown selected items added up
    };
    // Takes a selection without telling anyone; publishSelection tells.
    void storeSelection(const QSet<QUrl>& selection, SelectionFacts facts);
    void publishSelection(const QSet<QUrl>& selection, SelectionFacts facts);
    // The selection without the items no longer shown; none when it loses nothing.
    std::optional<QSet<QUrl>> shownSelection() const;

    QUrl m_currentURL;
    QList<FileItem> m_items;
    QSet<QUrl> m_selection;
    mutable SelectionFacts m_selectionFacts;
    quint64 m_selectionListing = 0; // the latest listing started when the selection was set
    bool m_showHidden = false;
    QString m_errorMessage;
    ViewMode m_viewMode = ViewMode::list;
    QString m_filter;
    // The filter's matches, kept between keystrokes: a longer text only narrows the last
    // result, so a key looks at the previous matches, not at the whole folder, and the
    // names are folded once per listing (on the listing's thread), not once per key.
    QStringList m_foldedNames; // of m_items, index for index
    std::optional<QString> m_filteredNeedle; // the folded text m_filteredRows hold; none: not computed
    std::vector<int> m_filteredRows; // indices in m_items, ascending
    QList<FileItem> m_filtered; // the items the filter shows (m_items itself with no filter)
    quint64 m_filterGeneration = 0; // one more at each key, listing and filtering
    quint64 m_selectionRevision = 0; // one more at each change of the selection
    qsizetype m_backgroundFilterFrom = 20000;
    // The generation of the latest filter handed to a worker: an older one not yet
    // started is skipped.
    std::shared_ptr<std::atomic<quint64>> m_latestFilter = std::make_shared<std::atomic<quint64>>(0);
    SearchScope m_searchScope = SearchScope::filter;
    std::optional<FileTag> m_activeTag;
    std::optional<SmartFolder> m_activeSmartFolder;
    std::shared_ptr<const GitState> m_git;
    QHash<QUrl, GitBadge> m_gitBadges;
    QString m_gitBusy;
    std::shared_ptr<std::atomic_bool> m_gitCancel; // the pending Git refresh, set to drop it
    bool m_isLoading = false;
    Listing m_loadKind = Listing::asked; // of the listing under way
    std::optional<qint64> m_freeSpace;
    quint64 m_loadGeneration = 0;
    QFuture<void> m_loadTask;
    // A volume came or went under the folder while it was being listed.
    bool m_volumeChangedWhileLoading = false;
    // The folder of a volume known to have gone under the pane's folder, left on the next
    // refresh without looking at it.
    QString m_goneRoot;
    std::shared_ptr<CancelToken> m_loadCancel; // of the listing under way
    QList<FileItem> m_searchResults;
    bool m_isSearching = false;
    QString m_searchNote;
    QString m_statusNote; // why the pane shows what it shows: a folder left, a refresh failed
    bool m_staleNote = false; // the note is a failed refresh's: the next good listing clears it
    double m_iconSize = 72;
    double m_listIconSize = 16;
    QSet<QUrl> m_cutURLs;
    std::shared_ptr<const FileSystemProvider> m_provider;
    QMetaObject::Connection m_observer;
    QList<QUrl> m_backStack;
    QList<QUrl> m_forwardStack;
    quint64 m_navigationRequest = 0; // one more at each navigation asked for
    bool m_awaitingFolder = false; // a local folder asked for has not answered yet
    QString m_awaitedName;
    QString m_shownName; // the folder's name as shown when it was entered or last listed
};
