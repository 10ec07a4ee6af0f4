/*
 * Shows the current folder as a row of clickable crumbs and turns into a text field for typing a
 * path. A stack switches between the two; m_editing says which is active, and startEditing and
 * stopEditing are the ways in and out. Subfolder names for the chevron menus and for Tab
 * completion are listed on worker threads and brought back to the GUI thread through qApp.
 * Generation counters let results that come too late be dropped. m_skipClear marks text that the
 * bar sets itself, so that textEdited does not treat it as typing.
 */
#include "views/folderviews/BreadcrumbBar.h"

#include "core/archives/ArchiveBrowser.h"
#include "core/files/FolderNode.h"
#include "core/remote/RemoteScheme.h"
#include "views/base/MenuButtons.h"
#include "views/base/PlainText.h"
#include "views/base/TextStyle.h"
#include "views/folderviews/BreadcrumbPath.h"
#include "views/folderviews/FileDrops.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace
{
constexpr int kRowHeight = 24;

// The subfolder names of `folder`, listed off the GUI thread: local folders from the
// disk, remote ones through the pane's provider (their session's queue).
QStringList listSubfolders(const std::shared_ptr<const FileSystemProvider>& provider, const QUrl& folder, bool showHidden)
{
    // Runs on a worker thread, so it works only with its arguments and touches no widget. The
    // provider is used for remote folders alone.
    QStringList names;
    if (RemoteScheme::isRemote(folder)) {
        try {
            for (const FileItem& item : provider->list(folder, showHidden))
                if (item.isDirectory)
                    names.append(item.name);
        } catch (...) {
            // A failed remote listing looks the same as a folder without subfolders. An exception
            // that left this function would skip the call back to the GUI thread, and the menu
            // would keep its waiting row.
            return {};
        }
        return names;
    }
    for (const QUrl& url : FolderNode::subfolders(folder, showHidden))
        names.append(url.adjusted(QUrl::StripTrailingSlash).fileName());
    return names;
}

QUrl child(const QUrl& folder, const QString& name)
{
    return BreadcrumbPath::resolve(name, folder);
}

QIcon folderIcon(const QUrl& url)
{
    Q_UNUSED(url);
    return QIcon::fromTheme(QStringLiteral("folder"));
}
} // namespace

// ---- BreadcrumbField ------------------------------------------------------------------

bool BreadcrumbField::event(QEvent* event)
{
    // Tab must be caught here, since QWidget::event uses it to move the focus before keyPressEvent
    // would see it. Backtab counts as Tab and also asks for a completion.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            emit tabPressed();
            return true; // Tab never moves the focus out of the field
        }
    }
    return QLineEdit::event(event);
}

void BreadcrumbField::keyPressEvent(QKeyEvent* event)
{
    // Escape is not passed on, so no parent such as a dialog reacts to it as well; the bar decides
    // what it means.
    if (event->key() == Qt::Key_Escape) {
        emit escapePressed();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// ---- CrumbButton ----------------------------------------------------------------------

CrumbButton::CrumbButton(FileBrowserModel* model, const QUrl& folder, QWidget* parent)
    : QToolButton(parent)
    , m_model(model)
    , m_folder(folder)
{
    setAutoRaise(true);
    setAcceptDrops(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(14, 14));
    setFont(TextStyles::font(TextStyle::Callout));
}

void CrumbButton::dragEnterEvent(QDragEnterEvent* event)
{
    if (FileDrops::urls(event->mimeData()).isEmpty())
        event->ignore();
    else
        FileDrops::acceptMove(event);
}

void CrumbButton::dragMoveEvent(QDragMoveEvent* event)
{
    // Move events follow only after dragEnterEvent has accepted the drag, so the check for file
    // URLs is not repeated.
    FileDrops::acceptMove(event);
}

void CrumbButton::dropEvent(QDropEvent* event)
{
    FileDrops::drop(m_model, event, m_folder);
}

// ---- BreadcrumbBar --------------------------------------------------------------------

BreadcrumbBar::BreadcrumbBar(FileBrowserModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setFont(TextStyles::font(TextStyle::Callout));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    m_crumbRow = new QWidget(m_stack);
    m_crumbLayout = new QHBoxLayout(m_crumbRow);
    m_crumbLayout->setContentsMargins(0, 0, 0, 0);
    m_crumbLayout->setSpacing(0);
    m_crumbRow->installEventFilter(this);
    // The row never asks for the width of all its crumbs: the leading ones make way
    // (fitCrumbs), so a narrow pane keeps its folder's name whole.
    m_crumbRow->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_overflow = new QToolButton(m_crumbRow);
    m_overflow->setObjectName(QStringLiteral("hiddenCrumbs"));
    m_overflow->setAutoRaise(true);
    m_overflow->setText(QStringLiteral("…"));
    m_overflow->setToolTip(tr("Cartelle superiori"));
    m_overflow->setPopupMode(QToolButton::InstantPopup);
    MenuButtons::hideIndicator(m_overflow);
    // The overflow button and its menu live as long as the bar. fitCrumbs only refills the menu
    // and shows or hides the button.
    m_overflow->setMenu(new QMenu(m_overflow));
    m_overflow->hide();
    m_field = new BreadcrumbField(m_stack);
    m_field->setPlaceholderText(tr("Percorso"));
    m_field->setFrame(false);
    m_stack->addWidget(m_crumbRow);
    m_stack->addWidget(m_field);
    // The height is fixed from the field, so switching between crumbs and field does not move what
    // lies below.
    setFixedHeight(qMax(m_field->sizeHint().height(), 22));

    // The suggestion list hangs below the field in a window of its own that never takes
    // the focus, so typing stays in the field.
    m_popup = new QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    m_popup->setAttribute(Qt::WA_ShowWithoutActivating);
    m_popup->setFrameShape(QFrame::StyledPanel);
    m_popup->setBackgroundRole(QPalette::Window);
    m_popup->setAutoFillBackground(true);
    auto* popupOuter = new QVBoxLayout(m_popup);
    popupOuter->setContentsMargins(1, 2, 1, 2);
    auto* scroll = new QScrollArea(m_popup);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    m_popupLayout = new QVBoxLayout(list);
    m_popupLayout->setContentsMargins(0, 0, 0, 0);
    m_popupLayout->setSpacing(0);
    scroll->setWidget(list);
    popupOuter->addWidget(scroll);

    connect(m_field, &BreadcrumbField::tabPressed, this, &BreadcrumbBar::complete);
    // Escape works in two steps: the first press closes an open suggestion list and keeps the
    // text, the next one ends editing and gives the keys back.
    connect(m_field, &BreadcrumbField::escapePressed, this, [this] {
        if (!m_suggestions.isEmpty()) {
            setSuggestions({});
            return;
        }
        stopEditing();
        emit keysReleased();
    });
    connect(m_field, &QLineEdit::returnPressed, this, &BreadcrumbBar::commit);
    connect(m_field, &QLineEdit::textChanged, this, &BreadcrumbBar::textEdited);
    m_field->installEventFilter(this);
    connect(model, &FileBrowserModel::currentURLChanged, this, &BreadcrumbBar::rebuildCrumbs);
    rebuildCrumbs();
}

BreadcrumbBar::~BreadcrumbBar()
{
    // The popup is a window without a parent, so nothing else would delete it.
    delete m_popup;
}

QString BreadcrumbBar::text() const
{
    return m_field->text();
}

QMenu* BreadcrumbBar::subfolderMenu(int i) const
{
    QToolButton* chevron = m_chevrons.value(i);
    return chevron ? chevron->menu() : nullptr;
}

void BreadcrumbBar::rebuildCrumbs()
{
    // A click on a crumb navigates, which can lead back here while that button is still handling
    // its click. Deleting it at once would pull it away under its own signal.
    for (CrumbButton* b : std::as_const(m_crumbs))
        b->deleteLater();
    for (QToolButton* b : std::as_const(m_chevrons))
        b->deleteLater();
    m_crumbs.clear();
    m_chevrons.clear();
    // Taking the items out frees only the layout's entries, not the widgets. The overflow button
    // survives this way and is put back as the first item.
    while (QLayoutItem* item = m_crumbLayout->takeAt(0))
        delete item;
    m_crumbLayout->addWidget(m_overflow);
    if (!m_model)
        return;
    const QUrl current = m_model->currentURL();
    std::optional<QUrl> stop;
    std::optional<ArchiveBrowser::Context> archive;
    if (!RemoteScheme::isRemote(current)) {
        // Inside a local archive the crumbs begin at the archive's root, not at the root of the
        // disk. Remote folders are not looked up as archives.
        archive = ArchiveBrowser::context(current);
        if (archive)
            stop = archive->root;
    }
    const QList<QUrl> folders = BreadcrumbPath::components(current, stop);
    for (int i = 0; i < folders.size(); ++i) {
        const QUrl folder = folders.at(i);
        auto* crumb = new CrumbButton(m_model, folder, m_crumbRow);
        QString title = BreadcrumbPath::title(folder);
        QIcon icon = folderIcon(folder);
        // The first crumb stands for the archive itself, so it carries the file's name and an icon
        // chosen by extension alone, without reading the file.
        if (i == 0 && archive) {
            title = archive->archive.fileName();
            static const QMimeDatabase db;
            icon = QIcon::fromTheme(db.mimeTypeForFile(title, QMimeDatabase::MatchExtension).iconName());
        }
        crumb->setText(PlainText::menuTitle(title));
        crumb->setToolTip(PlainText::toolTip(title));
        crumb->setIcon(icon);
        crumb->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(crumb, &QToolButton::clicked, this, [this, folder] {
            if (m_model)
                m_model->navigate(folder, true);
        });
        auto* chevron = new QToolButton(m_crumbRow);
        chevron->setAutoRaise(true);
        chevron->setArrowType(Qt::RightArrow);
        chevron->setPopupMode(QToolButton::InstantPopup);
        MenuButtons::hideIndicator(chevron);
        chevron->setFixedSize(14, 18);
        auto* menu = new QMenu(chevron);
        chevron->setMenu(menu);
        // The menu is filled each time it opens, so building the crumbs lists no folder. The
        // folder is captured by value because the handler outlives the loop.
        connect(menu, &QMenu::aboutToShow, this, [this, menu, folder] { fillMenu(menu, folder); });
        m_crumbLayout->addWidget(crumb);
        m_crumbLayout->addWidget(chevron);
        m_crumbs.append(crumb);
        m_chevrons.append(chevron);
    }
    m_crumbLayout->addStretch(1);
    fitCrumbs();
}

void BreadcrumbBar::fitCrumbs()
{
    const int n = int(m_crumbs.size());
    if (n == 0) {
        m_overflow->hide();
        return;
    }
    const int available = m_crumbRow->width();
    const int overflowWidth = m_overflow->sizeHint().width();
    // Size hints are used for the crumbs because their real width is not settled before the layout
    // has run and may be limited by the last step below. The chevrons have a fixed width.
    auto widthOf = [this](int i) { return m_crumbs.at(i)->sizeHint().width() + m_chevrons.at(i)->width(); };
    // The current folder always stays; its ancestors join it from the nearest outwards
    // while they fit, keeping room for the button that lists the ones left out.
    int first = n - 1;
    int used = widthOf(first);
    while (first > 0) {
        // No room is kept when the next crumb is the outermost one, as nothing would be hidden
        // then. Take four crumbs of 80 pixels each, a 20 pixel button and 200 available: the third
        // fits (80 + 80 + 20 = 180), the second does not (160 + 80 + 20 = 260), so two are shown
        // and two go to the menu.
        const int reserve = first - 1 > 0 ? overflowWidth : 0;
        if (used + widthOf(first - 1) + reserve > available)
            break;
        used += widthOf(first - 1);
        --first;
    }
    for (int i = 0; i < n; ++i) {
        m_crumbs.at(i)->setVisible(i >= first);
        m_chevrons.at(i)->setVisible(i >= first);
    }
    m_overflow->setVisible(first > 0);
    QMenu* menu = m_overflow->menu();
    menu->clear();
    for (int i = 0; i < first; ++i) {
        const QUrl folder = m_crumbs.at(i)->folder();
        // The crumb's text has already been through PlainText::menuTitle, so it is passed on
        // unchanged.
        QAction* a = menu->addAction(m_crumbs.at(i)->icon(), m_crumbs.at(i)->text());
        connect(a, &QAction::triggered, this, [this, folder] {
            if (m_model)
                m_model->navigate(folder, true);
        });
    }
    // Only a name longer than the whole bar is shortened.
    CrumbButton* last = m_crumbs.last();
    const int room = available - m_chevrons.last()->width() - (first > 0 ? overflowWidth : 0);
    // The limit is lifted again when the name fits, so the crumb regains its full width as the
    // pane grows. With 100 pixels, a chevron of 14 and a button of 20 the name gets 66; 24 is the
    // floor, which also covers a row that has no width yet.
    last->setMaximumWidth(last->sizeHint().width() > room ? qMax(room, 24) : QWIDGETSIZE_MAX);
}

void BreadcrumbBar::fillMenu(QMenu* menu, const QUrl& folder)
{
    menu->clear();
    // The disabled row stands in until the listing arrives, so the menu opens at once even for a
    // slow server.
    QAction* waiting = menu->addAction(QStringLiteral("…"));
    waiting->setEnabled(false);
    if (!m_model)
        return;
    const auto provider = m_model->provider();
    const bool showHidden = m_model->showHidden();
    // Each opening lists afresh; an older listing that arrives late is dropped.
    const quint64 generation = menu->property("generation").toULongLong() + 1;
    menu->setProperty("generation", generation);
    QPointer<QMenu> target(menu);
    QPointer<BreadcrumbBar> self(this);
    (void)QtConcurrent::run([=] {
        QStringList names = listSubfolders(provider, folder, showHidden);
        // The result is posted to qApp, which outlives both menu and bar, and the guarded pointers
        // are checked only there, on the GUI thread where the widgets are destroyed.
        QMetaObject::invokeMethod(
            qApp,
            [=] {
                if (!target || !self || target->property("generation").toULongLong() != generation)
                    return;
                target->clear();
                if (names.isEmpty()) {
                    target->addAction(tr("Nessuna sottocartella"))->setEnabled(false);
                } else {
                    for (const QString& name : names) {
                        const QUrl url = child(folder, name);
                        QAction* a = target->addAction(QIcon::fromTheme(QStringLiteral("folder")), PlainText::menuTitle(name));
                        connect(a, &QAction::triggered, self, [self, url] {
                            if (self && self->m_model)
                                self->m_model->navigate(url, true);
                        });
                    }
                }
                // An open menu was sized for the single waiting row and has to be fitted to its
                // new entries.
                if (target->isVisible())
                    target->adjustSize();
                emit self->listingApplied();
            },
            Qt::QueuedConnection);
    });
}

void BreadcrumbBar::mousePressEvent(QMouseEvent* event)
{
    if (!m_editing && event->button() == Qt::LeftButton) {
        startEditing();
        return;
    }
    QWidget::mousePressEvent(event);
}

bool BreadcrumbBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_crumbRow && event->type() == QEvent::Resize)
        fitCrumbs();
    // The crumbs and chevrons take their own clicks, so a press that arrives here hit the bare
    // part of the row.
    if (watched == m_crumbRow && event->type() == QEvent::MouseButtonPress && !m_editing) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            startEditing();
            return true;
        }
    }
    if (watched == m_field && event->type() == QEvent::FocusOut && m_editing) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // The suggestion list never takes the focus; a real departure ends editing.
        if (reason != Qt::PopupFocusReason)
            stopEditing();
    }
    return QWidget::eventFilter(watched, event);
}

void BreadcrumbBar::startEditing()
{
    if (!m_model)
        return;
    // Every edit starts from the folder shown now, a server's as its full location, all
    // selected: what is typed replaces it.
    m_editing = true;
    m_skipClear = true;
    m_field->setText(BreadcrumbPath::fieldText(m_model->currentURL()));
    // setText emits textChanged only when the text differs. If it was the same, textEdited has not
    // used up the flag, and without this reset the first typed character would be mistaken for the
    // bar's own change.
    m_skipClear = false;
    setSuggestions({});
    m_stack->setCurrentWidget(m_field);
    m_field->setFocus(Qt::MouseFocusReason);
    m_field->selectAll();
}

void BreadcrumbBar::stopEditing()
{
    if (!m_editing)
        return;
    // The flag is cleared first because hiding the field takes its focus away. The FocusOut that
    // follows passes through eventFilter, which would otherwise call this method again.
    m_editing = false;
    // A completion still being listed carries the old number and is dropped when it arrives.
    ++m_completionGeneration;
    setSuggestions({});
    m_stack->setCurrentWidget(m_crumbRow);
}

void BreadcrumbBar::commit()
{
    if (!m_editing || !m_model)
        return;
    // The text is resolved against the folder shown now, so a relative name must be read before
    // navigation changes that folder.
    const QUrl target = BreadcrumbPath::resolve(m_field->text(), m_model->currentURL());
    // Navigating may destroy the bar, so it is checked before the last signal is sent.
    const QPointer<BreadcrumbBar> self(this);
    stopEditing();
    m_model->navigate(target, true);
    if (self)
        emit keysReleased();
}

void BreadcrumbBar::textEdited()
{
    // The flag covers exactly one change and is used up by it. Code that leaves it set must
    // therefore be sure that setText really changes the text.
    if (m_skipClear) {
        m_skipClear = false;
        return;
    }
    ++m_completionGeneration; // a completion still on its way no longer fits the text
    setSuggestions({});
}

void BreadcrumbBar::complete()
{
    if (!m_model || !m_editing)
        return;
    const QString text = m_field->text();
    const QUrl base = BreadcrumbPath::completionBase(text, m_model->currentURL());
    // A last part that begins with a dot asks for hidden folders, even when the pane does not show
    // them.
    const bool showHidden = m_model->showHidden() || BreadcrumbPath::split(text).partial.startsWith(QLatin1Char('.'));
    const auto provider = m_model->provider();
    // All that the worker needs is read here on the GUI thread and copied. A second Tab raises the
    // number, so only the latest request may change the field.
    const quint64 generation = ++m_completionGeneration;
    QPointer<BreadcrumbBar> self(this);
    (void)QtConcurrent::run([=] {
        const QStringList names = listSubfolders(provider, base, showHidden);
        QMetaObject::invokeMethod(
            qApp,
            [=] {
                if (!self || self->m_completionGeneration != generation || !self->m_editing || self->m_field->text() != text)
                    return;
                const BreadcrumbPath::Completion result = BreadcrumbPath::complete(text, names);
                if (result.beep)
                    QApplication::beep();
                // The text is compared first so that setText is sure to emit textChanged and use
                // up m_skipClear. Typing in the field would clear the suggestions, whereas this
                // change must leave them to the next call.
                if (result.text != text) {
                    self->m_skipClear = true;
                    self->m_field->setText(result.text);
                }
                self->setSuggestions(result.suggestions);
                emit self->listingApplied();
            },
            Qt::QueuedConnection);
    });
}

void BreadcrumbBar::takeSuggestion(const QString& name)
{
    // Puts the chosen name into the text as a completion would, without navigating. Editing goes
    // on, so the next Tab or Enter starts from the new path.
    const QString next = BreadcrumbPath::take(m_field->text(), name);
    if (next != m_field->text()) {
        m_skipClear = true;
        m_field->setText(next);
    }
    setSuggestions({});
    m_field->setFocus(Qt::OtherFocusReason);
}

void BreadcrumbBar::setSuggestions(const QStringList& names)
{
    m_suggestions = names;
    while (QLayoutItem* item = m_popupLayout->takeAt(0)) {
        // A click on a row ends up here through takeSuggestion, so that row is still handling its
        // click and may only be deleted later.
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    if (names.isEmpty()) {
        m_popup->hide();
        return;
    }
    for (const QString& name : names) {
        auto* row = new QPushButton(QIcon::fromTheme(QStringLiteral("folder")), PlainText::menuTitle(name));
        row->setFlat(true);
        // Without this a click on a row would take the focus from the field, and the FocusOut
        // would end editing before the suggestion was taken.
        row->setFocusPolicy(Qt::NoFocus);
        row->setStyleSheet(QStringLiteral("text-align: left; padding: 3px 8px;"));
        row->setFixedHeight(kRowHeight);
        connect(row, &QPushButton::clicked, this, [this, name] { takeSuggestion(name); });
        m_popupLayout->addWidget(row);
    }
    m_popupLayout->addStretch(1);
    placePopup();
    m_popup->show();
}

void BreadcrumbBar::placePopup()
{
    // The 4 pixels match the top and bottom margins of the popup's layout. Three names give 3 * 24
    // + 4 = 76 and nine give exactly 220; from the tenth on the height stays and the list scrolls.
    const int height = qMin(220, kRowHeight * int(m_suggestions.size()) + 4);
    m_popup->setFixedSize(280, height);
    // The popup is a window of its own, so its place has to be given in screen coordinates.
    m_popup->move(m_field->mapToGlobal(QPoint(0, 24)));
}
