/*
 * Shows one rename rule as a card and lets the user edit it. The constructor builds the fields for
 * the rule's kind; each field writes its own member of the rule through change, which stores the
 * new rule, refreshes the card and emits edited. In the other direction, the builders leave a
 * closure in m_refreshers that copies the rule back into their widget, and refresh runs them all.
 * setRule takes that second path alone, so a rule set from outside is shown without edited being
 * emitted.
 */
#include "views/rename/RuleCard.h"

#include "views/base/ShellIcons.h"
#include "views/base/StatusSymbols.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
// Shows the themed icon, or the fallback text when ShellIcons finds none, so the button is never
// blank.
QToolButton* headerButton(const QString& name, const QString& icon, const QString& fallback, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    const QIcon themed = ShellIcons::named(icon);
    if (themed.isNull())
        button->setText(fallback);
    else
        button->setIcon(themed);
    button->setToolTip(tip);
    return button;
}

// The line's parent is the widget the column is installed on, so the column must already belong to
// one. The label may be null; the control takes the width left over.
QWidget* row(QVBoxLayout* column, QLabel* label, QWidget* control)
{
    auto* line = new QWidget(column->parentWidget());
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (label)
        layout->addWidget(label);
    layout->addWidget(control, 1);
    column->addWidget(line);
    return line;
}
} // namespace

RuleCard::RuleCard(const RenameRule& rule, const QStringList& dateFormats, QWidget* parent)
    : QFrame(parent)
    , m_rule(rule)
    , m_dateFormats(dateFormats)
{
    setObjectName(QStringLiteral("ruleCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    m_enabled = new QCheckBox(this);
    m_enabled->setObjectName(QStringLiteral("enabled"));
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) { change([on](RenameRule& r) { r.enabled = on; }); });
    header->addWidget(m_enabled);
    // The title and the fields are made once, for the kind given here. setRule does not build them
    // again, so it needs a rule of the same kind.
    auto* title = new QLabel(RenameRule::title(rule.kind), this);
    title->setObjectName(QStringLiteral("kindTitle"));
    QFont font = TextStyles::font(TextStyle::Subheadline);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    header->addWidget(title);
    header->addStretch(1);
    QToolButton* up = headerButton(QStringLiteral("moveUp"), QStringLiteral("go-up"), QStringLiteral("▲"), tr("Sposta su"), this);
    QToolButton* down
        = headerButton(QStringLiteral("moveDown"), QStringLiteral("go-down"), QStringLiteral("▼"), tr("Sposta giù"), this);
    QToolButton* trash = headerButton(
        QStringLiteral("delete"), QStringLiteral("user-trash"), QStringLiteral("✕"), tr("Elimina la regola"), this);
    connect(up, &QToolButton::clicked, this, &RuleCard::moveUp);
    connect(down, &QToolButton::clicked, this, &RuleCard::moveDown);
    connect(trash, &QToolButton::clicked, this, &RuleCard::remove);
    header->addWidget(up);
    header->addWidget(down);
    header->addWidget(trash);
    column->addLayout(header);

    m_fields = new QWidget(this);
    m_fields->setObjectName(QStringLiteral("fields"));
    auto* fields = new QVBoxLayout(m_fields);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(6);
    buildFields(fields);
    column->addWidget(m_fields);
    fadeFields();

    m_invalidCaption = new QLabel(tr("Espressione regolare non valida"), this);
    m_invalidCaption->setObjectName(QStringLiteral("invalidCaption"));
    m_invalidCaption->setFont(TextStyles::font(TextStyle::Caption));
    TextTones::follow(m_invalidCaption, TextTone::negative);
    m_invalidCaption->hide();
    column->addWidget(m_invalidCaption);

    // The builders create their widgets without values; this first refresh fills them in, and so
    // has to come after buildFields.
    refresh();
}

void RuleCard::setRule(const RenameRule& rule)
{
    m_rule = rule;
    refresh();
}

void RuleCard::setInvalid(bool invalid)
{
    if (m_invalid == invalid)
        return;
    // The caption is switched here, the red border by the repaint, which reads m_invalid.
    m_invalid = invalid;
    m_invalidCaption->setVisible(invalid);
    update();
}

// Works on a copy so that the result can be compared: an edit that changes nothing, such as
// picking the current choice again, ends here and emits nothing. The signal comes last, when the
// rule and the widgets already agree.
void RuleCard::change(const std::function<void(RenameRule&)>& edit)
{
    RenameRule changed = m_rule;
    edit(changed);
    if (changed == m_rule)
        return;
    m_rule = changed;
    refresh();
    emit edited(m_rule);
}

void RuleCard::refresh()
{
    {
        // setChecked emits toggled too, which would call change from inside this refresh.
        const QSignalBlocker block(m_enabled);
        m_enabled->setChecked(m_rule.enabled);
    }
    // A switched-off rule keeps its values, shown greyed and out of reach.
    m_fields->setEnabled(m_rule.enabled);
    if (m_rule.enabled) {
        // Setting null also deletes the old effect, which the widget owns.
        m_fields->setGraphicsEffect(nullptr);
    } else if (!m_fields->graphicsEffect()) {
        // Made only when none is there, since refresh runs after each edit and would otherwise
        // replace the effect every time.
        auto* faded = new QGraphicsOpacityEffect(m_fields);
        faded->setOpacity(0.5);
        m_fields->setGraphicsEffect(faded);
    }
    // They run in the order they were added.
    for (const auto& refresher : std::as_const(m_refreshers))
        refresher();
}

void RuleCard::fadeFields()
{
    // A switched-off rule's fields are drawn at half strength: their texts are the card's
    // own faded so, not a disabled control's grey faded again, which all but vanishes
    // (1.3:1 on a light card, 2:1 on a dark one).
    QPalette own;
    // Only these three roles of the disabled group are set on the fields; the other colours still
    // come down from the card.
    const QPalette card = palette();
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        own.setColor(QPalette::Disabled, role, card.color(QPalette::Active, role));
    m_fields->setPalette(own);
}

// A palette change that arrives before the fields exist is passed over; the constructor calls
// fadeFields itself once they do. Setting the palette of m_fields there does not change the card's
// own, so this does not call itself again.
void RuleCard::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // A new look: the fields' colours are taken from it again.
    if (event->type() == QEvent::PaletteChange && m_fields)
        fadeFields();
}

void RuleCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A pen one pixel wide is centred on its path: half a pixel inwards, the border covers exactly
    // the outermost pixels instead of being cut in half by the widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(shape, palette().color(QPalette::Base));
    p.setPen(QPen(m_invalid ? StatusSymbols::red() : palette().color(QPalette::Mid), 1));
    p.drawPath(shape);
}

// The member pointer says which text of the rule the field edits. textEdited is emitted for the
// user's typing only, not for setText.
QLineEdit* RuleCard::textField(QVBoxLayout* column, const QString& name, const QString& placeholder, QString RenameRule::*field)
{
    auto* edit = new QLineEdit(m_fields);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    connect(edit, &QLineEdit::textEdited, this,
        [this, field](const QString& text) { change([&](RenameRule& r) { r.*field = text; }); });
    m_refreshers.append([this, edit, field] {
        // setText moves the cursor to the end, and refresh follows each keystroke. With an X typed
        // into the middle of "abcd" the rule already holds "abXcd", so the texts are equal and the
        // cursor stays behind the X.
        if (edit->text() != m_rule.*field) {
            const QSignalBlocker block(edit);
            edit->setText(m_rule.*field);
        }
    });
    column->addWidget(edit);
    return edit;
}

QLineEdit* RuleCard::labelledField(QVBoxLayout* column, const QString& name, const QString& label, QString RenameRule::*field)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* caption = new QLabel(label, m_fields);
    caption->setObjectName(name + QStringLiteral("Label"));
    row->addWidget(caption);
    // textField adds to a vertical column, so one is nested in the row to hold the edit beside its
    // caption. The label serves as the placeholder as well.
    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(0, 0, 0, 0);
    row->addLayout(inner, 1);
    column->addLayout(row);
    QLineEdit* edit = textField(inner, name, label, field);
    caption->setBuddy(edit);
    return edit;
}

// Ties the box to one bool of the rule. The refresher blocks signals because toggled also fires
// when the code sets the state.
QCheckBox* RuleCard::checkBox(QVBoxLayout* column, const QString& name, const QString& label, bool RenameRule::*field)
{
    auto* box = new QCheckBox(label, m_fields);
    box->setObjectName(name);
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) { change([&](RenameRule& r) { r.*field = on; }); });
    m_refreshers.append([this, box, field] {
        const QSignalBlocker block(box);
        box->setChecked(m_rule.*field);
    });
    column->addWidget(box);
    return box;
}

QSpinBox* RuleCard::stepper(
    QVBoxLayout* column, const QString& name, const QString& label, int minimum, int maximum, qint64 RenameRule::*field)
{
    // The value stands inside the label, where it has "%1".
    auto* spin = new QSpinBox(m_fields);
    spin->setObjectName(name);
    // The range is set before valueChanged is connected. A new spin box stands at 0, so a range of
    // 1 to 8 moves it to 1; connected earlier, that move would be written into the rule.
    spin->setRange(minimum, maximum);
    // "Dopo il carattere %1" gives the prefix "Dopo il carattere " and an empty suffix, so a
    // translation may put the number anywhere in the sentence.
    spin->setPrefix(label.section(QStringLiteral("%1"), 0, 0));
    spin->setSuffix(label.section(QStringLiteral("%1"), 1));
    connect(spin, &QSpinBox::valueChanged, this, [this, field](int value) { change([&](RenameRule& r) { r.*field = value; }); });
    m_refreshers.append([this, spin, field] {
        // Without the blocker the clamped value would come back through valueChanged and overwrite
        // the rule: 12 digits, shown as 8, would become 8 with no action by the user.
        const QSignalBlocker block(spin);
        // A stored value beyond the range is shown at the limit and kept as it is.
        spin->setValue(int(std::clamp<qint64>(m_rule.*field, spin->minimum(), spin->maximum())));
    });
    column->addWidget(spin);
    return spin;
}

// Serves any enum that RenameRule::title can name. Each item carries its enum value as data, so
// the choices may be a part of the enum, in any order.
template <typename E>
QComboBox* RuleCard::picker(
    QVBoxLayout* column, const QString& name, const QString& label, const QList<E>& cases, E RenameRule::*field)
{
    auto* combo = new QComboBox(m_fields);
    combo->setObjectName(name);
    for (E value : cases)
        combo->addItem(RenameRule::title(value), int(value));
    // activated comes from the user's choice only, not from setCurrentIndex.
    connect(combo, &QComboBox::activated, this, [this, combo, field](int index) {
        const E value = E(combo->itemData(index).toInt());
        change([&](RenameRule& r) { r.*field = value; });
    });
    m_refreshers.append([this, combo, field] {
        // findData gives -1 for a value not in the list, and index -1 clears the selection.
        const QSignalBlocker block(combo);
        // A value this picker does not offer selects nothing; the rule keeps it.
        combo->setCurrentIndex(combo->findData(int(m_rule.*field)));
    });
    auto* caption = new QLabel(label, m_fields);
    caption->setBuddy(combo);
    row(column, caption, combo);
    return combo;
}

void RuleCard::targetPicker(QVBoxLayout* column)
{
    picker(column, QStringLiteral("target"), tr("Applica a"), RenameRule::allTargets(), &RenameRule::target);
}

// Without allowIndex the choices are prefix and suffix alone, and no stepper is made.
void RuleCard::positionPicker(QVBoxLayout* column, bool allowIndex)
{
    QList<RenameRule::Position> choices { RenameRule::Position::prefix, RenameRule::Position::suffix };
    if (allowIndex)
        choices.append(RenameRule::Position::index);
    picker(column, QStringLiteral("position"), tr("Posizione"), choices, &RenameRule::position);
    if (!allowIndex)
        return;
    m_indexStepper = stepper(column, QStringLiteral("index"), tr("Dopo il carattere %1"), 0, 255, &RenameRule::index);
    // Picking another position passes through change and refresh, so this shows or hides the
    // stepper at once.
    m_refreshers.append([this] { m_indexStepper->setVisible(m_rule.position == RenameRule::Position::index); });
}

// The order of the calls is the order of the fields on the card. The object names are unique
// within a card, as a kind uses each of them once.
void RuleCard::buildFields(QVBoxLayout* column)
{
    switch (m_rule.kind) {
    case RenameRule::Kind::replace:
        textField(column, QStringLiteral("find"), tr("Cerca"), &RenameRule::find);
        // Created without a placeholder, since the text depends on useRegex: the refresher below
        // sets it on the first refresh and again whenever the box is toggled.
        m_replacement = textField(column, QStringLiteral("replacement"), QString(), &RenameRule::replacement);
        m_refreshers.append([this] {
            m_replacement->setPlaceholderText(m_rule.useRegex ? tr("Sostituisci con (usa $1, $2…)") : tr("Sostituisci con"));
        });
        checkBox(column, QStringLiteral("useRegex"), tr("Espressione regolare"), &RenameRule::useRegex);
        checkBox(column, QStringLiteral("caseSensitive"), tr("Distingui maiuscole e minuscole"), &RenameRule::caseSensitive);
        targetPicker(column);
        break;
    case RenameRule::Kind::insert:
        textField(column, QStringLiteral("text"), tr("Testo da aggiungere"), &RenameRule::text);
        positionPicker(column, true);
        break;
    case RenameRule::Kind::counter:
        stepper(column, QStringLiteral("start"), tr("Parte da %1"), -9999, 999999, &RenameRule::start);
        stepper(column, QStringLiteral("step"), tr("Passo %1"), -999, 999, &RenameRule::step);
        stepper(column, QStringLiteral("digits"), tr("Cifre: %1"), 1, 8, &RenameRule::digits);
        positionPicker(column, false);
        labelledField(column, QStringLiteral("separator"), tr("Separatore"), &RenameRule::separator);
        break;
    // The braces are needed: the case declares variables, and the later labels may not jump past
    // their initialisation.
    case RenameRule::Kind::date: {
        picker(column, QStringLiteral("dateSource"), tr("Data"), RenameRule::allDateSources(), &RenameRule::dateSource);
        auto* formatRow = new QHBoxLayout;
        formatRow->setSpacing(6);
        auto* inner = new QVBoxLayout;
        inner->setContentsMargins(0, 0, 0, 0);
        column->addLayout(formatRow);
        formatRow->addLayout(inner, 1);
        textField(inner, QStringLiteral("dateFormat"), tr("Formato"), &RenameRule::dateFormat);
        auto* examples = new QToolButton(m_fields);
        examples->setObjectName(QStringLiteral("dateExamples"));
        examples->setText(tr("Esempi"));
        examples->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(examples);
        for (const QString& pattern : std::as_const(m_dateFormats)) {
            // A single & in a menu text marks the shortcut letter and is not shown, so it is
            // doubled: "dd&MM" goes in as "dd&&MM" and reads "dd&MM". The action keeps the pattern
            // itself, and the text field receives it through the refresh.
            menu->addAction(QString(pattern).replace(QLatin1Char('&'), QStringLiteral("&&")), this,
                [this, pattern] { change([&](RenameRule& r) { r.dateFormat = pattern; }); });
        }
        examples->setMenu(menu);
        formatRow->addWidget(examples);
        positionPicker(column, false);
        labelledField(column, QStringLiteral("separator"), tr("Separatore"), &RenameRule::separator);
        break;
    }
    case RenameRule::Kind::caseChange:
        picker(column, QStringLiteral("caseMode"), tr("Trasforma in"), RenameRule::allCaseModes(), &RenameRule::caseMode);
        targetPicker(column);
        break;
    case RenameRule::Kind::remove:
        // A stored 250 shows as 200 and stays 250 in the rule until the user changes the number.
        stepper(column, QStringLiteral("removeFirst"), tr("Primi caratteri da togliere: %1"), 0, 200, &RenameRule::removeFirst);
        stepper(column, QStringLiteral("removeLast"), tr("Ultimi caratteri da togliere: %1"), 0, 200, &RenameRule::removeLast);
        targetPicker(column);
        break;
    // The one kind with neither a target nor a position to choose.
    case RenameRule::Kind::changeExtension:
        textField(column, QStringLiteral("newExtension"), tr("Nuova estensione (vuoto = nessuna)"), &RenameRule::newExtension);
        break;
    }
}
