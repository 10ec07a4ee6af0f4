#include "views/folderviews/DockBar.h"

#include "views/folderviews/FileContextMenu.h"
#include "views/folderviews/FileDrops.h"
#include "views/base/PlainText.h"
#include "views/base/TextStyle.h"
#include "core/files/DockStore.h"
#include "core/workspace/TabState.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

namespace
{
FileBrowserModel* activePane(WorkspaceModel* workspace)
{
    return workspace ? workspace->activePane() : nullptr;
}

QColor accentColour(const QWidget* w)
{
    return w->palette().color(QPalette::Active, QPalette::Highlight);
}
} // namespace

// ---- DockChip -------------------------------------------------------------------------

DockChip::DockChip(WorkspaceModel* workspace, DockStore* dock, const QUrl& url, QWidget* parent)
    : QToolButton(parent)
    , m_workspace(workspace)
    , m_dock(dock)
    , m_url(url)
{
    setAcceptDrops(true);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(16, 16));
    setIcon(QIcon::fromTheme(QStringLiteral("folder")));
    setFont(TextStyles::font(TextStyle::Caption));
    setText(PlainText::menuTitle(FileContextMenu::displayName(url)));
    setContentsMargins(8, 3, 8, 3);
    refresh();
}

void DockChip::refresh()
{
    checkExistence();
    update();
}

void DockChip::checkExistence()
{
    const bool exists = QFileInfo::exists(m_url.toLocalFile());
    if (exists == m_exists && !toolTip().isEmpty())
        return;
    m_exists = exists;
    const QString path = m_url.toLocalFile();
    const QString help
        = m_exists ? tr("Trascina qui dei file per spostarli (Ctrl per copiarli)") : tr("Non esiste più (disco scollegato?)");
    setToolTip(PlainText::toolTip(path + QLatin1Char('\n') + help));
}

void DockChip::open(Qt::KeyboardModifiers modifiers)
{
    if (!m_workspace)
        return;
    if (modifiers.testFlag(Qt::ControlModifier)) {
        m_workspace->newTab(m_url);
        return;
    }
    if (FileBrowserModel* pane = activePane(m_workspace))
        pane->navigate(m_url, true);
}

void DockChip::mouseReleaseEvent(QMouseEvent* event)
{
    const bool inside = rect().contains(event->position().toPoint());
    QToolButton::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && inside)
        open(event->modifiers());
}

QMenu* DockChip::buildMenu()
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<WorkspaceModel> workspace = m_workspace;
    DockStore* dock = m_dock;
    const QUrl url = m_url;
    connect(menu->addAction(tr("Apri in una nuova scheda")), &QAction::triggered, menu, [workspace, url] {
        if (workspace)
            workspace->newTab(url);
    });
    connect(menu->addAction(tr("Mostra nella cartella")), &QAction::triggered, menu, [workspace, url] {
        if (!workspace)
            return;
        workspace->newTab(url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash));
        if (TabState* tab = workspace->currentTab())
            tab->activeModel()->setSelection({ url.adjusted(QUrl::StripTrailingSlash) });
    });
    menu->addSeparator();
    connect(menu->addAction(tr("Sposta a sinistra")), &QAction::triggered, menu, [dock, url] { dock->move(url, -1); });
    connect(menu->addAction(tr("Sposta a destra")), &QAction::triggered, menu, [dock, url] { dock->move(url, +1); });
    menu->addSeparator();
    connect(menu->addAction(tr("Togli dal dock")), &QAction::triggered, menu, [dock, url] { dock->remove(url); });
    return menu;
}

void DockChip::contextMenuEvent(QContextMenuEvent* event)
{
    buildMenu()->popup(event->globalPos());
}

void DockChip::dragEnterEvent(QDragEnterEvent* event)
{
    if (FileDrops::urls(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    m_targeted = true;
    update();
    FileDrops::acceptMove(event);
}

void DockChip::dragMoveEvent(QDragMoveEvent* event)
{
    FileDrops::acceptMove(event);
}

void DockChip::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_targeted = false;
    update();
    event->accept();
}

void DockChip::dropEvent(QDropEvent* event)
{
    m_targeted = false;
    update();
    FileDrops::drop(activePane(m_workspace), event, m_url);
}

void DockChip::paintEvent(QPaintEvent*)
{
    // Existence is looked at on every paint: nothing watches the disk for a chip.
    checkExistence();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_exists ? 1.0 : 0.45);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 6, 6);
    const QColor accent = accentColour(this);
    QColor fill = m_targeted ? accent : palette().color(QPalette::Button);
    if (m_targeted)
        fill.setAlphaF(0.3);
    painter.fillPath(path, fill);
    painter.setPen(QPen(m_targeted ? accent : palette().color(QPalette::Mid), 1));
    painter.drawPath(path);
    const QRect inner = rect().adjusted(8, 3, -8, -3);
    icon().paint(&painter, QRect(inner.left(), inner.center().y() - 8, 16, 16));
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.setFont(font());
    const QRect textRect = inner.adjusted(16 + 5, 0, 0, 0);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, FileContextMenu::displayName(m_url));
}

// ---- DockBar --------------------------------------------------------------------------

DockBar::DockBar(WorkspaceModel* workspace, QWidget* parent)
    : DockBar(workspace, &DockStore::shared(), parent)
{
}

DockBar::DockBar(WorkspaceModel* workspace, DockStore* dock, QWidget* parent)
    : QWidget(parent)
    , m_workspace(workspace)
    , m_dock(dock)
{
    setAcceptDrops(true);
    setMinimumHeight(28);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(6);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(
        QIcon::fromTheme(QStringLiteral("user-bookmarks"), QIcon::fromTheme(QStringLiteral("folder"))).pixmap(16, 16));
    symbol->setToolTip(tr("Dock: trascina qui le cartelle di destinazione"));
    layout->addWidget(symbol);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* strip = new QWidget(scroll);
    strip->setAutoFillBackground(false);
    m_chipLayout = new QHBoxLayout(strip);
    m_chipLayout->setContentsMargins(0, 0, 0, 0);
    m_chipLayout->setSpacing(6);
    m_emptyText = new QLabel(tr("Trascina qui le cartelle di destinazione"), strip);
    m_emptyText->setFont(TextStyles::font(TextStyle::Caption));
    m_emptyText->setForegroundRole(QPalette::PlaceholderText);
    scroll->setWidget(strip);
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    connect(m_dock, &DockStore::urlsChanged, this, &DockBar::rebuild);
    rebuild();
}

void DockBar::rebuild()
{
    for (DockChip* chip : std::as_const(m_chips))
        chip->deleteLater();
    m_chips.clear();
    while (QLayoutItem* item = m_chipLayout->takeAt(0))
        delete item;
    for (const QUrl& url : m_dock->urls()) {
        auto* chip = new DockChip(m_workspace, m_dock, url, m_chipLayout->parentWidget());
        m_chipLayout->addWidget(chip);
        m_chips.append(chip);
    }
    m_emptyText->setVisible(m_chips.isEmpty());
    if (m_chips.isEmpty())
        m_chipLayout->addWidget(m_emptyText);
    m_chipLayout->addStretch(1);
    // A scroll area's own minimum counts scroll bars it never shows here; the bar is as tall
    // as its chips.
    if (auto* scroll = findChild<QScrollArea*>())
        scroll->setFixedHeight(m_chipLayout->parentWidget()->sizeHint().height());
}

QMenu* DockBar::buildMenu()
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    FileBrowserModel* pane = activePane(m_workspace);
    const QUrl current = pane ? pane->currentURL() : QUrl();
    QAction* add = menu->addAction(tr("Aggiungi la cartella corrente"));
    add->setEnabled(current.isValid() && current.isLocalFile() && !m_dock->contains(current));
    DockStore* dock = m_dock;
    connect(add, &QAction::triggered, menu, [dock, current] { dock->add({ current }); });
    return menu;
}

void DockBar::contextMenuEvent(QContextMenuEvent* event)
{
    buildMenu()->popup(event->globalPos());
}

void DockBar::dragEnterEvent(QDragEnterEvent* event)
{
    if (FileDrops::urls(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    m_addTargeted = true;
    update();
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DockBar::dragMoveEvent(QDragMoveEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DockBar::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_addTargeted = false;
    update();
    event->accept();
}

void DockBar::dropEvent(QDropEvent* event)
{
    m_addTargeted = false;
    update();
    const int added = m_dock->add(FileDrops::urls(event->mimeData()));
    if (added > 0) {
        // Nothing is moved: the source keeps its files.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DockBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (m_addTargeted) {
        QColor c = accentColour(this);
        c.setAlphaF(0.15);
        painter.fillRect(rect(), c);
    }
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(rect().bottomLeft(), rect().bottomRight());
}
