#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>

// What a sweep does with the records of the journal (ClaimJournal) that no live process
// holds: the items that killed runs left in the user's folders are put back, removed or
// named, and nothing else is touched.
// - It acts only on records no live process holds (it takes the lock itself, and skips the
//   names this process holds), checks each item again right before it acts, and acts on
//   that very item only.
// - An item of the user's under one of our random hidden names is put back at its name (or,
//   when that is taken, at the new name it was on its way to) by a rename that never
//   replaces: a random name of ours holds nothing but what we put there, so no proof of
//   identity is needed, whatever the mount and the boot. Only where the user's item is
//   seen to stand at its name still is what stands under the hidden name the empty claim
//   we made to move it there, and that goes. The record goes only once its item has a
//   visible name again; until then every sweep names it.
// - The old item of a replacement, under its hidden name, goes to the Trash, as the
//   replacement would have done.
// - A temporary goes when it is the item made: by its recorded identity, or by its random
//   name where no identity was written yet or it can't be judged (a volume mounted again).
//   A temporary folder that holds anything changed after its maker's last sign of life
//   stays, and is named.
// - A claim goes when it is provably the empty item made: by its recorded identity, or,
//   where none could be written or judged (killed in the moment after the claim was made,
//   a volume mounted again), when it is an empty item of the kind made, made when its
//   record was written, while the item that was to take its place still stands where it
//   was. Otherwise it stays and is named.
// - A record whose volume is not there waits for it; a record cut short or garbled
//   proves nothing and goes; a whole record found under its dot name (its maker died before
//   it was published) is read like any other. Items under our hidden name forms that no
//   record names, in the folders a sweep looks at, are named.
// - A sweep is never run in front of unrelated work: each record is looked at on a thread
//   of its own, and a record whose volume does not answer within the bound is left for a
//   later sweep while its thread waits (it does nothing more once it wakes).
class JournalSweep final
{
public:
    // Why an item was left where it is.
    enum class Why {
        unprovenClaim, // an empty item that may be the one made to hold the name: not provably
        filledClaim, // the item made to hold the name now holds something
        claimNotRemoved, // the empty item made to hold the name could not be removed (`error`)
        namesTaken, // under a hidden name; its old and its new name are both taken
        notPutBack, // under a hidden name; the move back failed (`error`)
        strayUnderHiddenName, // under a hidden name, not the item moved there: the user's item has its name
        notTrashed, // the old item of a replacement: the Trash refused it (`error`)
        changedTemporary, // a temporary folder that holds something put there since
        temporaryNotRemoved, // a temporary that could not be removed in full
        unknownUnderOurName, // something else stands under the random name of a replaced item
        remote, // a temporary file on a server
        unrecorded, // under a hidden name form of ours that no record names
    };
    struct Left {
        QByteArray path; // where it is
        QByteArray former; // what it was called (empty: unknown, or nothing else)
        Why why = Why::unprovenClaim;
        int error = 0;
    };
    // An item given a visible name again (or the Trash), where it is now.
    struct Restored {
        QByteArray path;
        bool trashed = false; // the old item of a replacement, now in the Trash as `path`
    };
    struct Report {
        int removed = 0; // claims and temporaries removed
        int putBack = 0; // items moved back from hidden names, or into the Trash
        int waiting = 0; // records kept for a later sweep (volume away, not answering, item left)
        QList<Left> left;
        QList<Restored> restored;
    };

    // Looks at every record no live process holds, or (`roots` given) at those that name an
    // item under one of these folders (a volume that has just appeared). Waits at most about
    // three times the check bound for volumes that don't answer. Never on the GUI thread.
    static Report run(const QList<QByteArray>& roots = {});
    // Runs run() on a thread of its own; requests made while one runs are answered by one
    // more run after it, over the roots of them all. `done` is called on that thread.
    static void runInBackground(std::function<void(const Report&)> done, const QList<QByteArray>& roots = {});
    // Removes what a killed process left at exactly `path`, if it is still the item that
    // process made: a claim still empty, a temporary (ClaimJournal::releaseStaleAt).
    static bool releaseAt(const QByteArray& path);

    // For tests: how long after its maker's last sign of life something in a temporary
    // folder may have changed and still be the maker's (2 s by default).
    static void setLifeMargin(std::chrono::milliseconds margin);
};
