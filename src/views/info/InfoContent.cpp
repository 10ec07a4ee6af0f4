/*
 * Builds the rows, checkboxes and buttons for one file or folder once, then fills them from a
 * FileInfoModel in refresh(). The model holds the state: a control hands its edit to the model,
 * and the model's changed signal runs refresh(), which also decides which rows and sections are
 * visible. Small helpers turn sizes, dates and permission bits into text, and octalMode() goes the
 * other way and reads a typed mode. InfoView puts the same content into a scrolling window titled
 * after the item.
 */
#include "InfoContent.h"

#include "core/base/AppLocale.h"
#include "core/base/ByteCountFormatter.h"
#include "core/files/FileBrowserModel.h"
#include "core/info/FileInfoModel.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/base/PlainText.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/folderviews/BreadcrumbPath.h"
#include "views/folderviews/ThumbnailView.h"
#include "views/shell/WindowRouter.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace
{

// Owner, group and others in turn, each with read, write and execute. The order has to match the
// grid, where a box's index is row * 3 + column: row 1, column 1 gives index 4, which is 0020, the
// group's write bit.
constexpr quint16 permissionBits[9] = { 0400, 0200, 0100, 0040, 0020, 0010, 0004, 0002, 0001 };

// Buttons side by side where they fit, one above the other in a narrow column (the
// inspector at its narrowest); the row never makes the content wider than its place.
class ButtonRow final : public QWidget
{
public:
    explicit ButtonRow(QWidget* parent)
        : QWidget(parent)
        , m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this))
    {
        // With its own width hint ignored, the row can be made narrower than the buttons side by
        // side. Otherwise it would hold the column open, and resizeEvent() would not get to see a
        // lack of room.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_layout->setContentsMargins(0, 0, 0, 0);
        // One stretch before the buttons and one after keep them centred as a group.
        m_layout->addStretch();
        m_layout->addStretch();
    }

    QPushButton* add(const QString& title)
    {
        auto* button = new QPushButton(title, this);
        // Goes in just before the closing stretch, so the buttons keep the order in which they
        // were added.
        m_layout->insertWidget(m_layout->count() - 1, button, 0, Qt::AlignHCenter);
        return button;
    }

protected:
    // Adds up the width from the buttons' own hints, since the layout's hint depends on the
    // direction it has at the moment.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The count takes in the two stretches, so two buttons reckon with three gaps. With a
        // spacing of 6 and buttons 150 and 80 wide, the row needs 3 * 6 + 230 = 248 to stay side
        // by side.
        int sideBySide = m_layout->spacing() * (m_layout->count() - 1);
        for (QPushButton* button : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
            sideBySide += button->sizeHint().width();
        const auto direction = width() >= sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (m_layout->direction() != direction)
            m_layout->setDirection(direction);
    }

private:
    QBoxLayout* m_layout;
};

// By role, not by a colour copied once: the text follows a change of theme or look.
void secondary(QWidget* widget)
{
    widget->setForegroundRole(QPalette::PlaceholderText);
}

} // namespace

QString InfoContent::rowValue(const QString& value)
{
    return value.isEmpty() ? QStringLiteral("—") : value;
}

QString InfoContent::sizeText(const FileInfoModel& info)
{
    // Tested first, so a size that is already there is not shown while the count still runs.
    if (info.isCalculating())
        return tr("Calcolo in corso…");
    if (!info.size())
        return QStringLiteral("—");
    return tr("%1 (%2 byte)").arg(ByteCountFormatter::file(*info.size()), AppLocale::current().toString(*info.size()));
}

QString InfoContent::dateText(const std::optional<QDateTime>& date)
{
    if (!date)
        return QStringLiteral("—");
    const QLocale locale = AppLocale::current();
    // Date and time are both taken from the converted value, so they belong to the same moment:
    // 23:30 UTC reads as 01:30 of the next day in a zone two hours ahead.
    const QDateTime local = date->toLocalTime();
    return locale.toString(local.date(), QLocale::LongFormat) + QLatin1Char(' ')
        + locale.toString(local.time(), QLocale::ShortFormat);
}

QString InfoContent::octalText(quint16 mode)
{
    // The special bits are left out and nothing is padded: 04755 gives "755" and 0044 gives "44".
    return QString::number(mode & 0777, 8);
}

// Reads a typed mode and keeps the special bits of the mode passed in: "644" over 04755 gives
// 04000 | 0644 = 04644. Blank, malformed or too large input gives no value, which commitOctal()
// takes as nothing to change.
std::optional<quint16> InfoContent::octalMode(const QString& text, quint16 mode)
{
    QString trimmed = text;
    while (!trimmed.isEmpty() && (trimmed.front() == QLatin1Char(' ') || trimmed.front() == QLatin1Char('\t')))
        trimmed.remove(0, 1);
    while (!trimmed.isEmpty() && (trimmed.back() == QLatin1Char(' ') || trimmed.back() == QLatin1Char('\t')))
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return std::nullopt;
    bool negative = false;
    // A leading sign is accepted: "+755" reads as 755. A minus passes just for zero, so "-0" is 0
    // and "-1" is refused below.
    if (trimmed.front() == QLatin1Char('+') || trimmed.front() == QLatin1Char('-')) {
        negative = trimmed.front() == QLatin1Char('-');
        trimmed.remove(0, 1);
    }
    // A sign with nothing after it is no number.
    if (trimmed.isEmpty())
        return std::nullopt;
    uint value = 0;
    for (const QChar c : trimmed) {
        if (c < QLatin1Char('0') || c > QLatin1Char('7'))
            return std::nullopt;
        value = value * 8 + uint(c.unicode() - '0');
        // Checked after each digit, so a long input stops early. The value carried on is at most
        // 65535, and 65535 * 8 + 7 = 524287 fits a uint with room to spare.
        if (value > 65535)
            return std::nullopt;
    }
    // From 01000 on, the value would reach into the special bits. So "4755" is refused as a whole
    // and not cut down to 755.
    if ((negative && value != 0) || value >= 01000)
        return std::nullopt;
    return quint16((mode & 07000) | value);
}

// Looks in the pane's listing, then in its search results, and last compares with the pane's own
// folder. Any other URL gives no item. The result is a copy, so it does not depend on the lists
// staying as they are.
std::optional<FileItem> InfoContent::listedItem(const QUrl& url, const FileBrowserModel& pane)
{
    for (const QList<FileItem>* list : { &pane.items(), &pane.searchResults() }) {
        const auto found = std::find_if(list->begin(), list->end(), [&url](const FileItem& item) { return item.url == url; });
        if (found != list->end())
            return *found;
    }
    if (url != pane.currentURL())
        return std::nullopt;
    // The pane's folder is listed by its parent, not by itself: a folder of that name.
    FileItem folder;
    // Just the address, name, directory flag and kind are filled in. The other fields keep the
    // defaults of FileItem.
    folder.url = url;
    folder.name = BreadcrumbPath::title(url);
    folder.isDirectory = true;
    // Named as the server's listings name their folders.
    folder.kind = url.isLocalFile() ? FileItem::folderKind() : QCoreApplication::translate("FileItem", "Cartella");
    return folder;
}

InfoContent::InfoContent(const QUrl& url, QWidget* parent)
    : InfoContent(new FileInfoModel(url), parent)
{
}

InfoContent::InfoContent(const FileItem& item, QWidget* parent)
    : InfoContent(new FileInfoModel(item), parent)
{
}

InfoContent::InfoContent(FileInfoModel* info, QWidget* parent)
    : QWidget(parent)
    , m_info(info)
{
    // The public constructors create the model without a parent. From here on it is deleted
    // together with this widget, whose controls call into it.
    m_info->setParent(this);
    const QUrl url = m_info->url();
    // addSection() fetches this layout through layout() and casts it to QVBoxLayout, so it has to
    // exist before the first section and keep that type.
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->setContentsMargins(0, 0, 0, 0);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    auto* thumbnail = new ThumbnailView(this);
    // The list's own icon, until (for a local file) a thumbnail is made.
    thumbnail->setFile(url, 96, ShellIcons::file(m_info->listItem()));
    header->addWidget(thumbnail, 0, Qt::AlignHCenter);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setAlignment(Qt::AlignHCenter);
    m_name->setWordWrap(true);
    // A file name may contain angle brackets. As plain text they are shown and not read as tags.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont headline = m_name->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.2);
    m_name->setFont(headline);
    header->addWidget(m_name);
    column->addLayout(header);

    QWidget* general = addSection(tr("Generale"));
    // The rows start out empty. Their labels are kept as members so that refresh() can fill or
    // hide them.
    m_kind = addRow(general, tr("Tipo"));
    m_extension = addRow(general, tr("Estensione"));
    m_size = addRow(general, tr("Dimensione"));
    m_onDisk = addRow(general, tr("Su disco"));
    m_items = addRow(general, tr("Elementi"));
    m_path = addRow(general, tr("Percorso"));
    m_link = addRow(general, tr("Collegamento a"));
    QWidget* dates = addSection(tr("Date"));
    m_created = addRow(dates, tr("Creato"));
    m_modified = addRow(dates, tr("Modificato"));
    m_accessed = addRow(dates, tr("Ultimo accesso"));
    QWidget* properties = addSection(tr("Proprietà"), true);
    m_owner = addRow(properties, tr("Proprietario"));
    m_group = addRow(properties, tr("Gruppo"));
    m_hidden = new QCheckBox(tr("Nascosto"), properties);
    m_hidden->setObjectName(QStringLiteral("hidden"));
    m_locked = new QCheckBox(tr("Bloccato"), properties);
    m_locked->setObjectName(QStringLiteral("locked"));
    properties->layout()->addWidget(m_hidden);
    properties->layout()->addWidget(m_locked);
    // clicked comes from the user's own action, unlike toggled, which setChecked() would also
    // send. So refresh() can set the boxes without writing anything back to the file.
    connect(m_hidden, &QCheckBox::clicked, this, [this](bool on) { m_info->setHidden(on); });
    connect(m_locked, &QCheckBox::clicked, this, [this](bool on) { m_info->setLocked(on); });

    QWidget* permissions = addSection(tr("Permessi"), true);
    // The boxes and their headings share one widget, so refresh() enables or disables them in one
    // call.
    m_grid = new QWidget(permissions);
    m_grid->setObjectName(QStringLiteral("permissionGrid"));
    auto* grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    // Close enough that the grid fits the inspector at its narrowest.
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    const QString headers[] = { tr("Lettura"), tr("Scrittura") };
    for (int c = 0; c < 2; ++c) {
        auto* label = new QLabel(headers[c], m_grid);
        secondary(label);
        label->setFont(TextStyles::font(TextStyle::Caption));
        grid->addWidget(label, 0, c + 1);
    }
    // Has no text yet: refresh() names this column differently for a folder and for a file.
    m_execHeader = new QLabel(m_grid);
    secondary(m_execHeader);
    m_execHeader->setFont(TextStyles::font(TextStyle::Caption));
    grid->addWidget(m_execHeader, 0, 3);
    const QString who[] = { tr("Proprietario"), tr("Gruppo"), tr("Altri") };
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(new QLabel(who[r], m_grid), r + 1, 0);
        for (int c = 0; c < 3; ++c) {
            const int i = r * 3 + c;
            auto* box = new QCheckBox(m_grid);
            // Named by the bit in three octal digits, filled with zeros: 0004 gives "bit004" and
            // 0400 gives "bit400".
            box->setObjectName(QStringLiteral("bit%1").arg(permissionBits[i], 3, 8, QLatin1Char('0')));
            // The box has no text of its own, so its row and column are joined into a name for
            // screen readers, such as "Gruppo Scrittura".
            box->setAccessibleName(who[r] + QLatin1Char(' ') + (c < 2 ? headers[c] : tr("Esecuzione")));
            m_bits[i] = box;
            grid->addWidget(box, r + 1, c + 1);
            // Exactly this bit flips; the special bits stay as they are.
            connect(box, &QCheckBox::clicked, this, [this, i] {
                // Exclusive or turns the one bit over in either direction: 0644 ^ 0020 = 0664, and
                // the same step again returns to 0644.
                m_info->setMode(m_info->mode() ^ permissionBits[i]);
                // The click has already turned the box. It is set again from the mode the model
                // now has, whether or not the change was taken.
                refresh();
            });
        }
    }
    // The empty fifth column takes the spare width, so the boxes stay close to their row names.
    grid->setColumnStretch(4, 1);
    permissions->layout()->addWidget(m_grid);

    auto* octalLine = new QHBoxLayout;
    auto* octalLabel = new QLabel(tr("Valore ottale"), permissions);
    secondary(octalLabel);
    octalLine->addWidget(octalLabel);
    m_octal = new QLineEdit(permissions);
    m_octal->setObjectName(QStringLiteral("octal"));
    m_octal->setFixedWidth(60);
    m_octal->setAlignment(Qt::AlignRight);
    m_octal->setPlaceholderText(QStringLiteral("755"));
    octalLine->addWidget(m_octal);
    octalLine->addStretch();
    // addSection() gives each section a QVBoxLayout. The cast is needed because a plain QLayout
    // has no addLayout() to call.
    static_cast<QVBoxLayout*>(permissions->layout())->addLayout(octalLine);
    connect(m_octal, &QLineEdit::returnPressed, this, &InfoContent::commitOctal);

    m_recursive = new QPushButton(tr("Applica al contenuto…"), permissions);
    m_recursive->setObjectName(QStringLiteral("applyToContents"));
    m_applying = new QProgressBar(permissions);
    // An empty range makes the bar show activity without a measure of progress.
    m_applying->setRange(0, 0);
    m_applying->setMaximumWidth(120);
    permissions->layout()->addWidget(m_recursive);
    permissions->layout()->addWidget(m_applying);
    connect(m_recursive, &QPushButton::clicked, this, [this] {
        QMessageBox confirm(QMessageBox::Question, tr("Applicare i permessi a tutto il contenuto di «%1»?").arg(m_info->name()),
            tr("Applicare i permessi a tutto il contenuto di «%1»?").arg(m_info->name()), QMessageBox::NoButton, this);
        confirm.setObjectName(QStringLiteral("confirmRecursive"));
        confirm.setInformativeText(tr("Le cartelle ricevono gli stessi permessi; i file solo lettura e scrittura, "
                                      "mantenendo il proprio bit di esecuzione."));
        PlainText::messageBox(confirm); // the name is never markup
        QPushButton* apply = confirm.addButton(tr("Applica"), QMessageBox::AcceptRole);
        confirm.addButton(tr("Annulla"), QMessageBox::RejectRole);
        confirm.exec();
        // Closing the question in any way other than the apply button leaves the contents as they
        // are.
        if (confirm.clickedButton() == apply)
            m_info->applyToContents();
    });
    m_note = new QLabel(permissions);
    m_note->setObjectName(QStringLiteral("permissionNote"));
    m_note->setWordWrap(true);
    secondary(m_note);
    m_message = new QLabel(permissions);
    m_message->setTextFormat(Qt::PlainText); // the system's error, with the item's name
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    permissions->layout()->addWidget(m_note);
    permissions->layout()->addWidget(m_message);

    auto* buttons = new ButtonRow(this);
    auto* reveal = buttons->add(tr("Mostra nella cartella"));
    auto* reload = buttons->add(tr("Aggiorna"));
    // A server's item is what the pane's listing said: the pane's own reload reads it again.
    m_localOnly << reload;
    column->addWidget(buttons);
    column->addStretch();
    connect(reload, &QPushButton::clicked, m_info, &FileInfoModel::load);
    // Brivel is the file manager: it reveals the item in a new tab of the active window.
    reveal->setEnabled(url.isLocalFile());
    connect(reveal, &QPushButton::clicked, this, [url] {
        // Looked up at the click and not when the view is built, since another window may be the
        // active one by then. Without a workspace there is nowhere to open a tab.
        WorkspaceModel* workspace = WindowRouter::shared().commandTarget();
        if (!workspace)
            return;
        // Dropping the last part of the path gives the folder that holds the item: /a/b.txt opens
        // /a, where b.txt is then selected.
        workspace->newTab(url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash));
        if (TabState* tab = workspace->currentTab())
            tab->activeModel()->setSelection({ url });
    });
    connect(m_info, &FileInfoModel::changed, this, &InfoContent::refresh);
    // The first fill does not wait for the model to report a change.
    refresh();
}

QWidget* InfoContent::addSection(const QString& title, bool localOnly)
{
    auto* section = new QWidget(this);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* label = new QLabel(title, section);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    layout->addWidget(label);
    static_cast<QVBoxLayout*>(this->layout())->addWidget(section);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    static_cast<QVBoxLayout*>(this->layout())->addWidget(divider);
    // The divider is a sibling of the section and not its child, so both are recorded. Hiding the
    // section alone would leave its line behind.
    if (localOnly)
        m_localOnly << section << divider;
    return section;
}

// Returns the value label and not the row. refresh() hides a whole row through the label's parent,
// so the label has to stay a direct child of the row widget, or more than this row would vanish.
QLabel* InfoContent::addRow(QWidget* section, const QString& label)
{
    auto* row = new QWidget(section);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(label, row);
    name->setFixedWidth(110);
    name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    secondary(name);
    auto* value = new QLabel(row);
    value->setObjectName(label);
    value->setTextFormat(Qt::PlainText);
    value->setWordWrap(true);
    value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(name, 0, Qt::AlignTop);
    line->addWidget(value, 1, Qt::AlignTop);
    section->layout()->addWidget(row);
    return value;
}

void InfoContent::commitOctal()
{
    if (const auto mode = octalMode(m_octal->text(), m_info->mode()))
        m_info->setMode(*mode);
    // Written back in both cases: refused input gives way to the present mode, and accepted input
    // loses its blanks and sign. refresh() alone would not do this when the mode is unchanged.
    m_octal->setText(octalText(m_info->mode()));
}

// Brings the widgets in line with the model and changes nothing in it, so it can run after any
// change.
void InfoContent::refresh()
{
    const FileInfoModel& info = *m_info;
    auto show = [](QLabel* value, bool visible, const QString& text = {}) {
        value->parentWidget()->setVisible(visible);
        value->setText(rowValue(text));
    };
    m_name->setText(info.name());
    show(m_kind, true, info.kind());
    show(m_extension, !info.fileExtension().isEmpty(), info.fileExtension());
    show(m_size, true, sizeText(info));
    // The text is worked out even when the row is to be hidden, so the optional is tested again
    // before it is read. The same holds for the item count.
    show(m_onDisk, info.sizeOnDisk() && !info.isCalculating(),
        info.sizeOnDisk() ? ByteCountFormatter::file(*info.sizeOnDisk()) : QString());
    show(m_items, info.itemCount() && !info.isCalculating(), info.itemCount() ? QString::number(*info.itemCount()) : QString());
    const QUrl folder = info.url().adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
    // A server folder names its server (never a password): two servers may share a path.
    show(m_path, true, BreadcrumbPath::fieldText(folder));
    show(m_link, info.symlinkTarget().has_value(), info.symlinkTarget().value_or(QString()));
    const bool local = !info.isListedOnly();
    for (QWidget* widget : std::as_const(m_localOnly))
        widget->setVisible(local);
    show(m_created, local, dateText(info.created()));
    show(m_modified, true, dateText(info.modified()));
    show(m_accessed, local, dateText(info.accessed()));
    // Owner and group are marked visible, but they sit in the properties section, which is local
    // only, so for an item known from a listing they are hidden along with it.
    show(m_owner, true, info.owner());
    show(m_group, true, info.group());
    m_hidden->setChecked(info.isHidden());
    m_locked->setChecked(info.isLocked());
    m_execHeader->setText(info.isDirectory() ? tr("Accesso") : tr("Esecuzione"));
    for (int i = 0; i < 9; ++i)
        m_bits[i]->setChecked(info.mode() & permissionBits[i]);
    // A link's own permissions mean nothing (the system reads its target's) and can't be
    // changed: shown, but not offered, with a line that says why.
    const bool editable = info.canChangeMode() && !info.isSymlink();
    m_grid->setEnabled(editable);
    m_octal->setEnabled(editable);
    // The field is rewritten when the mode itself has changed. A refresh for another reason, such
    // as a finished size count, leaves alone what the user is typing.
    if (info.mode() != m_shownMode) {
        m_shownMode = info.mode();
        m_octal->setText(octalText(info.mode()));
    }
    // For a folder, either this button or the progress bar is visible, depending on whether
    // permissions are being applied. For anything else both are hidden.
    m_recursive->setVisible(info.isDirectory() && !info.isApplying());
    m_recursive->setEnabled(info.canChangeMode() && !info.isApplying());
    m_applying->setVisible(info.isDirectory() && info.isApplying());
    m_note->setText(info.isSymlink()
            ? tr("I permessi di un collegamento simbolico non si cambiano: valgono quelli dell'elemento a cui porta.")
            : tr("Solo il proprietario può cambiare i permessi."));
    m_note->setVisible(!editable);
    const QString message = info.message().value_or(QString());
    m_message->setVisible(info.message().has_value());
    m_message->setText(message);
    // The wording decides the tone: a message that begins with "Impossibile" is drawn as negative
    // and any other as secondary, so error texts have to keep that opening to stand out.
    TextTones::follow(m_message, message.startsWith(QLatin1String("Impossibile")) ? TextTone::negative : TextTone::secondary);
}

InfoView::InfoView(const QUrl& url, QWidget* parent)
    : QWidget(parent)
{
    build(url, new InfoContent(url));
}

InfoView::InfoView(const FileItem& item, QWidget* parent)
    : QWidget(parent)
{
    build(item.url, new InfoContent(item));
}

// The content arrives without a parent and gets one when it is added to the inset's layout.
void InfoView::build(const QUrl& url, InfoContent* content)
{
    // Each window names its item: several are often open at once.
    setWindowTitle(tr("Informazioni: %1").arg(BreadcrumbPath::title(url)));
    setMinimumSize(360, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The inset follows the width of the viewport, so long values wrap and the window does not
    // scroll sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that came and went with the height would change the width each time and wrap the
    // labels anew.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* inset = new QWidget(scroll);
    auto* insetLayout = new QVBoxLayout(inset);
    insetLayout->setContentsMargins(20, 20, 20, 20);
    m_content = content;
    insetLayout->addWidget(m_content);
    scroll->setWidget(inset);
    layout->addWidget(scroll);
}
