#pragma once

#include "core/files/FileItem.h"

#include <QUrl>
#include <QWidget>

#include <optional>

class FileBrowserModel;
class FileInfoModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The sections of the info window (and of the inspector for one selected item): what
// the item is, its dates, owner and flags, and its permissions with an octal field. All
// data and every change go through the FileInfoModel it owns for its URL; a failure
// comes back as the model's message, shown under the permissions. A server's item shows
// what its listing knows; the sections of what only this computer's files have (owner,
// flags, permissions) are left out.
class InfoContent final : public QWidget
{
    Q_OBJECT
public:
    explicit InfoContent(const QUrl& url, QWidget* parent = nullptr);
    // The item as the pane lists it.
    explicit InfoContent(const FileItem& item, QWidget* parent = nullptr);

    // The record `pane` holds for `url`: a listed or found item, or the pane's own folder;
    // none when the pane shows no such item.
    static std::optional<FileItem> listedItem(const QUrl& url, const FileBrowserModel& pane);

    FileInfoModel* model() const { return m_info; }

    // The rules of the view, apart from its widgets.
    static QString rowValue(const QString& value); // "—" for an empty text
    static QString sizeText(const FileInfoModel& info);
    static QString dateText(const std::optional<QDateTime>& date);
    static QString octalText(quint16 mode); // the nine permission bits in base 8
    // The mode the octal field's text gives over `mode` (its special bits kept); none
    // when the text is empty, not base 8, or 0o1000 or more.
    static std::optional<quint16> octalMode(const QString& text, quint16 mode);

    // Applies the octal field as Return does.
    void commitOctal();

private:
    InfoContent(FileInfoModel* info, QWidget* parent);
    void refresh();
    QLabel* addRow(QWidget* section, const QString& label);
    // A titled section and the divider under it; `localOnly` sections hide, with their
    // divider, for a server's item.
    QWidget* addSection(const QString& title, bool localOnly = false);

    FileInfoModel* m_info;
    QLabel* m_name = nullptr;
    QLabel* m_kind = nullptr;
    QLabel* m_extension = nullptr;
    QLabel* m_size = nullptr;
    QLabel* m_onDisk = nullptr;
    QLabel* m_items = nullptr;
    QLabel* m_path = nullptr;
    QLabel* m_link = nullptr;
    QLabel* m_created = nullptr;
    QLabel* m_modified = nullptr;
    QLabel* m_accessed = nullptr;
    QLabel* m_owner = nullptr;
    QLabel* m_group = nullptr;
    QCheckBox* m_hidden = nullptr;
    QCheckBox* m_locked = nullptr;
    QWidget* m_grid = nullptr;
    QLabel* m_execHeader = nullptr;
    QCheckBox* m_bits[9] = {};
    QLineEdit* m_octal = nullptr;
    QPushButton* m_recursive = nullptr;
    QProgressBar* m_applying = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_message = nullptr;
    // What only a file of this computer has: hidden for a server's item.
    QList<QWidget*> m_localOnly;
    quint16 m_shownMode = 0xffff;
};

// The window "Informazioni" of one item: its InfoContent in a scrolling area.
class InfoView final : public QWidget
{
    Q_OBJECT
public:
    explicit InfoView(const QUrl& url, QWidget* parent = nullptr);
    explicit InfoView(const FileItem& item, QWidget* parent = nullptr);
    InfoContent* content() const { return m_content; }

private:
    void build(const QUrl& url, InfoContent* content);

    InfoContent* m_content;
};
