#include "views/folderviews/FileListView.h"

#include "core/base/NaturalOrder.h"
#include "core/files/FolderSizes.h"
#include "core/git/PaneGit.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/base/KeyFocus.h"
#include "views/base/PlainText.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/base/ThemedListBackground.h"
#include "views/folderviews/BlankAreaMenu.h"
#include "views/folderviews/ColumnBrowserView.h"
#include "views/folderviews/FileContextMenu.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListDelegate.h"
#include "views/folderviews/FileTableView.h"
#include "views/folderviews/IconGridView.h"
#include "views/folderviews/QuickLookController.h"
#include "views/shell/AppearanceManager.h"
#include "views/shell/WindowRouter.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace
{
const QString kShowFolderSizes = QStringLiteral("showFolderSizes");
constexpr int kMaxFolderSizeRequests = 300;

bool showFolderSizesSetting()
{
    return UserDefaults::shared().boolValue(kShowFolderSizes, false);
}

// The thin accent frame of the active pane; it takes no mouse events.
class ActiveFrame final : public QWidget
{
public:
    explicit ActiveFrame(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    QColor colour;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(QPen(colour, 1));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};
} // namespace

FileListView::FileListView(WorkspaceModel* workspace, TabState* tab, int index, QWidget* parent)
    : QWidget(parent)
    , m_workspace(workspace)
    , m_tab(tab)
    , m_index(index)
    , m_model(tab->pane(index))
    , m_openWindow(WindowRouter::shared().openAction())
{
    m_items = new FileItemModel(m_model, this);
    m_items->setShowFolderSizes(showFolderSizesSetting());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    m_table = new FileTableView(m_stack);
    m_table->setFileModel(m_items);
    m_grid = new IconGridView(m_stack);
    m_grid->setFileModel(m_items);
    // One selection for both presentations.
    QItemSelectionModel* own = m_grid->selectionModel();
    m_grid->setSelectionModel(m_table->selectionModel());
    delete own;
    m_stack->addWidget(m_table);
    m_stack->addWidget(m_grid);
    m_frame = new ActiveFrame(this);

    m_blankMenu = new BlankAreaMenu([this] {
        QList<BlankAreaMenu::Item> items;
        items.append({ tr("Nuova cartella"), [this] {
                          activate();
                          if (m_model) {
                              m_model->setSelection({});
                              m_model->newFolder();
                          }
                      } });
        items.append({ tr("Incolla"), [this] {
                          activate();
                          if (m_model)
                              m_model->paste();
                      } });
        const bool on = showFolderSizesSetting();
        items.append({ on ? tr("Nascondi la dimensione delle cartelle") : tr("Mostra la dimensione delle cartelle"),
            [on] { UserDefaults::shared().setBool(kShowFolderSizes, !on); } });
        return items;
    });

    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FileListView::viewSelectionChanged);
    // A reset leaves the view with no selection: it is put back whatever it was.
    connect(m_items, &FileItemModel::rowsReloaded, this, [this] {
        m_appliedSelection.reset();
        applyPaneSelection();
    });
    connect(m_model, &FileBrowserModel::selectionChanged, this, &FileListView::paneSelectionChanged);
    connect(m_model, &FileBrowserModel::currentURLChanged, this, &FileListView::activate);
    connect(m_model, &FileBrowserModel::viewModeChanged, this, &FileListView::choosePresentation);
    connect(m_model, &FileBrowserModel::searchResultsChanged, this, &FileListView::choosePresentation);
    connect(m_model, &FileBrowserModel::filterChanged, this, &FileListView::choosePresentation);
    connect(m_model, &FileBrowserModel::searchScopeChanged, this, &FileListView::choosePresentation);
    connect(m_model, &FileBrowserModel::activeTagChanged, this, &FileListView::choosePresentation);
    connect(m_model, &FileBrowserModel::activeSmartFolderChanged, this, &FileListView::choosePresentation);
    // A theme's list colour may change while the application palette stays as it was.
    connect(&AppearanceManager::shared(), &AppearanceManager::applied, this, &FileListView::updateFrame);
    connect(m_model, &FileBrowserModel::itemsChanged, this, &FileListView::requestFolderSizes);
    connect(m_model, &FileBrowserModel::iconSizeChanged, this, &FileListView::updateIconSizes);
    connect(m_model, &FileBrowserModel::listIconSizeChanged, this, &FileListView::updateIconSizes);
    connect(m_model, &FileBrowserModel::errorMessageChanged, this, &FileListView::showError);
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, [this](const QString& key) {
        if (key != kShowFolderSizes)
            return;
        m_items->setShowFolderSizes(showFolderSizesSetting());
        requestFolderSizes();
    });
    if (m_tab) {
        connect(m_tab, &TabState::activePaneChanged, this, &FileListView::updateFrame);
        connect(m_tab, &TabState::isDualChanged, this, &FileListView::updateFrame);
    }

    connect(m_table, &FileTableView::openRequested, this, [this](const QSet<QUrl>& urls) {
        if (m_model)
            m_model->open(urls);
    });
    connect(m_grid, &IconGridView::openRequested, this, [this](const QSet<QUrl>& urls) {
        if (m_model)
            m_model->open(urls);
    });
    connect(m_table, &FileTableView::fileMenuRequested, this, &FileListView::showFileMenu);
    connect(m_grid, &IconGridView::fileMenuRequested, this, &FileListView::showFileMenu);
    connect(m_table, &FileTableView::blankMenuRequested, this, [this](const QPoint& globalPos) {
        activate();
        blankAreaMenu()->popup(globalPos);
    });
    connect(m_grid, &IconGridView::activated, this, &FileListView::activate);
    connect(m_table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this] {
        m_appliedSelection.reset();
        applyPaneSelection();
    });

    m_table->viewport()->installEventFilter(this);
    m_grid->viewport()->installEventFilter(this);

    updateIconSizes();
    choosePresentation();
    applyPaneSelection();
    updateFrame();
    // The table asks for folder sizes whenever it is shown, the first time included.
    requestFolderSizes();
    if (!m_model->errorMessage().isEmpty())
        showError();
}

FileListView::~FileListView()
{
    delete m_blankMenu;
}

QWidget* FileListView::currentPresentation() const
{
    return m_stack->currentWidget();
}

QList<FileItem> FileListView::sortedItems() const
{
    return m_items->sortedItems();
}

QColor FileListView::accent() const
{
    return palette().color(QPalette::Active, QPalette::Highlight);
}

void FileListView::choosePresentation()
{
    if (!m_model)
        return;
    const ViewMode mode = m_model->viewMode();
    const bool columns = mode == ViewMode::columns && !m_model->isSearchActive();
    // The keys stay with the folder view whichever way its mode changed (a menu, the
    // toolbar, the command palette): the new presentation takes them from the old one.
    QWidget* shown = m_stack->currentWidget();
    const bool hadKeys = shown && KeyFocus::within(shown);
    if (columns) {
        if (!m_columns) {
            m_columns = new ColumnBrowserView(m_model, m_tab, m_index, m_workspace, m_stack);
            m_stack->addWidget(m_columns);
        }
        m_stack->setCurrentWidget(m_columns);
    } else {
        if (m_columns) {
            // Leaving columns drops them: coming back starts again at the pane's folder.
            m_stack->removeWidget(m_columns);
            m_columns->deleteLater();
            m_columns = nullptr;
        }
        QWidget* target = mode == ViewMode::icons ? static_cast<QWidget*>(m_grid) : static_cast<QWidget*>(m_table);
        const bool switched = m_stack->currentWidget() != target;
        m_stack->setCurrentWidget(target);
        if (switched && target == m_table)
            requestFolderSizes();
    }
    if (hadKeys && m_stack->currentWidget() != shown)
        m_stack->currentWidget()->setFocus(Qt::OtherFocusReason);
    updateIconSizes();
}

void FileListView::updateIconSizes()
{
    if (!m_model)
        return;
    const int listSide = int(m_model->listIconSize());
    m_table->setIconSide(listSide);
    m_grid->setIconSide(int(m_model->iconSize()));
    m_grid->setAccent(selectionColour());
    // Thumbnails in the table only above 32 points (the cheap icon below), in the grid always.
    if (m_stack->currentWidget() == m_grid)
        m_items->setThumbnailSize(int(m_model->iconSize()));
    else
        m_items->setThumbnailSize(listSide > 32 ? listSide : 0);
}

void FileListView::requestFolderSizes()
{
    if (!m_model || !showFolderSizesSetting() || m_model->viewMode() != ViewMode::list)
        return;
    QList<QUrl> folders;
    for (const FileItem& item : m_model->items()) {
        if (!item.isDirectory)
            continue;
        folders.append(item.url);
        if (folders.size() == kMaxFolderSizeRequests)
            break;
    }
    FolderSizes::shared().request(folders, true, false);
}

void FileListView::pinchChanged(double magnification)
{
    if (!m_model)
        return;
    const bool icons = m_model->viewMode() == ViewMode::icons;
    if (!m_pinchBase)
        m_pinchBase = icons ? m_model->iconSize() : m_model->listIconSize();
    const double size = magnification * *m_pinchBase;
    if (icons)
        m_model->setIconSize(std::clamp(size, 48.0, 192.0));
    else
        m_model->setListIconSize(std::clamp(size, 16.0, 64.0));
}

void FileListView::pinchEnded()
{
    m_pinchBase.reset();
    m_pinchMagnification = 1.0;
}

bool FileListView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        const auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            pinchEnded();
            return false;
        case Qt::ZoomNativeGesture:
            // The touchpad reports steps of magnification; the pinch adds them up.
            m_pinchMagnification += gesture->value();
            pinchChanged(qMax(0.01, m_pinchMagnification));
            event->accept(); // an event left unaccepted would travel on to the parent
            return true;
        case Qt::EndNativeGesture:
            pinchEnded();
            return false;
        default:
            return false;
        }
    }
    if (event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier))
            return false;
        // Each notch of the wheel is a short pinch of its own: a tenth larger or smaller.
        const double notches = wheel->angleDelta().y() / 120.0;
        if (notches != 0) {
            pinchEnded();
            pinchChanged(std::pow(1.1, notches));
            pinchEnded();
        }
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FileListView::activate()
{
    if (m_tab)
        m_tab->setActivePane(m_index);
}

void FileListView::viewSelectionChanged()
{
    if (m_applyingSelection || !m_model)
        return;
    m_appliedSelection.reset(); // the view's selection is the user's now
    m_publishingSelection = true;
    m_model->setSelection(m_table->selectedUrls());
    m_publishingSelection = false;
    paneSelectionChanged();
}

void FileListView::paneSelectionChanged()
{
    if (!m_model)
        return;
    if (!m_publishingSelection)
        applyPaneSelection();
    activate();
    QuickLookController& preview = QuickLookController::shared();
    if (preview.isVisible())
        preview.update(m_model->selection().values());
}

void FileListView::applyPaneSelection()
{
    if (!m_model)
        return;
    // The set the view already shows, unchanged (one shared copy: compared at once).
    if (m_appliedSelection && *m_appliedSelection == m_model->selection())
        return;
    // The rows are found from the smaller side: a large selection (everything selected,
    // then filtered) is looked up row by row, in display order, without building an index
    // of the rows' URLs; a small one through that index.
    const QSet<QUrl>& selected = m_model->selection();
    const int rowCount = m_items->rowCount();
    const int lastColumn = FileItemModel::ColumnCount - 1;
    QItemSelection selection;
    if (m_model->selectsAllShown() && selected.size() == rowCount) {
        if (rowCount > 0)
            selection.select(m_items->index(0, 0), m_items->index(rowCount - 1, lastColumn));
    } else {
        QList<int> rows;
        if (selected.size() >= rowCount) {
            for (int row = 0; row < rowCount; ++row) {
                if (selected.contains(m_items->itemAt(row).url))
                    rows.append(row);
            }
        } else {
            for (const QUrl& url : selected) {
                const int row = m_items->rowOf(url);
                if (row >= 0)
                    rows.append(row);
            }
            std::sort(rows.begin(), rows.end());
        }
        // One range per run of adjacent rows.
        for (int i = 0; i < rows.size();) {
            int j = i;
            while (j + 1 < rows.size() && rows.at(j + 1) == rows.at(j) + 1)
                ++j;
            selection.select(m_items->index(rows.at(i), 0), m_items->index(rows.at(j), lastColumn));
            i = j + 1;
        }
    }
    m_applyingSelection = true;
    QItemSelectionModel* model = m_table->selectionModel();
    model->select(selection, QItemSelectionModel::ClearAndSelect);
    // The arrows go on from the row shown selected, not from one left over from before a
    // filter or a reload.
    if (!selection.isEmpty() && !model->isSelected(model->currentIndex())) {
        const QModelIndex first = selection.first().topLeft();
        const int column = model->currentIndex().isValid() ? model->currentIndex().column() : 0;
        model->setCurrentIndex(first.siblingAtColumn(column), QItemSelectionModel::NoUpdate);
    }
    m_applyingSelection = false;
    m_appliedSelection = selected;
}

QMenu* FileListView::contextMenu(const QSet<QUrl>& subject)
{
    FileContextMenu::Context context;
    context.model = m_model;
    context.tab = m_tab;
    context.index = m_index;
    context.workspace = m_workspace;
    context.openWindow = m_openWindow;
    context.rename = [this](const QUrl& url) { startRename(url); };
    context.discardGit = [this](const QSet<QUrl>& urls) { confirmDiscard(urls); };
    return FileContextMenu::build(context, subject, this);
}

QMenu* FileListView::blankAreaMenu()
{
    return m_blankMenu->build(this);
}

void FileListView::showFileMenu(const QSet<QUrl>& subject, const QPoint& globalPos)
{
    activate();
    contextMenu(subject)->popup(globalPos);
}

FileListView::MenuPlace FileListView::menuPlace(const QAbstractItemView* view, const QContextMenuEvent& event)
{
    if (event.reason() == QContextMenuEvent::Mouse)
        return { view->indexAt(event.pos()), event.globalPos() };
    const QModelIndex current = view->currentIndex();
    const QRect row = view->visualRect(current).intersected(view->viewport()->rect());
    const QPoint at = row.isEmpty() ? QPoint(8, 8) : row.center();
    return { current, view->viewport()->mapToGlobal(at) };
}

void FileListView::showMenuOfCurrentRow()
{
    // The view that has the keys (in columns, the column in use) gets the request as the
    // desktop would send it for the Menu key.
    QWidget* target = QApplication::focusWidget();
    if (!target || !isAncestorOf(target))
        target = currentPresentation();
    if (!target)
        return;
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), target->mapToGlobal(QPoint()));
    QApplication::sendEvent(target, &request);
}

bool FileListView::handleFixedKey(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers mods = key.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if ((key.key() == Qt::Key_Menu && mods == Qt::NoModifier) || (key.key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
        showMenuOfCurrentRow();
        return true;
    }
    if (!m_model || mods != Qt::NoModifier)
        return false;
    const QSet<QUrl> selection = m_model->selection();
    switch (key.key()) {
    case Qt::Key_Delete:
        if (!selection.isEmpty()) {
            activate();
            m_model->moveToTrash(selection);
        }
        return true;
    case Qt::Key_F2:
        // One item at a time; several are renamed together by the batch rename, which
        // the message names.
        if (selection.size() == 1)
            startRename(*selection.begin());
        else if (selection.size() > 1)
            m_model->setErrorMessage(tr("F2 rinomina un elemento alla volta, e ne sono selezionati %1. Per rinominarne "
                                        "diversi insieme usa «Rinomina multipla…».")
                                         .arg(selection.size()));
        else
            QApplication::beep();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!selection.isEmpty())
            m_model->open(selection);
        return true;
    case Qt::Key_Backspace:
        // Up to the parent folder, as the desktop's other file managers do.
        activate();
        m_model->goUp();
        return true;
    default:
        return false;
    }
}

void FileListView::copySelection()
{
    if (m_model)
        m_model->copy(m_model->selection());
}

void FileListView::cutSelection()
{
    if (m_model)
        m_model->cut(m_model->selection());
}

void FileListView::paste()
{
    activate();
    if (m_model)
        m_model->paste();
}

void FileListView::deleteSelection()
{
    if (m_model)
        m_model->moveToTrash(m_model->selection());
}

void FileListView::selectAll()
{
    if (m_model)
        m_model->selectAllShown();
}

void FileListView::startRename(const QUrl& url)
{
    if (m_renameDialog)
        m_renameDialog->close();
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(tr("Rinomina"));
    dialog->setFixedWidth(360);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* title = new QLabel(tr("Rinomina"), dialog);
    title->setFont(TextStyles::font(TextStyle::Headline));
    layout->addWidget(title);
    auto* field = new QLineEdit(dialog);
    field->setPlaceholderText(tr("Nome"));
    // Shown as the model reads it back: each byte that is not text as one U+FFFD.
    const QString shown = FileBrowserModel::editableName(url);
    field->setText(shown);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(tr("Annulla"), QDialogButtonBox::RejectRole);
    QPushButton* commit = buttons->addButton(tr("Rinomina"), QDialogButtonBox::AcceptRole);
    commit->setDefault(true);
    Q_UNUSED(cancel);
    layout->addWidget(buttons);
    QPointer<FileBrowserModel> model = m_model;
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, field, model, url] {
        const QString text = field->text();
        dialog->accept();
        if (model)
            model->rename(url, text);
    });
    m_renameDialog = dialog;
    m_renameField = field;
    // The name without its extension is selected, ready to be typed over.
    const int dot = int(shown.lastIndexOf(QLatin1Char('.')));
    field->setSelection(0, dot > 0 ? dot : int(shown.size()));
    dialog->open();
    field->setFocus();
}

QString FileListView::discardedNames(const QSet<QUrl>& urls)
{
    // The first few names, in the list's order, then how many more: the user sees what is
    // about to be lost before saying yes.
    constexpr int kShown = 5;
    QStringList names;
    for (const QUrl& url : urls)
        names << url.fileName(QUrl::FullyDecoded);
    NaturalOrder::sort(names);
    QStringList shown;
    for (const QString& name : names.mid(0, kShown))
        shown << QStringLiteral("«%1»").arg(name);
    QString text = shown.join(QStringLiteral(", "));
    const qsizetype more = names.size() - shown.size();
    if (more == 1)
        text += tr(" e un altro file");
    else if (more > 1)
        text += tr(" e altri %1 file").arg(more);
    return text + QLatin1Char('.');
}

void FileListView::confirmDiscard(const QSet<QUrl>& urls)
{
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Annullare le modifiche?"),
        tr("I file seguiti da Git tornano come nell'ultimo commit (le modifiche si perdono). I file nuovi vanno nel Cestino."),
        QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("discardConfirmation"));
    box->setInformativeText(discardedNames(urls));
    // The names are the disk's: the informative line, which Qt would read as markup (a
    // name that is a link, or opens a comment that hides the names after it), stays text.
    PlainText::messageBox(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* discard = box->addButton(tr("Annulla le modifiche"), QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(tr("Non farlo"), QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    QPointer<FileBrowserModel> model = m_model;
    connect(box, &QMessageBox::buttonClicked, this, [discard, model, urls](QAbstractButton* button) {
        if (button == discard && model)
            PaneGit::discard(*model, urls);
    });
    m_discardBox = box;
    box->open();
}

void FileListView::showError()
{
    if (!m_model)
        return;
    const QString message = m_model->errorMessage();
    if (message.isEmpty()) {
        if (m_errorAlert)
            m_errorAlert->close();
        return;
    }
    if (m_errorAlert) {
        m_errorAlert->setText(message);
        PlainText::messageBox(*m_errorAlert);
        return;
    }
    // A server's message, names of files: plain, and within the screen however long.
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Errore"), message, QMessageBox::NoButton, this);
    PlainText::messageBox(*box);
    box->addButton(tr("OK"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPointer<FileBrowserModel> model = m_model;
    connect(box, &QMessageBox::finished, this, [model] {
        if (model)
            model->clearErrorMessage();
    });
    m_errorAlert = box;
    box->open();
}

bool FileListView::showsActiveFrame() const
{
    return m_frame->isVisible();
}

bool FileListView::isInactivePane() const
{
    return m_tab && m_tab->isDual() && m_tab->activePane() != m_index;
}

QColor FileListView::inactiveHighlight(const QPalette& palette)
{
    // A neutral grey between the background and the text: seen as a selection, never
    // taken for the accent of the pane the keys go to.
    return TextStyles::blend(
        palette.color(QPalette::Active, QPalette::Base), palette.color(QPalette::Active, QPalette::Text), 0.2);
}

QColor FileListView::selectionColour() const
{
    return isInactivePane() ? inactiveHighlight(listPalette()) : accent();
}

QPalette FileListView::listPalette() const
{
    // The table, the grid and the columns lie on the theme's list colour when it has one.
    QPalette p = palette();
    ThemedListBackground::apply(p, ThemedListBackground::Kind::content, QPalette::Base);
    return p;
}

void FileListView::applySelectionColours()
{
    // The views below take this pane's palette with the highlight roles set for its state.
    QPalette p = listPalette();
    if (isInactivePane()) {
        const QColor inactive = inactiveHighlight(p);
        for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
            p.setColor(group, QPalette::Highlight, inactive);
            p.setColor(group, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::Text));
        }
    }
    m_stack->setPalette(p);
    m_grid->setAccent(selectionColour());
}

void FileListView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new appearance: the colours of the selection follow it.
    if (event->type() == QEvent::PaletteChange)
        updateFrame();
}

void FileListView::updateFrame()
{
    applySelectionColours();
    const bool show = m_tab && m_tab->isDual() && m_tab->activePane() == m_index;
    // The accent softened towards the list, as far as the frame still marks the pane: it
    // stands out from the list at 3:1, as a graphic must, on any theme's list and accent.
    const QColor base = listPalette().color(QPalette::Active, QPalette::Base);
    static_cast<ActiveFrame*>(m_frame)->colour = TextTones::readable(TextStyles::blend(base, accent(), 0.6), base, 3.0);
    m_frame->setGeometry(rect());
    m_frame->setVisible(show);
    if (show) {
        m_frame->raise();
        m_frame->update(); // a new look may change its colour alone
    }
}

void FileListView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_frame->setGeometry(rect());
}
