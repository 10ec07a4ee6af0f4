#include "views/folderviews/DockBar.h"

#include "core/files/DockStore.h"
#include "core/workspace/TabState.h"
#include "platform/FileOps.h"
#include "views/base/PlainText.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/base/ThemedListBackground.h"
#include "views/folderviews/FileContextMenu.h"
#include "views/folderviews/FileDrops.h"
#include "views/shell/AppearanceManager.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>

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

// Chips: padding, icon, gap between icon and label, widest chip.
constexpr int kChipPadX = 8, kChipPadY = 3, kChipIcon = 16, kChipGap = 5, kChipMaxWidth = 200;
// A painted chip asks again after this long.
constexpr qint64 kRecheckMs = 3000;

// The existence checks' own threads: a stat that hangs on a dead mount holds one of
// them, never the pool the listings use. Never destroyed, so that quitting does not wait
// for such a thread.
QThreadPool* existencePool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(4);
        return p;
    }();
    return pool;
}

qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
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
    setIconSize(QSize(kChipIcon, kChipIcon));
    setIcon(QIcon::fromTheme(QStringLiteral("folder")));
    setFont(TextStyles::font(TextStyle::Caption));
    m_name = FileContextMenu::displayName(url);
    setText(PlainText::menuTitle(m_name));
    setContentsMargins(kChipPadX, kChipPadY, kChipPadX, kChipPadY);
    // Narrower than its label when the bar is full (a tool button never gives way).
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_exists = false;
    setExists(true);
    refresh();
}

void DockChip::refresh()
{
    // A check still out may have looked before the change asked about: ask once more then.
    if (m_checking)
        m_recheck = true;
    checkExistence();
}

void DockChip::checkExistence()
{
    if (m_checking)
        return;
    m_checking = true;
    m_lastCheck = monotonicMs();
    QPointer<DockChip> self(this);
    const QByteArray path = FileOps::nativePath(m_url); // a name that is not UTF-8 has no QString path
    (void)QtConcurrent::run(existencePool(), [self, path] {
        const bool exists = FileOps::checkRegularFile(path) != ENOENT;
        // Handed back through the application object: the chip may be gone by then.
        QMetaObject::invokeMethod(
            qApp,
            [self, exists] {
                if (!self)
                    return;
                self->m_checking = false;
                self->setExists(exists);
                if (std::exchange(self->m_recheck, false))
                    self->checkExistence();
            },
            Qt::QueuedConnection);
    });
}

void DockChip::setExists(bool exists)
{
    if (exists == m_exists)
        return;
    m_exists = exists;
    const QString help
        = m_exists ? tr("Trascina qui dei file per spostarli (Ctrl per copiarli)") : tr("Non esiste più (disco scollegato?)");
    setToolTip(PlainText::toolTip(m_url.toLocalFile() + QLatin1Char('\n') + help));
    update();
    emit existenceChanged(m_exists);
}

QRect DockChip::labelRect() const
{
    return rect().adjusted(kChipPadX + kChipIcon + kChipGap, kChipPadY, -kChipPadX, -kChipPadY);
}

QString DockChip::shownLabel() const
{
    return fontMetrics().elidedText(m_name, Qt::ElideRight, qMax(0, labelRect().width()));
}

QSize DockChip::sizeHint() const
{
    const int width = 2 * kChipPadX + kChipIcon + kChipGap + fontMetrics().horizontalAdvance(m_name) + 1;
    return QSize(qMin(width, kChipMaxWidth), QToolButton::sizeHint().height());
}

QSize DockChip::minimumSizeHint() const
{
    // Room for a few letters and the ellipsis when many chips share the bar.
    const int letters = fontMetrics().horizontalAdvance(m_name.left(3) + QChar(0x2026));
    const QSize hint = sizeHint();
    return QSize(qMin(hint.width(), 2 * kChipPadX + kChipIcon + kChipGap + letters + 1), hint.height());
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
    // Nothing watches the disk for a chip: a painted chip asks again now and then.
    if (monotonicMs() - m_lastCheck > kRecheckMs)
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
    const QRect inner = rect().adjusted(kChipPadX, kChipPadY, -kChipPadX, -kChipPadY);
    icon().paint(&painter, QRect(inner.left(), inner.center().y() - kChipIcon / 2, kChipIcon, kChipIcon));
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.setFont(font());
    TextStyles::drawLine(&painter, fontMetrics(), labelRect(), m_name);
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
    m_symbol = new QLabel(this);
    m_symbol->setToolTip(tr("Dock: trascina qui le cartelle di destinazione"));
    layout->addWidget(m_symbol);
    // The bar paints its own background from the palette; the scroll area and its strip
    // paint none (no style sheet: it would freeze the chips' palette at the light one).
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setAutoFillBackground(false);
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
    connect(&AppearanceManager::shared(), &AppearanceManager::applied, this, &DockBar::recolor);
    ThemedListBackground::follow(this, ThemedListBackground::Kind::bars, QPalette::Window);
    recolor();
    rebuild();
}

void DockBar::recolor()
{
    // A label keeps the pixmap it was given: drawn again in the palette now in force.
    m_symbol->setPixmap(ShellIcons::named(QStringLiteral("user-bookmarks"), QStringLiteral("folder")).pixmap(16, 16));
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
        // Shown now, not when the layout gets round to it: a chip added to a bar already on
        // screen would otherwise count for nothing in the height measured below.
        chip->show();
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
    const QPointer<FileBrowserModel> shown(pane);
    connect(add, &QAction::triggered, menu, [dock, current, shown] {
        if (!shown || !shown->refuseArchiveCopy(current))
            dock->add({ current });
    });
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
    const QList<QUrl> dropped = FileDrops::urls(event->mimeData());
    const int added = m_dock->add(dropped);
    // The dock keeps no folder of a browsed archive's temporary copy: the pane says why.
    if (FileBrowserModel* pane = activePane(m_workspace); pane && added < dropped.size())
        pane->refuseArchiveItems(QSet<QUrl>(dropped.cbegin(), dropped.cend()));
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
