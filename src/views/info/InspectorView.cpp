#include "InspectorView.h"

#include "InfoContent.h"
#include "MediaPlayerView.h"
#include "core/base/ByteCountFormatter.h"
#include "core/files/FileBrowserModel.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/folderviews/TagMenu.h"
#include "views/folderviews/ThumbnailView.h"
#include "views/shell/ContentView.h"

#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// Thumbnails of the summary: 90 wide, each 28 over the one before it.
constexpr int thumbnailSide = 90;
constexpr int thumbnailStep = thumbnailSide - 28;
} // namespace

void InspectorView::install()
{
    ContentView::registerColumn(
        ContentView::Column::inspector, [](WorkspaceModel* workspace) -> QWidget* { return new InspectorView(workspace); });
}

InspectorView::InspectorView(WorkspaceModel* workspace, QWidget* parent)
    : QScrollArea(parent)
    , m_workspace(workspace)
{
    setObjectName(QStringLiteral("inspector"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // Dragged narrower than its content, the column scrolls rather than cut it off.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_group = new QWidget(this);
    auto* layout = new QVBoxLayout(m_group);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    layout->addStretch();
    setWidget(m_group);
    // A burst of selection changes (a drag over many rows, a held arrow key) reads the
    // last item only.
    m_render.setSingleShot(true);
    m_render.setInterval(30);
    connect(&m_render, &QTimer::timeout, this, &InspectorView::render);
    connect(m_workspace, &WorkspaceModel::selectedIDChanged, this, &InspectorView::follow);
    connect(m_workspace, &WorkspaceModel::tabsChanged, this, &InspectorView::follow);
    follow();
}

InspectorView::~InspectorView()
{
    clear();
}

FileBrowserModel* InspectorView::model() const
{
    return m_model;
}

InfoContent* InspectorView::infoContent() const
{
    return m_info;
}

MediaPlayerView* InspectorView::mediaPlayer() const
{
    return m_player;
}

QWidget* InspectorView::multipleSelection() const
{
    return m_several;
}

void InspectorView::follow()
{
    TabState* tab = m_workspace->currentTab();
    FileBrowserModel* model = tab ? tab->activeModel() : nullptr;
    if (tab == m_tab && model == m_model)
        return;
    for (const QMetaObject::Connection& c : std::as_const(m_watched))
        disconnect(c);
    m_watched.clear();
    m_tab = tab;
    m_model = model;
    if (tab)
        m_watched.append(connect(tab, &TabState::activePaneChanged, this, &InspectorView::follow));
    if (model) {
        for (auto signal :
            { &FileBrowserModel::selectionChanged, &FileBrowserModel::currentURLChanged, &FileBrowserModel::itemsChanged,
                &FileBrowserModel::filterChanged, &FileBrowserModel::searchResultsChanged, &FileBrowserModel::searchScopeChanged,
                &FileBrowserModel::activeTagChanged, &FileBrowserModel::activeSmartFolderChanged })
            m_watched.append(connect(model, signal, this, &InspectorView::scheduleRender));
        m_watched.append(connect(model, &QObject::destroyed, this, &InspectorView::follow, Qt::QueuedConnection));
    }
    scheduleRender();
}

void InspectorView::scheduleRender()
{
    m_render.start();
}

void InspectorView::clear()
{
    m_render.stop();
    // Deleted at once, not later: a player must not go on playing for another turn.
    delete m_player;
    delete m_info;
    delete m_several;
    m_shown.clear();
}

void InspectorView::render()
{
    present(m_model);
    emit rendered();
}

void InspectorView::present(FileBrowserModel* pane)
{
    if (m_closed)
        return;
    if (!pane) {
        clear();
        return;
    }
    auto* layout = static_cast<QVBoxLayout*>(m_group->layout());
    const QSet<QUrl>& selection = pane->selection();
    if (selection.size() > 1) {
        clear();
        m_several = makeMultipleSelection();
        layout->insertWidget(0, m_several);
        return;
    }
    const QUrl target = selection.size() == 1 ? *selection.begin() : pane->currentURL();
    if (m_info && !m_several && m_shown == target)
        return;
    clear();
    if (target.isEmpty())
        return;
    m_shown = target;
    // A server's item is shown as the pane lists it: the listing alone knows its kind,
    // size and date.
    const auto listed = target.isLocalFile() ? std::nullopt : InfoContent::listedItem(target, *pane);
    if (selection.size() == 1) {
        // A folder whose name ends like a film is still a folder, here or on a server.
        const auto media = MediaPlayerView::kind(target);
        // What the item is comes from the pane's listing: its volume may hang.
        const auto item = listed ? listed : InfoContent::listedItem(target, *pane);
        const bool folder = item && item->isDirectory;
        if (media && !folder) {
            m_player = new MediaPlayerView(target, media->isVideo, m_group);
            layout->insertWidget(0, m_player);
        }
    }
    m_info = listed ? new InfoContent(*listed, m_group) : new InfoContent(target, m_group);
    layout->insertWidget(layout->count() - 1, m_info);
}

QWidget* InspectorView::makeMultipleSelection()
{
    const QSet<QUrl> selection = m_model->selection();
    QList<FileItem> selected;
    qint64 total = 0;
    for (const FileItem& item : m_model->visibleItems()) {
        if (!selection.contains(item.url))
            continue;
        selected.append(item);
        total += item.size.value_or(0);
    }

    auto* summary = new QWidget(m_group);
    summary->setObjectName(QStringLiteral("multipleSelection"));
    auto* column = new QVBoxLayout(summary);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const int shown = int(qMin<qsizetype>(3, selected.size()));
    if (shown > 0) {
        auto* stack = new QWidget(summary);
        stack->setFixedSize(thumbnailSide + (shown - 1) * thumbnailStep, thumbnailSide);
        for (int i = 0; i < shown; ++i) {
            auto* thumbnail = new ThumbnailView(stack);
            thumbnail->setObjectName(QStringLiteral("thumbnail"));
            thumbnail->setFile(selected[i].url, thumbnailSide, ShellIcons::file(selected[i]));
            thumbnail->setGeometry(i * thumbnailStep, 0, thumbnailSide, thumbnailSide);
        }
        column->addSpacing(8);
        column->addWidget(stack, 0, Qt::AlignHCenter);
    }
    auto* count = new QLabel(tr("%1 elementi selezionati").arg(selection.size()), summary);
    count->setObjectName(QStringLiteral("count"));
    count->setFont(TextStyles::font(TextStyle::Headline));
    column->addWidget(count, 0, Qt::AlignHCenter);
    if (total > 0) {
        auto* size = new QLabel(ByteCountFormatter::file(total), summary);
        size->setObjectName(QStringLiteral("total"));
        size->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(size, 0, Qt::AlignHCenter);
    }
    // Tags are kept beside this computer's files only.
    if (!TagMenu::appliesTo(selection))
        return summary;
    auto* tags = new QPushButton(tr("Tag"), summary);
    tags->setObjectName(QStringLiteral("tags"));
    column->addSpacing(8);
    column->addWidget(tags, 0, Qt::AlignHCenter);
    // The menu is built when opened, so its checks show the files' tags as they are then.
    connect(tags, &QPushButton::clicked, this, [this, tags] {
        if (!m_model)
            return;
        QMenu* menu = TagMenu::build(m_model, m_model->selection(), this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(tags->mapToGlobal(QPoint(0, tags->height())));
    });
    return summary;
}

void InspectorView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    if (m_closed) {
        m_closed = false;
        render();
    }
}

void InspectorView::hideEvent(QHideEvent* event)
{
    QScrollArea::hideEvent(event);
    // A closed column keeps no model and no player; opening it again reads afresh.
    if (isHidden()) {
        m_closed = true;
        clear();
    }
}
