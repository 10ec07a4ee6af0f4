#include "views/help/HelpView.h"

#include "core/help/HelpContent.h"
#include "core/workspace/ShortcutStore.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/help/TopicView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
constexpr int kListMinimum = 200;
constexpr int kListIdeal = 230;
constexpr int kListMaximum = 300;

// Keeps the "no results" text over the whole list as the list changes size.
class OverlayFitter final : public QObject
{
public:
    OverlayFitter(QWidget* over, QWidget* overlay)
        : QObject(overlay)
        , m_overlay(overlay)
    {
        over->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            m_overlay->setGeometry(static_cast<QWidget*>(watched)->rect());
        return false;
    }

private:
    QWidget* m_overlay;
};
} // namespace

HelpView::HelpView(QWidget* parent)
    : HelpView(ShortcutStore::shared(), parent)
{
}

HelpView::HelpView(ShortcutStore& shortcuts, QWidget* parent)
    : QWidget(parent)
    , m_shortcuts(shortcuts)
{
    setMinimumSize(760, 480);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    auto* sidebar = new QWidget(splitter);
    sidebar->setMinimumWidth(kListMinimum);
    sidebar->setMaximumWidth(kListMaximum);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(8, 8, 0, 8);
    m_search = new QLineEdit(sidebar);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(tr("Cerca nella guida"));
    m_search->setClearButtonEnabled(true);
    side->addWidget(m_search);
    m_list = new QListWidget(sidebar);
    m_list->setObjectName(QStringLiteral("topics"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(true);
    m_list->setIconSize(QSize(16, 16));
    side->addWidget(m_list, 1);
    // The titles and symbols never change with the keys: one row per page, made once and
    // hidden while the search leaves its page out.
    m_topics = HelpContent::topics(m_shortcuts);
    for (const HelpTopic& topic : std::as_const(m_topics)) {
        auto* item = new QListWidgetItem(ShellIcons::named(topic.symbol), topic.title, m_list);
        item->setData(Qt::UserRole, topic.id);
    }
    m_noResults = new QLabel(m_list);
    m_noResults->setObjectName(QStringLiteral("noResults"));
    m_noResults->setTextFormat(Qt::PlainText);
    m_noResults->setAlignment(Qt::AlignCenter);
    m_noResults->setWordWrap(true);
    m_noResults->setMargin(12);
    m_noResults->hide();
    new OverlayFitter(m_list, m_noResults);

    m_detail = new QWidget(splitter);
    m_detail->setObjectName(QStringLiteral("detail"));
    auto* detail = new QVBoxLayout(m_detail);
    detail->setContentsMargins(0, 0, 0, 0);
    // What the detail says while the search finds no page.
    m_noPage = new QLabel(tr("Nessun risultato"), m_detail);
    m_noPage->setObjectName(QStringLiteral("noPage"));
    m_noPage->setTextFormat(Qt::PlainText);
    m_noPage->setAlignment(Qt::AlignCenter);
    m_noPage->setFont(TextStyles::font(TextStyle::Title3));
    m_noPage->setForegroundRole(QPalette::PlaceholderText);
    m_noPage->hide();
    detail->addWidget(m_noPage);

    splitter->addWidget(sidebar);
    splitter->addWidget(m_detail);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({ kListIdeal, 900 - kListIdeal });

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_query = text;
        refresh(false);
    });
    connect(
        m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { select(item->data(Qt::UserRole).toString()); });
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // Keyboard moves through the list choose pages too; rows set by refresh() are not
        // the user's choice and come with signals blocked.
        if (item && !item->isHidden())
            select(item->data(Qt::UserRole).toString());
    });
    // The pages cite the keys: they are built again when a key changes, not at each search.
    connect(&m_shortcuts, &ShortcutStore::changed, this, [this] {
        m_topics = HelpContent::topics(m_shortcuts);
        refresh(true);
    });
    refresh(true);
}

void HelpView::select(const QString& id)
{
    if (m_selectedID == id)
        return;
    m_selectedID = id;
    refresh(false);
}

void HelpView::setQuery(const QString& query)
{
    m_search->setText(query);
}

QList<HelpTopic> HelpView::filtered() const
{
    return HelpContent::matching(m_topics, m_query);
}

std::optional<QString> HelpView::shownID() const
{
    if (!m_page)
        return std::nullopt;
    return m_page->topic().id;
}

void HelpView::refresh(bool rebuildPage)
{
    const QList<HelpTopic> pages = filtered();
    QSet<QString> ids;
    for (const HelpTopic& topic : pages)
        ids.insert(topic.id);

    {
        const QSignalBlocker blocker(m_list);
        QListWidgetItem* current = nullptr;
        for (int row = 0; row < m_list->count(); ++row) {
            QListWidgetItem* item = m_list->item(row);
            const QString id = item->data(Qt::UserRole).toString();
            item->setHidden(!ids.contains(id));
            if (m_selectedID == id && ids.contains(id))
                current = item;
        }
        if (current) {
            m_list->setCurrentItem(current);
        } else {
            m_list->setCurrentItem(nullptr);
            m_list->clearSelection();
        }
    }
    m_noResults->setText(tr("Nessun risultato per «%1»").arg(m_query));
    m_noResults->setVisible(pages.isEmpty());

    const HelpTopic* shown = nullptr;
    for (const HelpTopic& topic : pages) {
        if (m_selectedID == topic.id)
            shown = &topic;
    }
    if (!shown && !pages.isEmpty())
        shown = &pages.first();
    m_noPage->setVisible(!shown);
    if (!shown) {
        delete m_page;
        return;
    }
    if (!rebuildPage && m_page && m_page->topic().id == shown->id)
        return;
    // Another page starts at the top; the same page rebuilt for new keys or colours stays
    // where it was.
    const bool samePage = m_page && m_page->topic().id == shown->id;
    const int position = samePage ? m_page->verticalScrollBar()->value() : 0;
    auto* page = new TopicView(*shown, m_shortcuts, m_detail);
    m_detail->layout()->addWidget(page);
    page->show();
    delete m_page;
    m_page = page;
    m_detail->layout()->activate();
    if (position > 0) {
        // The scroll range comes with the page's first layout.
        QTimer::singleShot(0, page, [page, position] { page->verticalScrollBar()->setValue(position); });
    }
}

void HelpView::keyPressEvent(QKeyEvent* event)
{
    // Escape empties the search first, then closes the window, as the desktop's other
    // reading windows do.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (m_search->hasFocus() && !m_search->text().isEmpty())
            m_search->clear();
        else
            window()->close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HelpView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The secondary texts and the table's lines take their colours from the palette.
    if (event->type() == QEvent::PaletteChange)
        refresh(true);
}
