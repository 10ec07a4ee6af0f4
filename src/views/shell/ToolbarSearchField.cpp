/*
 * Shows and edits the search state of one FileBrowserModel, the pane given to setPane(). User
 * actions are written to the pane, and the pane's change signals lead to refresh(), which updates
 * the widgets from it. Edits therefore travel one way round, and a change made elsewhere shows up
 * here too. The widgets are all built in the constructor, before setPane() can cause the first
 * refresh. Until a pane is set, and after it is destroyed, the controls do nothing to it because
 * the guarded pointer is null.
 */
#include "views/shell/ToolbarSearchField.h"
#include "views/base/ShellIcons.h"

#include "core/files/FileBrowserModel.h"
#include "core/files/TagPalette.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/base/MenuButtons.h"
#include "views/base/TextStyle.h"
#include "views/shell/AppearanceManager.h"

#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QToolTip>

namespace
{
// The menu is built by walking this array, so its order is the menu's order, and a scope missing
// here could not be chosen from the menu.
const SearchScope kScopes[] = { SearchScope::filter, SearchScope::folder, SearchScope::computer, SearchScope::contentFolder,
    SearchScope::contentComputer };
}

// The scope comes as an int because the header does not declare SearchScope. A number that matches
// no scope falls through the switch and gives an empty string.
QString ToolbarSearchField::scopeTitle(int scope)
{
    switch (SearchScope(scope)) {
    case SearchScope::filter:
        return tr("Filtra la cartella");
    case SearchScope::folder:
        return tr("Ricerca: questa cartella");
    case SearchScope::computer:
        return tr("Ricerca: tutto il computer");
    case SearchScope::contentFolder:
        return tr("Nel testo dei file: questa cartella");
    case SearchScope::contentComputer:
        return tr("Nel contenuto dei file: tutto il computer (Ricerca)");
    }
    return {};
}

// Coarser than the titles: the folder and computer variants share a text, since the scope button's
// tooltip already tells them apart.
QString ToolbarSearchField::scopePlaceholder(int scope)
{
    switch (SearchScope(scope)) {
    case SearchScope::filter:
        return tr("Filtra");
    case SearchScope::folder:
    case SearchScope::computer:
        return tr("Cerca");
    case SearchScope::contentFolder:
    case SearchScope::contentComputer:
        return tr("Cerca nel contenuto");
    }
    return {};
}

ToolbarSearchField::ToolbarSearchField(WorkspaceModel* workspace, QWidget* parent)
    : QWidget(parent)
    , m_workspace(workspace)
{
    setObjectName(QStringLiteral("searchField"));
    setFixedWidth(200);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(4);

    m_scope = new QToolButton(this);
    m_scope->setObjectName(QStringLiteral("scopeMenu"));
    m_scope->setAutoRaise(true);
    m_scope->setPopupMode(QToolButton::InstantPopup);
    MenuButtons::hideIndicator(m_scope);
    auto* menu = new QMenu(this);
    menu->addSection(tr("Cerca"));
    auto* group = new QActionGroup(menu);
    for (SearchScope scope : kScopes) {
        QAction* a = menu->addAction(scopeTitle(int(scope)));
        a->setCheckable(true);
        a->setData(int(scope));
        group->addAction(a);
        // The pane is looked up when the action fires, not when the menu is built, so the same
        // menu serves whichever pane is set by then.
        connect(a, &QAction::triggered, this, [this, scope] {
            if (m_pane)
                m_pane->setSearchScope(scope);
        });
    }
    menu->addSeparator();
    menu->addAction(tr("Salva come cartella intelligente…"), this, [this] {
        // The draft is taken from the pane at the click, and each request gets a new id, so asking
        // twice with the same search still gives two different ids.
        if (m_pane)
            m_workspace->setSmartFolderRequest(SmartFolderRequest { QUuid::createUuid(), m_pane->smartFolderDraft() });
    });
    // The check marks are set each time the menu opens, because the scope may have changed through
    // the pane, or the pane itself may have been replaced. Without a pane no entry is checked.
    connect(menu, &QMenu::aboutToShow, this, [this, group] {
        for (QAction* a : group->actions())
            a->setChecked(m_pane && a->data().toInt() == int(m_pane->searchScope()));
    });
    m_scope->setMenu(menu);
    row->addWidget(m_scope);

    QLabel* symbol = nullptr;
    m_smartChip = chip(&m_smartName, &symbol, [this] {
        if (m_pane)
            m_pane->setActiveSmartFolder(std::nullopt);
    });
    m_smartSymbol = symbol;
    m_smartChip->setObjectName(QStringLiteral("smartFolderChip"));
    row->addWidget(m_smartChip);
    m_tagChip = chip(&m_tagName, &m_tagDot, [this] {
        if (m_pane)
            m_pane->setActiveTag(std::nullopt);
    });
    m_tagChip->setObjectName(QStringLiteral("tagChip"));
    m_tagName->setWordWrap(true);
    row->addWidget(m_tagChip);

    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("searchText"));
    m_text->setFrame(false);
    // The field draws its own rounded background. Only the base colour is set here, so the
    // text and placeholder colours keep following the application palette (a style sheet
    // would freeze them at the palette of the moment it was polished).
    QPalette transparent;
    transparent.setColor(QPalette::Base, Qt::transparent);
    m_text->setPalette(transparent);
    // textEdited fires for the user's typing but not for setText(), so the text that refresh()
    // writes into the field is not sent back to the pane as a new filter.
    connect(m_text, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_pane)
            m_pane->setFilter(text);
    });
    row->addWidget(m_text, 1);
    m_text->installEventFilter(this);
    m_refusal = new QLabel(this);
    m_refusal->setObjectName(QStringLiteral("searchRefusal"));
    m_refusal->setPixmap(ShellIcons::named(QStringLiteral("dialog-information")).pixmap(12, 12));
    m_refusal->hide();
    row->addWidget(m_refusal);

    // Must come after both chips and the smart folder symbol exist, as it uses all three without a
    // check.
    recolorChips();
    connect(&AppearanceManager::shared(), &AppearanceManager::applied, this, &ToolbarSearchField::recolorChips);

    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("clearSearch"));
    m_clear->setAutoRaise(true);
    m_clear->setIcon(ShellIcons::named(QStringLiteral("edit-clear")));
    m_clear->setIconSize(QSize(12, 12));
    connect(m_clear, &QToolButton::clicked, this, [this] {
        if (m_pane)
            m_pane->setFilter(QString());
    });
    row->addWidget(m_clear);
}

// Builds a hidden chip made of a symbol, a text and a remove button. The two labels are handed
// back through the pointers, so that refresh() can fill them later. The remove button only runs
// the callback: the chip disappears when the pane reports that its filter is gone.
QWidget* ToolbarSearchField::chip(QLabel** label, QLabel** symbol, std::function<void()> remove)
{
    auto* c = new QWidget(this);
    c->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(c);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(3);
    *symbol = new QLabel(c);
    row->addWidget(*symbol);
    *label = new QLabel(c);
    (*label)->setTextFormat(Qt::PlainText);
    (*label)->setFont(TextStyles::font(TextStyle::Caption));
    row->addWidget(*label);
    auto* x = new QToolButton(c);
    x->setAutoRaise(true);
    x->setIcon(ShellIcons::named(QStringLiteral("window-close")));
    x->setIconSize(QSize(8, 8));
    connect(x, &QToolButton::clicked, this, [remove = std::move(remove)] { remove(); });
    row->addWidget(x);
    c->hide();
    return c;
}

void ToolbarSearchField::recolorChips()
{
    // A label keeps the pixmap it was given: drawn again in the palette now in force.
    m_smartSymbol->setPixmap(
        ShellIcons::named(QStringLiteral("folder-saved-search"), QStringLiteral("system-search")).pixmap(12, 12));

    // The accent colour (the theme's, else the desktop's) at 20 % opacity.
    QColor accent = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    accent.setAlphaF(0.2);
    QPalette p;
    // Window is the role a widget with autoFillBackground paints itself with, as chip() sets it
    // up.
    p.setColor(QPalette::Window, accent);
    for (QWidget* c : { m_smartChip, m_tagChip })
        c->setPalette(p);
}

// Switches the field to another pane. The connections to the previous one are cut by their stored
// handles, or its changes would still cause refreshes here. Giving the same pane again is
// harmless, as it is unbound before it is bound. Null leaves the field bound to nothing.
void ToolbarSearchField::setPane(FileBrowserModel* pane)
{
    for (const auto& c : std::as_const(m_bound))
        disconnect(c);
    m_bound.clear();
    m_pane = pane;
    if (pane) {
        // The folder decides too: a server folder refuses the searches that walk it.
        for (auto signal :
            { &FileBrowserModel::filterChanged, &FileBrowserModel::searchScopeChanged, &FileBrowserModel::activeTagChanged,
                &FileBrowserModel::activeSmartFolderChanged, &FileBrowserModel::currentURLChanged })
            m_bound << connect(pane, signal, this, &ToolbarSearchField::refresh);
    }
    refresh();
}

void ToolbarSearchField::refresh()
{
    if (!m_pane)
        return;
    const int scope = int(m_pane->searchScope());
    m_scope->setIcon(ShellIcons::named(
        m_pane->searchScope() == SearchScope::filter ? QStringLiteral("view-sort-descending") : QStringLiteral("system-search")));
    m_scope->setToolTip(scopeTitle(scope));
    // A refused search is said where the results would start: in the field, as its
    // placeholder and, once typed, as a mark whose tip pops up once; never an alert,
    // which would take the keys still being typed. The pane keeps its listing.
    const QString refusal = m_pane->searchRefusal();
    m_text->setPlaceholderText(refusal.isEmpty() ? scopePlaceholder(scope) : refusal);
    m_text->setToolTip(refusal);
    m_refusal->setToolTip(refusal);
    m_refusal->setVisible(!refusal.isEmpty() && !m_pane->filter().isEmpty());
    if (refusal.isEmpty() || m_pane->filter().isEmpty()) {
        // Forgetting the reason re-arms the tip. With an empty field nothing pops up; typing "a"
        // shows the tip once, "ab" finds the same reason and stays quiet, and after the field is
        // emptied the next letter shows it again.
        m_shownRefusal.clear();
    } else if (refusal != m_shownRefusal) {
        // Recorded even while the field is hidden, so a refusal that began then does not pop up
        // later.
        m_shownRefusal = refusal;
        if (isVisible())
            QToolTip::showText(mapToGlobal(QPoint(0, height())), refusal, this);
    }
    // Setting the text moves the cursor to the end. While the user types in the middle of a word,
    // the field and the filter already agree, and skipping the call keeps the cursor in place.
    if (m_text->text() != m_pane->filter())
        m_text->setText(m_pane->filter());
    m_clear->setVisible(!m_pane->filter().isEmpty());
    const auto& smart = m_pane->activeSmartFolder();
    m_smartChip->setVisible(smart.has_value());
    if (smart)
        m_smartName->setText(smart->name);
    const auto& tag = m_pane->activeTag();
    m_tagChip->setVisible(tag.has_value());
    if (tag) {
        m_tagName->setText(tag->name);
        QPixmap dot(8, 8);
        // A new pixmap has undefined contents, so it is cleared before the dot is drawn, or the
        // corners could show noise.
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(TagPalette::color(tag->color));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(0, 0, 8, 8);
        m_tagDot->setPixmap(dot);
    }
}

bool ToolbarSearchField::eventFilter(QObject* watched, QEvent* event)
{
    // Escape empties the field (and so ends the filter or search it typed), and hands
    // the keys back to the list.
    if (watched == m_text && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only a plain Escape counts; with a modifier the key goes on to the line edit.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            if (!m_text->text().isEmpty()) {
                // clear() does not emit textEdited, so the pane has to be told separately on the
                // next lines.
                m_text->clear();
                if (m_pane)
                    m_pane->setFilter(QString());
            }
            emit keysReleased();
            // The key is used up here and does not reach the line edit. This holds for an empty
            // field too, where Escape only hands back the keys.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ToolbarSearchField::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the one-pixel outline within the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(path, palette().base());
    p.setPen(QPen(palette().mid().color(), 1));
    p.drawPath(path);
}
