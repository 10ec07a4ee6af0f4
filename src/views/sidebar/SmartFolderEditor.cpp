/*
 * Builds the smart folder dialog around one working copy, m_draft. Control handlers write the
 * user's input into the draft and then run changed(), which sets the save button, restarts the
 * live count when the draft differs from the last one counted, and refreshes the result label. The
 * criterion rows are a view of the draft's criteria: buildRows() throws them away and makes them
 * again when a criterion is added, removed or changes kind. Saving trims the name, hands the draft
 * to the callback given at construction and closes the dialog; cancelling closes it without
 * calling back.
 */
#include "views/sidebar/SmartFolderEditor.h"

#include "core/files/StoredFolders.h"
#include "core/search/ByteFolding.h"
#include "core/search/SmartFolderPreview.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

// The controls are created first and filled last: refreshScope(), buildRows() and changed() at the
// end use m_scope, m_criteria, m_save and m_result, which point nowhere until the body has set
// them.
SmartFolderEditor::SmartFolderEditor(
    const SmartFolder& draft, bool isNew, std::function<void(const SmartFolder&)> onSave, QWidget* parent)
    : QDialog(parent)
    , m_draft(draft)
    , m_onSave(std::move(onSave))
    , m_preview(new SmartFolderPreview(this))
{
    setObjectName(QStringLiteral("smartFolderEditor"));
    const QString title = isNew ? tr("Nuova cartella intelligente") : tr("Modifica cartella intelligente");
    setWindowTitle(title);
    setFixedWidth(560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    auto* heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(TextStyles::font(TextStyle::Headline));
    column->addWidget(heading);

    m_name = new QLineEdit(m_draft.name, this);
    m_name->setPlaceholderText(tr("Nome"));
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_draft.name = text;
        changed();
    });
    column->addWidget(m_name);

    auto* scopeRow = new QHBoxLayout;
    scopeRow->addWidget(new QLabel(tr("Cerca in:"), this));
    m_scope = new QComboBox(this);
    m_scope->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated comes from a user's choice, not from code, so the clear and refill in
    // refreshScope() cannot re-enter this handler. The path is copied out first because that
    // refill destroys the item it was read from.
    connect(m_scope, &QComboBox::activated, this, [this](int index) {
        const QString path = m_scope->itemData(index).toString();
        m_draft.scopePath = path.isEmpty() ? std::nullopt : std::optional<QString>(path);
        refreshScope();
        changed();
    });
    scopeRow->addWidget(m_scope);
    auto* choose = new QPushButton(tr("Scegli cartella…"), this);
    connect(choose, &QPushButton::clicked, this, [this] {
        auto* panel = new QFileDialog(this, tr("Scegli la cartella in cui cercare"));
        panel->setFileMode(QFileDialog::Directory);
        panel->setOption(QFileDialog::ShowDirsOnly);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        connect(panel, &QFileDialog::fileSelected, this, [this](const QString& path) {
            if (!path.isEmpty())
                chooseScope(path);
        });
        // open() returns at once and the choice arrives later through fileSelected, so the panel
        // must live on the heap; it deletes itself when closed.
        panel->open();
    });
    scopeRow->addWidget(choose);
    scopeRow->addStretch(1);
    column->addLayout(scopeRow);

    auto* matchRow = new QHBoxLayout;
    matchRow->setSpacing(0);
    m_match = new QButtonGroup(this);
    const QStringList matchTitles = { tr("Tutti i criteri"), tr("Almeno un criterio") };
    for (int i = 0; i < 2; ++i) {
        auto* b = new QPushButton(matchTitles[i], this);
        b->setCheckable(true);
        b->setFixedWidth(140);
        // The button ids carry the meaning: 0 is all criteria, 1 is at least one. With matchAll
        // false, i = 0 gives true == false, unchecked, and i = 1 gives false == false, checked.
        b->setChecked((i == 0) == m_draft.matchAll);
        m_match->addButton(b, i);
        matchRow->addWidget(b);
    }
    matchRow->addStretch(1);
    connect(m_match, &QButtonGroup::idClicked, this, [this](int id) {
        m_draft.matchAll = id == 0;
        changed();
    });
    column->addLayout(matchRow);

    m_criteriaBox = new QWidget(this);
    m_criteria = new QVBoxLayout(m_criteriaBox);
    m_criteria->setContentsMargins(0, 0, 0, 0);
    m_criteria->setSpacing(6);
    column->addWidget(m_criteriaBox);

    m_add = new QPushButton(ShellIcons::named(QStringLiteral("list-add")), tr("Aggiungi criterio"), this);
    m_add->setFlat(true);
    connect(m_add, &QPushButton::clicked, this, [this] {
        m_draft.criteria.append(SmartCriterion {});
        // A direct call is fine here because the add button lies outside the rows being deleted;
        // handlers of controls inside a row have to queue it.
        buildRows();
        changed();
    });
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(m_add);
    addRow->addStretch(1);
    column->addLayout(addRow);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);

    auto* bottom = new QHBoxLayout;
    m_result = new QLabel(this);
    m_result->setTextFormat(Qt::PlainText);
    m_result->setObjectName(QStringLiteral("result"));
    m_result->setForegroundRole(QPalette::PlaceholderText);
    bottom->addWidget(m_result);
    bottom->addStretch(1);
    auto* cancel = new QPushButton(tr("Annulla"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(cancel);
    m_save = new QPushButton(tr("Salva"), this);
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &SmartFolderEditor::save);
    bottom->addWidget(m_save);
    column->addLayout(bottom);

    connect(m_preview, &SmartFolderPreview::changed, this, [this] { m_result->setText(m_preview->resultText(m_draft)); });
    // finished is emitted for accept and reject alike, so a cancelled dialog stops counting too.
    connect(this, &QDialog::finished, m_preview, &SmartFolderPreview::stop);

    refreshScope();
    buildRows();
    changed();
}

SmartFolderEditor::~SmartFolderEditor()
{
    // The preview is a child object, deleted by the QObject base destructor after m_draft is
    // already gone. Stopping it here, with the members still intact, also covers a dialog
    // destroyed without having finished.
    m_preview->stop();
}

bool SmartFolderEditor::canSave() const
{
    // A name made only of blanks counts as empty, and the draft must also yield a usable predicate
    // for the current time.
    return !QueryFolding::trimBlanks(m_draft.name).isEmpty() && m_draft.predicate(QDateTime::currentDateTimeUtc());
}

void SmartFolderEditor::chooseScope(const QString& path)
{
    m_draft.scopePath = path;
    refreshScope();
    changed();
}

// Rebuilds the picker from the draft: index 0 is the whole computer, with a null path as its data,
// and index 1 exists only while a folder is set. Without a folder, the first item added to the
// empty box becomes the current one.
void SmartFolderEditor::refreshScope()
{
    m_scope->clear();
    m_scope->addItem(tr("Tutto il computer"), QString());
    if (m_draft.scopePath) {
        const QString name = StoredFolders::url(*m_draft.scopePath).fileName();
        // A folder with no last path component, such as the root, is shown by its full path
        // instead of a blank entry.
        m_scope->addItem(name.isEmpty() ? *m_draft.scopePath : name, *m_draft.scopePath);
        m_scope->setCurrentIndex(1);
    }
}

// Recreates the rows so that m_rows[i] matches m_draft.criteria[i]. It deletes the old controls
// immediately, so it must not run inside a signal sent by one of them.
void SmartFolderEditor::buildRows()
{
    // The keys stay on the same control of the same row (a criterion whose kind changed
    // from the keyboard gets new controls), or of the row that took its place.
    std::optional<std::pair<qsizetype, int>> focused;
    const QWidget* focus = QApplication::focusWidget();
    for (qsizetype i = 0; i < m_rows.size() && focus; ++i) {
        const QWidget* parts[] = { m_rows[i].kind, m_rows[i].value, m_rows[i].remove };
        for (int part = 0; part < 3; ++part) {
            if (parts[part] && (parts[part] == focus || parts[part]->isAncestorOf(focus)))
                focused = std::pair(i, part);
        }
    }
    // takeAt() hands over the layout item but not its widget, so both are deleted. Deleting the
    // line widget takes its controls and their connections along; the pointers in m_rows dangle
    // until the clear below.
    while (QLayoutItem* item = m_criteria->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_rows.clear();
    const bool canRemove = m_draft.criteria.size() > 1;
    for (const SmartCriterion& criterion : std::as_const(m_draft.criteria)) {
        // Handlers hold the id, not the reference or an index: both go stale when criteria are
        // appended or removed.
        const QUuid id = criterion.id;
        auto* line = new QWidget(m_criteriaBox);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        RowWidgets widgets;
        auto* kind = new QComboBox(line);
        kind->setFixedWidth(250);
        for (SmartCriterion::Kind k : SmartCriterion::allKinds())
            kind->addItem(SmartCriterion::title(k), int(k));
        // Selecting by value relies on allKinds() listing the kinds in the order of their values,
        // starting at 0.
        kind->setCurrentIndex(int(criterion.kind));
        widgets.kind = kind;
        row->addWidget(kind);

        // The common path for value changes from a row. It is copied into each handler, as this
        // local is gone by the time they run; an id no longer in the draft changes nothing.
        auto edit = [this, id](const std::function<void(SmartCriterion&)>& change) {
            for (SmartCriterion& c : m_draft.criteria) {
                if (c.id == id)
                    change(c);
            }
            changed();
        };
        connect(kind, &QComboBox::activated, this, [this, edit, kind](int) {
            // Only the kind changes: text, number and file kind keep their values.
            const auto k = SmartCriterion::Kind(kind->currentData().toInt());
            edit([k](SmartCriterion& c) { c.kind = k; });
            // Queued because the rebuild deletes the very combo box whose signal is being handled.
            // Until it runs, the draft has the new kind while the row still shows the old value
            // control.
            QMetaObject::invokeMethod(this, &SmartFolderEditor::buildRows, Qt::QueuedConnection);
        });

        using Kind = SmartCriterion::Kind;
        switch (criterion.kind) {
        case Kind::nameContains:
        case Kind::fileExtension:
        case Kind::tag: {
            auto* text = new QLineEdit(criterion.text, line);
            text->setPlaceholderText(criterion.kind == Kind::nameContains ? tr("testo")
                    : criterion.kind == Kind::fileExtension               ? tr("es. pdf")
                                                                          : tr("nome del tag"));
            connect(
                text, &QLineEdit::textEdited, this, [edit](const QString& t) { edit([t](SmartCriterion& c) { c.text = t; }); });
            widgets.value = text;
            row->addWidget(text, 1);
            break;
        }
        case Kind::fileKind: {
            auto* types = new QComboBox(line);
            types->setFixedWidth(150);
            for (SmartCriterion::FileKind k : SmartCriterion::allFileKinds())
                types->addItem(SmartCriterion::title(k), int(k));
            types->setCurrentIndex(int(criterion.fileKind));
            connect(types, &QComboBox::activated, this, [edit, types](int) {
                const auto k = SmartCriterion::FileKind(types->currentData().toInt());
                edit([k](SmartCriterion& c) { c.fileKind = k; });
            });
            widgets.value = types;
            row->addWidget(types);
            row->addStretch(1);
            break;
        }
        case Kind::modifiedWithin:
        case Kind::sizeAtLeast:
        case Kind::sizeAtMost: {
            // Written and read back with the same default locale, so 2.5 appears as 2,5 under
            // Italian settings and parses to the same number.
            auto* number = new QLineEdit(QLocale().toString(criterion.number, 'g', 15), line);
            number->setFixedWidth(90);
            connect(number, &QLineEdit::textEdited, this, [edit, number](const QString& t) {
                bool ok = false;
                const double value = QLocale().toDouble(t, &ok);
                // Infinity and "not a number" have no place in a stored smart folder.
                const bool valid = ok && std::isfinite(value);
                // Text that does not parse leaves the last valid number in the draft: typing 1 and
                // then x marks the field and keeps 1. An empty field also keeps the number but is
                // not marked.
                TextTones::follow(number, valid || t.isEmpty() ? std::nullopt : std::optional(TextTone::negative));
                if (valid)
                    edit([value](SmartCriterion& c) { c.number = value; });
            });
            widgets.value = number;
            row->addWidget(number);
            row->addStretch(1);
            break;
        }
        }
        auto* remove = new QToolButton(line);
        remove->setIcon(ShellIcons::named(QStringLiteral("list-remove"), QStringLiteral("edit-delete")));
        remove->setAutoRaise(true);
        remove->setToolTip(tr("Togli il criterio"));
        remove->setEnabled(canRemove);
        connect(remove, &QToolButton::clicked, this, [this, id] {
            // The draft loses the criterion at once, so changed() already counts without it; only
            // the rebuild waits, since it deletes this button.
            m_draft.criteria.removeIf([id](const SmartCriterion& c) { return c.id == id; });
            QMetaObject::invokeMethod(this, &SmartFolderEditor::buildRows, Qt::QueuedConnection);
            changed();
        });
        widgets.remove = remove;
        row->addWidget(remove);
        m_criteria->addWidget(line);
        m_rows.append(widgets);
    }
    if (focused && !m_rows.isEmpty()) {
        // If the last of three rows was removed, the remembered index 2 is clamped to 1, the new
        // last row. When a single row remains its remove button is disabled, so focus goes to the
        // kind picker.
        const RowWidgets& row = m_rows[std::min(focused->first, m_rows.size() - 1)];
        QWidget* parts[] = { row.kind, row.value, row.remove };
        QWidget* target = parts[focused->second];
        if (!target || !target->isEnabled())
            target = row.kind;
        target->setFocus(Qt::OtherFocusReason);
    }
}

void SmartFolderEditor::changed()
{
    m_save->setEnabled(canSave());
    // Only a change of the draft's value restarts the count.
    if (!m_previewedOnce || m_draft != m_previewed) {
        // The flag forces the first count: a draft equal to the default-constructed m_previewed
        // would otherwise never start one.
        m_previewedOnce = true;
        m_previewed = m_draft;
        m_preview->update(m_draft);
    }
    m_result->setText(m_preview->resultText(m_draft));
}

void SmartFolderEditor::save()
{
    // Checked again because the button's state dates from the last change, while the predicate
    // depends on the current time.
    if (!canSave())
        return;
    // Trimmed only on saving, so blanks typed between words are not taken away during editing.
    m_draft.name = QueryFolding::trimBlanks(m_draft.name);
    m_preview->stop();
    // Calling an empty std::function throws, hence the test. The callback runs before accept(), so
    // the draft is delivered before finished is emitted.
    if (m_onSave)
        m_onSave(m_draft);
    accept();
}
