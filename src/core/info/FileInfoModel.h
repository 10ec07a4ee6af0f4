#pragma once

#include "core/files/FileItem.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

// What the info window and the inspector show about one local file or folder, and the
// changes they offer: permissions, the hidden and locked flags, and the permissions of
// everything inside a folder (none of them inside a browsed archive's temporary copy). One model describes one URL for its whole
// life. A folder is measured in the background. Used on the GUI thread; `changed` follows every change. A server's item is
// described by what its folder's listing told (name, kind, size, date): its owner, permissions and flags are not known here and
// offer no change.
class FileInfoModel final : public QObject
{
    Q_OBJECT
public:
    explicit FileInfoModel(const QUrl& url, QObject* parent = nullptr);
    // The item as a listing gave it: a local one is read from the disk as by its URL; a
    // server's one keeps what the listing knows (by its URL alone: its name).
    explicit FileInfoModel(const FileItem& listed, QObject* parent = nullptr);
    ~FileInfoModel() override;

    const QUrl& url() const { return m_url; }
    // The item is known from a server's listing only: no owner, group, permissions or
    // flags, and none of them can be changed.
    bool isListedOnly() const { return m_listed.has_value(); }
    // The item as the pane's list has it, to draw its icon by the list's own rule.
    FileItem listItem() const;
    QString name() const { return m_name; }
    QString kind() const { return m_facts.kind; }
    bool isDirectory() const { return m_facts.isDirectory; }
    // A symbolic link: its own permissions are not its to change (they are its target's).
    bool isSymlink() const { return m_facts.isSymlink; }
    std::optional<QString> symlinkTarget() const { return m_facts.symlinkTarget; }
    std::optional<QDateTime> created() const { return m_facts.created; }
    std::optional<QDateTime> modified() const { return m_facts.modified; }
    std::optional<QDateTime> accessed() const { return m_facts.accessed; }
    QString owner() const { return m_facts.owner; }
    QString group() const { return m_facts.group; }
    quint16 mode() const { return m_facts.mode; }
    bool canChangeMode() const { return m_facts.canChangeMode; }
    bool isHidden() const { return m_facts.isHidden; }
    bool isLocked() const { return m_facts.isLocked; }
    QString fileExtension() const { return m_fileExtension; }
    std::optional<qint64> size() const { return m_facts.size; }
    std::optional<qint64> sizeOnDisk() const { return m_facts.sizeOnDisk; }
    std::optional<qint64> itemCount() const { return m_itemCount; }
    bool isCalculating() const { return m_isCalculating; }
    bool isApplying() const { return m_isApplying; }
    std::optional<QString> message() const { return m_message; }

    // Reads the item again; a folder is measured again.
    void load();
    void setMode(quint16 mode);
    void setHidden(bool hidden);
    void setLocked(bool locked);
    // Gives the folder's permissions to everything inside it, in the background.
    void applyToContents();

    struct Measure {
        qint64 size = 0;
        qint64 allocated = 0;
        qint64 items = 0;
    };
    // Every item beneath `folder`, links counted but not followed, pseudo file systems
    // (proc, sysfs, cgroup …) not entered; stops when `cancelled` becomes true.
    static Measure measure(const QString& folder, const std::atomic_bool& cancelled);
    struct Applied {
        qint64 changed = 0;
        qint64 failed = 0;
        // Entries seen but not reached (a folder without search permission hides what its
        // entries are), and folders whose contents could not be read, the folder itself
        // included when it can't be opened.
        qint64 unreachable = 0;
    };
    // Folders get `mode`; files its read and write bits with their own execute bits, and
    // never a set-id bit; links are left alone and not counted.
    static Applied apply(quint16 mode, const QString& folder);
    // The report of a recursive change: what was changed, what refused the change, and
    // what could not be reached at all.
    static QString appliedText(const Applied& result);

signals:
    void changed();

private:
    // What is read of a local item, off the GUI thread; all that is shown of it.
    struct Facts {
        bool found = false; // the item could be read
        FileItem item; // as a listing would give it
        QString kind;
        bool isDirectory = false;
        bool isSymlink = false;
        std::optional<QString> symlinkTarget;
        std::optional<QDateTime> created;
        std::optional<QDateTime> modified;
        std::optional<QDateTime> accessed;
        QString owner;
        QString group;
        quint16 mode = 0;
        bool canChangeMode = false;
        bool isHidden = false;
        bool isLocked = false;
        std::optional<qint64> size;
        std::optional<qint64> sizeOnDisk;
    };
    static Facts readFacts(const QUrl& url);
    void take(const Facts& facts);
    void calculateFolderSize();
    void cancelMeasurement();
    void setMessage(std::optional<QString> message);
    // True, with the reason as the message, for an item of a browsed archive's temporary
    // copy (ArchiveCache), which takes no changes.
    bool refuseArchiveCopy();

    QUrl m_url;
    std::optional<FileItem> m_listed;
    QString m_name;
    Facts m_facts; // a local item as read; a server's item: what its listing told
    QString m_fileExtension;
    std::optional<qint64> m_itemCount;
    bool m_isCalculating = false;
    bool m_isApplying = false;
    std::optional<QString> m_message;
    std::shared_ptr<std::atomic_bool> m_sizeTask;
    quint64 m_reading = 0; // one more at each reading of a local item
};
