/*
 * Shows the themes held by a ThemeStore and turns what the user does into calls on it. Data runs
 * in a circle: a selection or an edit goes to the store, the store's changed signal runs refresh,
 * and refresh fills the list, the preview and the editor from the store again. Filling the widgets
 * must not count as user input, so signals that would write back are blocked, or are ones Qt emits
 * for user actions only. m_editedID ties the editor to a custom theme and is empty while a
 * built-in one is shown.
 */
#include "views/settings/ThemeSettingsView.h"

#include "core/themes/ThemeFormatError.h"
#include "core/themes/ThemeStore.h"
#include "platform/FileOps.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/settings/ThemePreview.h"
#include "views/shell/AppearanceManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

namespace
{
const QColor kOrange(255, 149, 0);
// Theme rows of the list keep their theme's id under this role; the group headers carry no id.
constexpr int IDRole = Qt::UserRole;

// The fixed part of a colour row; ColourRow holds the widgets buildEditor makes from it.
struct RowText {
    AppTheme::Field field;
    const char* label;
    QPalette::ColorRole fallback; // the standard colour the row starts from when switched on
};
// The rows appear in the editor in this order. The labels are only marked for translation here and
// looked up by tr() in buildEditor, so the context must stay the class's name.
constexpr RowText kRows[] = {
    { AppTheme::Field::accent, QT_TRANSLATE_NOOP("ThemeSettingsView", "Accento (selezione, evidenze)"), QPalette::Highlight },
    { AppTheme::Field::content, QT_TRANSLATE_NOOP("ThemeSettingsView", "Sfondo di elenco e icone"), QPalette::Base },
    { AppTheme::Field::sidebar, QT_TRANSLATE_NOOP("ThemeSettingsView", "Barra laterale"), QPalette::Window },
    { AppTheme::Field::bars, QT_TRANSLATE_NOOP("ThemeSettingsView", "Schede, dock, trasferimenti"), QPalette::Window },
    { AppTheme::Field::text, QT_TRANSLATE_NOOP("ThemeSettingsView", "Testo"), QPalette::WindowText },
};

// Plain text keeps markup in the text from being interpreted. The colour is given as a palette
// role, so it follows a change of look by itself, unlike the fixed brush of the list's headers.
QLabel* secondaryLabel(const QString& text, TextStyle style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(TextStyles::font(style));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QString jsonFilter()
{
    return ThemeSettingsView::tr("File JSON (*.json)");
}

QIcon swatch(const QColor& colour)
{
    QPixmap pixmap(28, 14);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The translucent dark outline marks the edge of a light swatch on a light button.
    p.setPen(QPen(QColor(0, 0, 0, 90), 1));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(pixmap.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    return QIcon(pixmap);
}
} // namespace

ThemeSettingsView::ThemeSettingsView(ThemeStore& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("themeSettings"));
    // The default choosers open Qt's modal dialogs, which return only when the user has chosen or
    // cancelled. The suggested name has no use when opening.
    m_chooseOpen = [](QWidget* parent, const QString&) {
        return QFileDialog::getOpenFileName(parent, tr("Importa un tema"), QString(), jsonFilter());
    };
    m_chooseSave = [](QWidget* parent, const QString& suggested) {
        return QFileDialog::getSaveFileName(parent, tr("Esporta il tema"), suggested, jsonFilter());
    };
    m_pickColour = [](QWidget* parent, const QColor& initial) { return QColorDialog::getColor(initial, parent); };

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(16);

    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("themeList"));
    m_list->setFixedWidth(190);
    m_list->setMinimumHeight(300);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Needs m_list to exist already; changeEvent repeats the call whenever the palette changes.
    showSelectionReadably();
    left->addWidget(m_list, 1);
    auto* fileButtons = new QHBoxLayout;
    auto* importButton = new QPushButton(tr("Importa…"), this);
    auto* exportButton = new QPushButton(tr("Esporta…"), this);
    for (QPushButton* button : { importButton, exportButton }) {
        button->setFont(TextStyles::font(TextStyle::Subheadline));
        fileButtons->addWidget(button);
    }
    fileButtons->addStretch(1);
    left->addLayout(fileButtons);
    outer->addLayout(left);

    auto* right = new QVBoxLayout;
    right->setSpacing(12);
    m_preview = new ThemePreview(this);
    right->addWidget(m_preview);

    // m_builtin and m_editor take turns in the same place of the column: showTheme makes one
    // visible and hides the other.
    m_builtin = new QWidget(this);
    auto* builtinLayout = new QVBoxLayout(m_builtin);
    builtinLayout->setContentsMargins(0, 0, 0, 0);
    builtinLayout->setSpacing(12);
    m_builtinNote = secondaryLabel(QString(), TextStyle::Callout, m_builtin);
    builtinLayout->addWidget(m_builtinNote);
    m_duplicateBuiltin = new QPushButton(tr("Duplica per modificarlo"), m_builtin);
    builtinLayout->addWidget(m_duplicateBuiltin, 0, Qt::AlignLeft);
    right->addWidget(m_builtin);

    m_editor = new QWidget(this);
    buildEditor();
    right->addWidget(m_editor);

    m_messageRow = new QWidget(this);
    auto* messageLayout = new QHBoxLayout(m_messageRow);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    m_messageSymbol = new QLabel(m_messageRow);
    m_messageText = new QLabel(m_messageRow);
    m_messageText->setTextFormat(Qt::PlainText);
    m_messageText->setWordWrap(true);
    m_messageText->setFont(TextStyles::font(TextStyle::Callout));
    TextTones::follow(m_messageText, TextTone::warning);
    messageLayout->addWidget(m_messageSymbol, 0, Qt::AlignTop);
    messageLayout->addWidget(m_messageText, 1);
    m_messageRow->hide();
    right->addWidget(m_messageRow);

    right->addWidget(
        secondaryLabel(tr("I colori valgono per le parti disegnate dall'app (elenco, icone, colonne, barra laterale, "
                          "schede, dock, trasferimenti). Barra dei menu, barra degli strumenti e finestre di "
                          "sistema seguono solo l'aspetto chiaro o scuro."),
            TextStyle::Caption, this));
    right->addStretch(1);
    outer->addLayout(right, 1);

    connect(importButton, &QPushButton::clicked, this, &ThemeSettingsView::importTheme);
    connect(exportButton, &QPushButton::clicked, this, &ThemeSettingsView::exportTheme);
    // The button is shown only while the current theme is a built-in one, so the current theme is
    // the one to copy.
    connect(m_duplicateBuiltin, &QPushButton::clicked, this, [this] { m_store.duplicate(m_store.current()); });
    connect(m_list, &QListWidget::itemSelectionChanged, this, &ThemeSettingsView::listSelectionChanged);
    connect(&m_store, &ThemeStore::changed, this, &ThemeSettingsView::refresh);
    connect(&AppearanceManager::shared(), &AppearanceManager::applied, this, &ThemeSettingsView::refresh);
    // The signals report later changes only, so the widgets get their first content here.
    // buildEditor must have run before, because showTheme fills the name field, the appearance
    // choice and the colour rows.
    refresh();
}

void ThemeSettingsView::buildEditor()
{
    auto* lines = new QVBoxLayout(m_editor);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setVerticalSpacing(4);
    m_name = new QLineEdit(m_editor);
    m_name->setObjectName(QStringLiteral("themeName"));
    form->addRow(tr("Nome"), m_name);
    m_appearance = new QComboBox(m_editor);
    m_appearance->addItem(tr("Come nel menu Vista"), QStringLiteral("auto"));
    m_appearance->addItem(tr("Sempre chiaro"), QStringLiteral("light"));
    m_appearance->addItem(tr("Sempre scuro"), QStringLiteral("dark"));
    form->addRow(tr("Aspetto"), m_appearance);
    lines->addLayout(form);

    for (const RowText& text : kRows) {
        auto* row = new QHBoxLayout;
        // The row holds plain pointers in the order of ColourRow's members. m_editor owns the
        // widgets as their parent, so the copy kept in m_colourRows owns nothing.
        ColourRow colourRow { text.field, new QCheckBox(tr(text.label), m_editor), new QPushButton(m_editor),
            secondaryLabel(tr("di sistema"), TextStyle::Caption, m_editor) };
        colourRow.systemText->setWordWrap(false);
        colourRow.well->setFixedSize(44, 22);
        colourRow.well->setToolTip(tr(text.label));
        row->addWidget(colourRow.toggle);
        row->addStretch(1);
        row->addWidget(colourRow.well);
        row->addWidget(colourRow.systemText);
        lines->addLayout(row);
        const AppTheme::Field field = text.field;
        const QPalette::ColorRole fallback = text.fallback;
        // field and fallback are captured by value because the handler runs long after this loop
        // has ended.
        connect(colourRow.toggle, &QCheckBox::toggled, this, [this, field, fallback](bool on) {
            // Switched on, the row starts from the standard colour of the place as it is now.
            edit([&](AppTheme& theme) {
                // Switching off drops the colour from the theme. Switching on again therefore
                // gives the standard colour, not the one chosen earlier.
                theme.colour(field) = on
                    ? std::optional(ThemeColor::fromColor(QApplication::palette().color(QPalette::Active, fallback)))
                    : std::nullopt;
            });
        });
        connect(colourRow.well, &QPushButton::clicked, this, [this, field] { pickColour(field); });
        m_colourRows.append(colourRow);
    }

    auto* buttons = new QHBoxLayout;
    m_duplicate = new QPushButton(tr("Duplica"), m_editor);
    m_delete = new QPushButton(tr("Elimina"), m_editor);
    // Destructive: in the red that reads on the button's face in the look in force.
    TextTones::follow(m_delete, TextTone::negative);
    buttons->addWidget(m_duplicate);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    lines->addLayout(buttons);

    // textEdited, unlike textChanged, is not emitted by setText, so showTheme can fill the field
    // without saving the theme again.
    connect(
        m_name, &QLineEdit::textEdited, this, [this](const QString& text) { edit([&](AppTheme& theme) { theme.name = text; }); });
    // activated comes only from the user's choice, not from setCurrentIndex in showTheme. The tag
    // "auto" is never stored: the first entry leaves the theme without an appearance, while the
    // second stores "light".
    connect(m_appearance, &QComboBox::activated, this, [this](int index) {
        const QString tag = m_appearance->itemData(index).toString();
        edit([&](AppTheme& theme) { theme.appearance = tag == QLatin1String("auto") ? std::nullopt : std::optional(tag); });
    });
    // The theme is looked up at the moment of the click, so the copy includes edits already saved
    // to the store.
    connect(m_duplicate, &QPushButton::clicked, this, [this] { m_store.duplicate(editedTheme()); });
    connect(m_delete, &QPushButton::clicked, this, [this] { m_store.deleteTheme(editedTheme()); });
}

// Returns null for a field that has no row in kRows. Each field occurs there once, so the first
// match is the only one.
QCheckBox* ThemeSettingsView::colourSwitch(AppTheme::Field field) const
{
    for (const ColourRow& row : m_colourRows) {
        if (row.field == field)
            return row.toggle;
    }
    return nullptr;
}

QPushButton* ThemeSettingsView::colourWell(AppTheme::Field field) const
{
    for (const ColourRow& row : m_colourRows) {
        if (row.field == field)
            return row.well;
    }
    return nullptr;
}

void ThemeSettingsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The group headers of the list take the secondary colour of the look now in force
    // (choosing a dark theme here changes it under them).
    if (event->type() == QEvent::PaletteChange) {
        // Headers are recognised by their empty flags, which theme rows never have. Their colour
        // was set as a fixed brush, so it has to be set again for the new palette.
        for (int i = 0; i < m_list->count(); ++i) {
            if (m_list->item(i)->flags() == Qt::NoItemFlags)
                m_list->item(i)->setForeground(palette().color(QPalette::PlaceholderText));
        }
        showSelectionReadably();
    }
}

void ThemeSettingsView::showSelectionReadably()
{
    // The selected theme is marked in its accent. On an accent of a middle tone (Carta's
    // orange, Foresta's green) even black or white text reads at not much more than 4.5:1,
    // and less once smoothed and framed by the focus: the list marks it in the accent
    // moved towards light or dark as far as its text needs.
    QPalette own;
    // A default-constructed palette sets no role, so the list goes on inheriting all but the two
    // roles written below. Those two no longer follow the parent, which is why they are worked out
    // again on each palette change. The colours are read from this view and not from the list, so
    // a repeated call starts from the plain accent and not from one already moved.
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        const QColor accent = palette().color(group, QPalette::Highlight);
        const QColor text = palette().color(group, QPalette::HighlightedText);
        own.setColor(group, QPalette::Highlight, TextTones::readable(accent, text, TextTones::captionContrast));
        own.setColor(group, QPalette::HighlightedText, text);
    }
    m_list->setPalette(own);
}

// Runs once at the start, then after each change of the store and each applied look. Neither step
// may write to the store, or a refresh could set off another one.
void ThemeSettingsView::refresh()
{
    rebuildList();
    showTheme(m_store.current());
}

void ThemeSettingsView::rebuildList()
{
    // Built from scratch only when a theme came, went or was renamed; the selection always
    // follows the store.
    QList<QPair<QString, QString>> rows;
    for (const AppTheme& theme : AppTheme::builtins())
        rows.append({ theme.id, theme.name });
    for (const AppTheme& theme : m_store.custom())
        rows.append({ theme.id, theme.name });
    // Clearing the list and setting the current item both change the selection. Without the
    // blocker listSelectionChanged would pass those changes on to the store as if the user had
    // made them.
    const QSignalBlocker blocker(m_list);
    // A change of colour or appearance leaves ids and names alike, so the existing items stay; a
    // keystroke in the name field changes a name and rebuilds them.
    if (rows != m_listed) {
        m_listed = rows;
        m_list->clear();
        auto header = [this](const QString& title) {
            auto* item = new QListWidgetItem(title, m_list);
            // Without flags a header can be neither selected nor focused, and changeEvent finds it
            // by this.
            item->setFlags(Qt::NoItemFlags);
            item->setFont(TextStyles::font(TextStyle::Footnote));
            item->setForeground(palette().color(QPalette::PlaceholderText));
        };
        header(tr("Predefiniti"));
        for (int i = 0; i < rows.size(); ++i) {
            // The custom themes follow the built-in ones. With three built-in themes the second
            // header goes in before index 3; with no custom theme the loop ends at 2 and the
            // header is left out.
            if (i == AppTheme::builtins().size())
                header(tr("Miei"));
            auto* item = new QListWidgetItem(rows[i].second, m_list);
            item->setData(IDRole, rows[i].first);
        }
    }
    // The row of the selected id, the first one with it (a custom theme may share a
    // built-in theme's id).
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        if (item->data(IDRole).toString() == m_store.selectedID()) {
            m_list->setCurrentItem(item);
            return;
        }
    }
    // No row has the selected id, so none is marked.
    m_list->clearSelection();
}

void ThemeSettingsView::listSelectionChanged()
{
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    // Empty when nothing is selected, and also when the store finds no theme for the row's id.
    const auto theme = selected.isEmpty() ? std::nullopt : m_store.theme(selected.first()->data(IDRole).toString());
    if (!theme) {
        // A click into the empty part of the list: the selected theme stays selected.
        rebuildList();
        return;
    }
    // Preview and editor are not touched here; they follow through the store's changed signal.
    m_store.select(*theme);
}

void ThemeSettingsView::showTheme(const AppTheme& theme)
{
    m_preview->setTheme(theme);
    m_builtin->setVisible(theme.builtin);
    m_editor->setVisible(!theme.builtin);
    if (theme.builtin) {
        // With the id empty, edit does nothing, so a built-in theme cannot be changed through the
        // hidden editor.
        m_editedID.clear();
        m_builtinNote->setText(tr("«%1» è un tema predefinito e non si modifica.").arg(theme.name));
        return;
    }
    m_editedID = theme.id;
    // Only what differs is set again, so the cursor stays where the user is typing.
    if (m_name->text() != theme.name)
        m_name->setText(theme.name);
    const int appearance = m_appearance->findData(theme.appearance.value_or(QStringLiteral("auto")));
    m_appearance->setCurrentIndex(appearance); // an unknown appearance matches no choice
    for (const ColourRow& row : std::as_const(m_colourRows)) {
        const auto& colour = theme.colour(row.field);
        // setChecked would emit toggled, whose handler replaces the row's colour with the standard
        // one. Going from a theme without an accent to one that has its own would then overwrite
        // that accent.
        const QSignalBlocker blocker(row.toggle);
        row.toggle->setChecked(colour.has_value());
        // A row shows either the well or the words "di sistema", depending on whether the theme
        // sets the colour.
        row.well->setVisible(colour.has_value());
        row.systemText->setVisible(!colour.has_value());
        if (colour)
            row.well->setIcon(swatch(colour->color()));
    }
}

// Returns a copy, so changing it has no effect until it is saved. If no custom theme has the
// edited id, for instance because the id is empty, the current theme is returned.
AppTheme ThemeSettingsView::editedTheme() const
{
    for (const AppTheme& theme : m_store.custom()) {
        if (theme.id == m_editedID)
            return theme;
    }
    return m_store.current();
}

void ThemeSettingsView::edit(const std::function<void(AppTheme&)>& change)
{
    if (m_editedID.isEmpty())
        return;
    // Starting from the store's present version keeps every property that the change does not
    // touch.
    AppTheme theme = editedTheme();
    change(theme);
    m_store.save(theme);
}

void ThemeSettingsView::pickColour(AppTheme::Field field)
{
    // Has to be a copy: editedTheme returns a temporary, and a reference into it would be dangling
    // on the next line.
    const auto current = editedTheme().colour(field);
    const QColor picked = m_pickColour(this, current ? current->color() : QColor());
    if (!picked.isValid())
        return;
    // edit reads the theme again after the picker has closed, so the version read before the
    // dialog is not what gets saved.
    edit([&](AppTheme& theme) { theme.colour(field) = ThemeColor::fromColor(picked); });
}

void ThemeSettingsView::setMessage(const QString& text)
{
    m_message = text;
    m_messageText->setText(text);
    // The symbol is drawn anew for each message, as high as a line of its text and at the pixel
    // ratio of the present screen. An empty text needs no symbol, since the whole row is hidden
    // below.
    if (!text.isEmpty()) {
        const int size = QFontMetrics(m_messageText->font()).height();
        m_messageSymbol->setPixmap(
            ThemePreview::tinted(ShellIcons::named(QStringLiteral("dialog-warning")), size, devicePixelRatioF(), kOrange));
    }
    m_messageRow->setVisible(!text.isEmpty());
}

void ThemeSettingsView::importTheme()
{
    const QString path = m_chooseOpen(this, QString());
    if (!path.isEmpty())
        importFile(path);
}

void ThemeSettingsView::exportTheme()
{
    const QString path = m_chooseSave(this, suggestedFileName(m_store.current()));
    if (!path.isEmpty())
        exportFile(path);
}

bool ThemeSettingsView::importFile(const QString& path)
{
    const QString invalid = tr("File non valido: ");
    // Only a regular file is read (a pipe or a device would never end; checked on the
    // opened file, not only on the name), and no more of it than a theme can be.
    const QFileInfo info(path);
    // A missing path and one that is not a file, such as a folder, are told apart here so that
    // each gets its own message.
    if (!info.exists()) {
        setMessage(invalid + tr("«%1» non esiste.").arg(info.fileName()));
        return false;
    }
    if (!info.isFile()) {
        setMessage(invalid + tr("«%1» non è un file.").arg(info.fileName()));
        return false;
    }
    QFile file;
    // Any result but 0 is an error. notRegularFile gets the same words as the check by name above;
    // other codes are put into words by errorText.
    if (const int error = FileOps::openRegularFile(file, path)) {
        setMessage(invalid
            + (error == FileOps::notRegularFile
                    ? tr("«%1» non è un file.").arg(info.fileName())
                    : tr("impossibile leggere «%1»: %2").arg(info.fileName(), FileOps::errorText(error))));
        return false;
    }
    // The one extra byte tells a file that is too large from one of exactly the limit: with a
    // limit of 100, a file of 5000 bytes yields 101.
    const QByteArray data = file.read(ThemeStore::maxFileSize + 1);
    // A failed read can return few bytes or none, just like a short file, so the error is checked
    // before the data is taken for a theme.
    if (file.error() != QFileDevice::NoError) {
        setMessage(invalid + tr("impossibile leggere «%1»: %2").arg(info.fileName(), FileOps::errorText(file)));
        return false;
    }
    try {
        // Content that is not a valid theme is reported by exception. Only ThemeFormatError is
        // caught; any other type passes on to the caller.
        m_store.importTheme(data);
    } catch (const ThemeFormatError& error) {
        setMessage(invalid + error.message());
        return false;
    }
    // Success clears the message of an earlier failure, and with it the row.
    setMessage(QString());
    return true;
}

bool ThemeSettingsView::exportFile(const QString& path)
{
    QSaveFile file(path);
    // The steps run in this order and stop at the first failure. QSaveFile writes to a temporary
    // file and replaces the target only in commit(), so a failed export leaves an existing file as
    // it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(ThemeStore::exportData(m_store.current())) < 0 || !file.commit()) {
        setMessage(tr("Impossibile salvare il file: ") + FileOps::errorText(file));
        return false;
    }
    setMessage(QString());
    return true;
}

QString ThemeSettingsView::suggestedFileName(const AppTheme& theme)
{
    // Works on a copy, so the theme keeps its name: "Mare/Notte" gives
    // "Mare-Notte.briveltheme.json". Each replaced character becomes one hyphen, and the length
    // stays the same.
    QString name = theme.name;
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control)
            c = QLatin1Char('-');
    }
    return name + QStringLiteral(".briveltheme.json");
}
