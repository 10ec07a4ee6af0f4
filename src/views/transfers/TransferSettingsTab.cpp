/*
 * Ties three combo boxes to stored preferences. A pick is written to the store at once from the
 * data attached to the entry, and what the boxes show is read back from the store by refresh().
 * That also runs when one of the three keys changes elsewhere, so the page keeps no copy of the
 * values that could drift. Choices are saved on `activated`, which Qt emits for the user's picks
 * and not for indexes set by code; refresh() can therefore move the boxes without writing anything
 * back.
 */
#include "views/transfers/TransferSettingsTab.h"

#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"

#include "core/transfers/TransferSettings.h"
#include "platform/UserDefaults.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
QLabel* note(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(TextStyles::font(TextStyle::Caption));
    TextTones::follow(label, TextTone::secondary);
    return label;
}

// Pairs the text shown with the word stored. The text is only marked for translation here and
// translated when the box is filled, so the context in the macro must match the one tr() searches
// there.
struct Rule {
    const char* title;
    const char* value;
};
constexpr Rule rules[] = {
    { QT_TRANSLATE_NOOP("TransferSettingsView", "Chiedi ogni volta"), "ask" },
    { QT_TRANSLATE_NOOP("TransferSettingsView", "Sostituisci (il vecchio va nel Cestino)"), "replace" },
    { QT_TRANSLATE_NOOP("TransferSettingsView", "Mantieni entrambi"), "keepBoth" },
    { QT_TRANSLATE_NOOP("TransferSettingsView", "Salta"), "skip" },
};
} // namespace

// Made at the first call and kept, so the translated title stays in the language in force then.
// Speeds count 1024 KB to the MB: "5 MB/s" is 5120. Zero stands for no limit.
const QList<TransferSettingsView::Speed>& TransferSettingsView::speeds()
{
    static const QList<Speed> list {
        { tr("Nessun limite"), 0 },
        { QStringLiteral("256 KB/s"), 256 },
        { QStringLiteral("512 KB/s"), 512 },
        { QStringLiteral("1 MB/s"), 1024 },
        { QStringLiteral("2 MB/s"), 2048 },
        { QStringLiteral("5 MB/s"), 5120 },
        { QStringLiteral("10 MB/s"), 10240 },
        { QStringLiteral("50 MB/s"), 51200 },
    };
    return list;
}

TransferSettingsView::TransferSettingsView(OpenWindow openWindow, QWidget* parent)
    : TransferSettingsView(UserDefaults::shared(), std::move(openWindow), parent)
{
}

// The store is held by reference and must outlive the page.
TransferSettingsView::TransferSettingsView(UserDefaults& defaults, OpenWindow openWindow, QWidget* parent)
    : QWidget(parent)
    , m_defaults(defaults)
    , m_openWindow(std::move(openWindow))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    outer->addLayout(form);

    m_concurrent = new QComboBox(this);
    m_concurrent->setObjectName(QStringLiteral("maxConcurrent"));
    for (int n = 1; n <= 8; ++n)
        m_concurrent->addItem(QString::number(n), n);
    form->addRow(tr("Trasferimenti contemporanei"), m_concurrent);
    form->addRow(note(tr("Gli altri aspettano in coda: si possono riordinare dal pannello dei trasferimenti."), this));

    m_speed = new QComboBox(this);
    m_speed->setObjectName(QStringLiteral("maxKBps"));
    form->addRow(tr("Limite di velocità"), m_speed);
    form->addRow(note(tr("Vale per l'insieme dei trasferimenti verso e da un server e per le copie fra dischi diversi (i "
                         "trasferimenti dentro lo stesso disco, che il sistema clona al volo, non sono limitati)."),
        this));

    m_rule = new QComboBox(this);
    m_rule->setObjectName(QStringLiteral("conflictRule"));
    // The untranslated word goes in as item data, so what is saved does not depend on the language
    // of the interface.
    for (const Rule& rule : rules)
        m_rule->addItem(tr(rule.title), QString::fromLatin1(rule.value));
    form->addRow(tr("Se il file esiste già"), m_rule);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    auto* openLog = new QPushButton(tr("Apri il registro delle attività"), this);
    openLog->setObjectName(QStringLiteral("openActivity"));
    buttons->addWidget(openLog);
    buttons->addStretch(1);
    outer->addLayout(buttons);
    outer->addStretch(1);

    connect(m_concurrent, &QComboBox::activated, this,
        [this](int index) { m_defaults.setInt(TransferSettings::maxConcurrentKey, m_concurrent->itemData(index).toInt()); });
    connect(m_speed, &QComboBox::activated, this,
        [this](int index) { m_defaults.setInt(TransferSettings::maxKBpsKey, m_speed->itemData(index).toLongLong()); });
    connect(m_rule, &QComboBox::activated, this,
        [this](int index) { m_defaults.setString(TransferSettings::conflictRuleKey, m_rule->itemData(index).toString()); });
    connect(openLog, &QPushButton::clicked, this, [this] {
        // The page may be made without a way to open windows; the button then does nothing.
        if (m_openWindow)
            m_openWindow(QStringLiteral("activity"), QVariant());
    });
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == TransferSettings::maxConcurrentKey || key == TransferSettings::maxKBpsKey
            || key == TransferSettings::conflictRuleKey)
            refresh();
    });
    // Fills the speed box, still empty at this point, and selects the stored values in all three.
    refresh();
}

// Two at a time when nothing is stored.
qint64 TransferSettingsView::maxConcurrent() const
{
    return m_defaults.intValue(TransferSettings::maxConcurrentKey, 2);
}

// Falls back to 0, the entry without a limit.
qint64 TransferSettingsView::maxKBps() const
{
    return m_defaults.intValue(TransferSettings::maxKBpsKey, 0);
}

QString TransferSettingsView::conflictRule() const
{
    return m_defaults.stringValue(TransferSettings::conflictRuleKey, QStringLiteral("ask"));
}

// Brings the boxes in line with the store. findData() gives -1 for a value that is not listed, and
// that index clears the selection.
void TransferSettingsView::refresh()
{
    // A stored value outside the choices selects nothing (the readers apply their own
    // rules); a speed set elsewhere gets an entry of its own so it still shows.
    m_concurrent->setCurrentIndex(m_concurrent->findData(int(maxConcurrent())));

    const qint64 kbps = maxKBps();
    // Starting over drops an extra entry left by an earlier value: 3000 adds "3000 KB/s", and a
    // later change to 512 makes it disappear again.
    m_speed->clear();
    for (const Speed& speed : speeds())
        m_speed->addItem(speed.title, qint64(speed.kbps));
    if (m_speed->findData(kbps) < 0)
        m_speed->addItem(QStringLiteral("%1 KB/s").arg(kbps), kbps);
    // The value is in the list by now, either as a standard speed or as the entry just added, so
    // this selects something.
    m_speed->setCurrentIndex(m_speed->findData(kbps));

    m_rule->setCurrentIndex(m_rule->findData(conflictRule()));
}
