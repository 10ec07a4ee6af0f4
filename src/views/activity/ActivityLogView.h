#pragma once

#include "core/activity/ActivityEntry.h"

#include <QAbstractListModel>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

class ActivityLog;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

// The rows of the activity window: the log's entries that pass the search and the
// problems filter, newest first.
class ActivityLogListModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { DetailRole = Qt::UserRole + 1, OutcomeRole, DateTextRole, DurationTextRole, IdRole, ExpandedRole };

    explicit ActivityLogListModel(ActivityLog& log, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const QList<ActivityEntry>& shown() const { return m_shown; }
    void setFilter(const QString& query, bool onlyProblems);
    // Takes the log's entries again through the filter.
    void refresh();

    // A row shown whole (every line of its title and detail) or cut to a few lines, as rows
    // are at first; kept by the entry's id while the window is open.
    void setExpanded(const QModelIndex& index, bool expanded);

private:
    ActivityLog& m_log;
    QString m_query;
    bool m_onlyProblems = false;
    QList<ActivityEntry> m_shown;
    QSet<QUuid> m_expanded;
};

// Draws one entry: the outcome symbol, the title (at most two lines) over the detail (at
// most three), and at the trailing edge the date over the duration. All plain text. A row
// whose text is cut says "Mostra tutto" under its date, and a click (or Return or Space)
// shows it whole, every failed item of a job with its reason; "Mostra meno" cuts it again.
class ActivityLogDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ActivityLogDelegate(QListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // `text` broken into lines of at most `width` pixels, at most `maxLines` of them; the
    // last line ends in an ellipsis when text was cut, and `cut` (when given) says so.
    static QStringList lines(const QString& text, const QFont& font, int width, int maxLines, bool* cut = nullptr);

    // What a row `width` pixels wide shows and where, relative to its top left corner.
    struct Layout {
        QRect symbol;
        QStringList title, detail;
        QString date, duration;
        QString toggle; // "Mostra tutto" on a cut row, "Mostra meno" on a row shown whole
        QRect dateRect, durationRect, toggleRect; // at the trailing edge
        int textLeft = 0, textWidth = 0, trailingWidth = 0, height = 0;
    };
    Layout layout(const QStyleOptionViewItem& option, const QModelIndex& index, int width) const;

private:
    QListView* m_view;
};

// The content of the window "activity": the activity log with a search field, a filter
// for problems, the count of entries shown and the button that empties the log. Follows
// the log as it changes. The search and the filter start afresh with every window.
class ActivityLogView final : public QWidget
{
    Q_OBJECT
public:
    explicit ActivityLogView(ActivityLog& log, QWidget* parent = nullptr);

    QString query() const;
    void setQuery(const QString& query);
    bool onlyProblems() const;
    void setOnlyProblems(bool on);
    const QList<ActivityEntry>& shown() const { return m_model->shown(); }
    ActivityLogListModel* model() const { return m_model; }

    // The entries that pass: no `ok` ones with `onlyProblems`; with a query (spaces and
    // tabs trimmed), those whose title, a blank and detail contain it, ignoring case and
    // accents.
    static QList<ActivityEntry> filter(const QList<ActivityEntry>& entries, const QString& query, bool onlyProblems);
    // Day, abbreviated month, hour, minute and second in the user's locale and time zone.
    static QString dateText(const QDateTime& date, const QLocale& locale = QLocale());
    // "12 s" for a duration of at least one second, else nothing.
    static QString durationText(const std::optional<double>& seconds);

    // Shows the row whole, or cuts it again, when its text does not fit in a few lines.
    void toggleRow(const QModelIndex& index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    ActivityLog& m_log;
    ActivityLogListModel* m_model = nullptr;
    QLineEdit* m_search = nullptr;
    QCheckBox* m_onlyProblems = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_clear = nullptr;
    QStackedWidget* m_body = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_placeholderTitle = nullptr;
};
