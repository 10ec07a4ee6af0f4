/*
 * Builds the sheet that edits one network connection. The draft share is the single source of
 * truth and the widgets mirror it: an edit is written to the draft first, then the display is
 * refreshed from it. The constructor makes the rows of every protocol once, each tied to a test on
 * the draft, so changing protocol hides and shows rows instead of creating or destroying them.
 * showDraft() copies the draft into the input widgets and ends in update(), which recomputes what
 * follows from the draft: row visibility, labels, hints, the address preview and the save buttons.
 * Saving hands the draft to the callback given at construction, then closes the sheet.
 */
#include "views/remote/NetworkShareEditor.h"

#include "views/base/PlainText.h"
#include "views/base/TextStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace
{
using P = NetworkShare::Proto;

// The outer width in pixels. The title's minimum width (540 - 40 = 500) and the room for the
// preview in update() both subtract the 20-pixel side margins, so the three values have to change
// together.
constexpr int kWidth = 540;

// Makes the small grey labels under the form. Plain text matters most for the preview, which shows
// an address built from what the user typed: markup in it must appear as characters.
QLabel* secondaryLabel(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(TextStyles::font(TextStyle::Caption));
    // A palette role rather than a fixed colour, so the text follows a change of theme.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}
} // namespace

// The switch has no default case, so a compiler that checks enum switches can point here when a
// protocol is added; the return after it covers a value outside the enumerators. footnote() and
// defaultPort() are built the same way.
QString NetworkShareEditor::pathPrompt(NetworkShare::Proto proto)
{
    switch (proto) {
    case P::smb:
        return tr("facoltativa: se vuota, scegli al collegamento");
    case P::nfs:
        return tr("es. /volume1/dati");
    case P::sftp:
        return tr("facoltativa: se vuota, la cartella personale");
    case P::ftp:
        return tr("facoltativa: se vuota, la cartella di accesso");
    case P::webdav:
        return tr("facoltativa, es. /remote.php/dav/files/utente");
    case P::s3:
        return tr("facoltativo: se vuoto, l'elenco dei bucket");
    }
    return {};
}

QString NetworkShareEditor::footnote(NetworkShare::Proto proto)
{
    switch (proto) {
    case P::smb:
        return tr("La password non si salva qui: la chiede Brivel al primo collegamento e, se vuoi, la tiene nel Portachiavi "
                  "del sistema.");
    case P::nfs:
        return tr("NFS non usa utente e password: l'accesso dipende dall'indirizzo di questo computer, autorizzato sul server.");
    case P::sftp:
        return tr("Password e passphrase si chiedono al primo collegamento e, se vuoi, restano nel Portachiavi (mai nelle "
                  "impostazioni). La chiave host del server si memorizza alla prima connessione.");
    case P::ftp:
        return tr("L'FTP semplice invia password e file in chiaro: se il server lo permette, scegli TLS. Senza utente si entra "
                  "come «anonymous». La password si chiede al primo collegamento e, se vuoi, resta nel Portachiavi.");
    case P::webdav:
        return tr("Per Nextcloud e simili scrivi in «Cartella iniziale» il percorso WebDAV dell'utente. Con HTTPS la "
                  "connessione è cifrata; la password resta nel Portachiavi, mai nelle impostazioni.");
    case P::s3:
        return tr("Funziona con Amazon S3 e servizi compatibili (MinIO, Backblaze B2, Wasabi, Cloudflare R2…): scrivi "
                  "l'endpoint del servizio (es. s3.eu-south-1.amazonaws.com), la chiave di accesso e la regione. La chiave "
                  "segreta si chiede al primo collegamento e, se vuoi, resta nel Portachiavi. I file oltre 5 GB non si "
                  "caricano ancora.");
    }
    return {};
}

// Depends on the protocol and on its encryption choice. FTP moves to 990 for implicit TLS alone,
// since the other security choices start on the ordinary port 21; WebDAV and S3 follow the HTTPS
// switch. Zero stands for the kinds without a port field.
qint64 NetworkShareEditor::defaultPort(const NetworkShare& share)
{
    switch (share.proto) {
    case P::smb:
    case P::nfs:
        return 0;
    case P::sftp:
        return 22;
    case P::ftp:
        return share.ftpSecurity == NetworkShare::FTPSecurity::implicitTLS ? 990 : 21;
    case P::webdav:
    case P::s3:
        return share.secure ? 443 : 80;
    }
    return 0;
}

// `after` must still carry the port of `before`: callers copy the draft, change one choice and
// pass both. WebDAV over HTTPS on 443 switched to SFTP gives 22, because 443 was the old default;
// on 8443 it keeps 8443. A typed port that happens to equal the old default is treated as the
// default.
qint64 NetworkShareEditor::portAfterChange(const NetworkShare& before, const NetworkShare& after)
{
    // A kind without a port field (SMB, NFS) keeps none of its own.
    if (after.port == defaultPort(before) || !NetworkShare::isServer(before.proto) || !NetworkShare::isServer(after.proto))
        return defaultPort(after);
    return after.port;
}

// The order of construction matters: m_form must exist before the first addRow(), and the closing
// showDraft() uses nearly all the widgets, so a new one that update() touches has to be created
// before that call.
NetworkShareEditor::NetworkShareEditor(const NetworkShare& draft, bool isNew, OnSave onSave, QWidget* parent)
    : QDialog(parent)
    , m_draft(draft)
    , m_onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("networkShareEditor"));
    const QString titleText = isNew ? tr("Nuova connessione di rete") : tr("Modifica connessione");
    setWindowTitle(titleText);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(14);
    column->setContentsMargins(20, 20, 20, 20);
    // The height follows the rows each kind shows; the width stays, wide enough for every
    // placeholder and for "Salva e connetti" beside "Salva" (the fixed size is the
    // layout's, so it is given through the title that spans the whole width).
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* title = new QLabel(titleText, this);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(TextStyles::font(TextStyle::Headline));
    title->setMinimumWidth(kWidth - 40);
    column->addWidget(title);

    m_form = new QFormLayout;
    column->addLayout(m_form);
    auto all = [](const NetworkShare&) { return true; };
    // The kind is captured by value because the returned test is stored in m_rows and runs long
    // after this call has ended.
    auto only = [](P kind) { return [kind](const NetworkShare& s) { return s.proto == kind; }; };

    addLine(QStringLiteral("nameField"), tr("Nome"), &NetworkShare::name, all)->setPlaceholderText(tr("es. NAS famiglia"));

    m_proto = new QComboBox(this);
    m_proto->setObjectName(QStringLiteral("protoPicker"));
    // Filled before the signal is connected. The first item added to an empty combo box becomes
    // current and emits currentIndexChanged, which would overwrite the draft's protocol and
    // refresh widgets that do not exist yet. The security picker below keeps the same order.
    for (P p : NetworkShare::allProtos())
        m_proto->addItem(NetworkShare::title(p), int(p));
    addRow(tr("Protocollo"), m_proto, all);
    connect(m_proto, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The copy is taken before the protocol changes, because portAfterChange() needs the old
        // kind to tell a default port from a typed one. The other fields stay in the draft, so a
        // user name entered for one protocol is still there under the next.
        const NetworkShare before = m_draft;
        m_draft.proto = P(m_proto->itemData(index).toInt());
        m_draft.port = portAfterChange(before, m_draft);
        showDraft();
    });

    m_host = addLine(QStringLiteral("hostField"), tr("Server"), &NetworkShare::host, all);

    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("portField"));
    // showDraft() clamps to this range. A stored port beyond it is displayed as the limit, while
    // the draft keeps its own value until the user edits the field.
    m_port->setRange(0, 999999);
    m_port->setGroupSeparatorShown(false);
    m_port->setButtonSymbols(QAbstractSpinBox::NoButtons);
    addRow(tr("Porta"), m_port, [](const NetworkShare& s) { return NetworkShare::isServer(s.proto); });
    connect(m_port, &QSpinBox::valueChanged, this, [this](int value) {
        m_draft.port = value;
        update();
    });

    // The user name has one row per protocol that uses it, because label, placeholder and position
    // differ, yet they all edit the same field. Typing in one does not refresh the hidden others;
    // the showDraft() that follows a protocol change does.
    addLine(QStringLiteral("ftpUserField"), tr("Utente (facoltativo)"), &NetworkShare::user, only(P::ftp))
        ->setPlaceholderText(QStringLiteral("anonymous"));
    m_security = new QComboBox(this);
    m_security->setObjectName(QStringLiteral("securityPicker"));
    for (NetworkShare::FTPSecurity s : NetworkShare::allSecurities())
        m_security->addItem(NetworkShare::title(s), int(s));
    addRow(tr("Sicurezza"), m_security, only(P::ftp));
    connect(m_security, &QComboBox::currentIndexChanged, this, [this](int index) {
        const NetworkShare before = m_draft;
        m_draft.ftpSecurity = NetworkShare::FTPSecurity(m_security->itemData(index).toInt());
        // The port follows the security choice only while FTP is the kind in use. Going from no
        // encryption to implicit TLS turns 21 into 990, but leaves a typed 2121 alone.
        if (m_draft.proto == P::ftp)
            m_draft.port = portAfterChange(before, m_draft);
        showDraft();
    });
    // The second test greys the switch without hiding it: with no encryption there is no
    // certificate to accept. The draft keeps the flag, so it comes back when TLS is chosen again.
    addSwitch(QStringLiteral("ftpInvalidCertificates"), tr("Accetta certificati non verificati"),
        &NetworkShare::allowInvalidCertificate, only(P::ftp),
        [](const NetworkShare& s) { return s.ftpSecurity != NetworkShare::FTPSecurity::none; });

    addLine(QStringLiteral("davUserField"), tr("Utente (facoltativo)"), &NetworkShare::user, only(P::webdav));
    addSwitch(QStringLiteral("davSecure"), tr("Usa HTTPS (connessione cifrata)"), &NetworkShare::secure, only(P::webdav));
    addSwitch(QStringLiteral("davInvalidCertificates"), tr("Accetta certificati non verificati"),
        &NetworkShare::allowInvalidCertificate, only(P::webdav), [](const NetworkShare& s) { return s.secure; });

    addLine(QStringLiteral("s3KeyField"), tr("Chiave di accesso"), &NetworkShare::user, only(P::s3));
    m_region = addLine(QStringLiteral("regionField"), tr("Regione"), &NetworkShare::region, only(P::s3));
    m_region->setPlaceholderText(QStringLiteral("us-east-1"));
    addSwitch(QStringLiteral("s3Secure"), tr("Usa HTTPS (connessione cifrata)"), &NetworkShare::secure, only(P::s3));
    addSwitch(QStringLiteral("s3InvalidCertificates"), tr("Accetta certificati non verificati"),
        &NetworkShare::allowInvalidCertificate, only(P::s3), [](const NetworkShare& s) { return s.secure; });

    addLine(QStringLiteral("sftpUserField"), tr("Utente"), &NetworkShare::user, only(P::sftp));
    m_auth = new QComboBox(this);
    m_auth->setObjectName(QStringLiteral("authPicker"));
    // Keyboard-interactive has no row: "Password" falls back to it.
    m_auth->addItem(tr("Password"), int(AuthMethod::password));
    m_auth->addItem(tr("Chiave privata"), int(AuthMethod::privateKey));
    m_auth->addItem(tr("Agente SSH"), int(AuthMethod::agent));
    addRow(tr("Accesso"), m_auth, only(P::sftp));
    // activated reports a choice made by the user and not a setCurrentIndex() call, so showing the
    // draft cannot replace a stored method that has no entry in this list.
    connect(m_auth, &QComboBox::activated, this, [this](int index) {
        m_draft.sftpAuth = AuthMethod(m_auth->itemData(index).toInt());
        showDraft();
    });

    // This row holds two widgets, so addLine() does not fit. The container is what the form and
    // m_rows know, for showing and hiding; the line edit is registered in m_lines by hand so that
    // showDraft() fills it.
    m_keyRow = new QWidget(this);
    auto* keyLine = new QHBoxLayout(m_keyRow);
    keyLine->setContentsMargins(0, 0, 0, 0);
    m_keyPath = new QLineEdit(m_keyRow);
    m_keyPath->setObjectName(QStringLiteral("keyField"));
    m_keyPath->setPlaceholderText(QStringLiteral("~/.ssh/id_ed25519"));
    m_lines.append({ m_keyPath, &NetworkShare::keyPath });
    connect(m_keyPath, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_draft.keyPath = text;
        update();
    });
    auto* choose = new QPushButton(tr("Scegli…"), m_keyRow);
    choose->setObjectName(QStringLiteral("chooseKeyButton"));
    // Push buttons in a QDialog are auto-default, which lets them take over the Return key when
    // focused. Turning it off here and on the other secondary buttons leaves Return to "Salva e
    // connetti".
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, &NetworkShareEditor::chooseKey);
    keyLine->addWidget(m_keyPath, 1);
    keyLine->addWidget(choose);
    // Depends on two choices, protocol and sign-in method, which is why the handlers of both
    // pickers must end in a refresh.
    addRow(
        tr("Chiave"), m_keyRow, [](const NetworkShare& s) { return s.proto == P::sftp && s.sftpAuth == AuthMethod::privateKey; });

    // The label given here is just the starting one: update() replaces it with the wording of the
    // current protocol.
    m_path = addLine(QStringLiteral("pathField"), NetworkShare::pathLabel(m_draft.proto), &NetworkShare::path, all);
    addLine(QStringLiteral("smbUserField"), tr("Utente (facoltativo)"), &NetworkShare::user, only(P::smb));

    m_footnote = secondaryLabel(this, QStringLiteral("footnote"));
    column->addWidget(m_footnote);
    m_clearText = secondaryLabel(this, QStringLiteral("clearTextWarning"));
    m_clearText->setText(tr("Senza cifratura la password viaggia in chiaro sulla rete: chi la osserva può leggerla."));
    column->addWidget(m_clearText);
    m_shareHint = secondaryLabel(this, QStringLiteral("shareHint"));
    m_shareHint->setText(tr("Senza condivisione, al collegamento Brivel apre l'elenco delle condivisioni del server: "
                            "scegli lì quella che ti serve."));
    column->addWidget(m_shareHint);
    m_preview = secondaryLabel(this, QStringLiteral("urlPreview"));
    m_preview->setFont(TextStyles::monospaced(TextStyle::Caption));
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // One line whose place is kept while there is no address to show: the buttons below
    // stay where they are as the user types.
    m_preview->setWordWrap(false);
    // Measured after the monospaced font is set; measuring earlier would give the height of the
    // caption font.
    m_preview->setFixedHeight(m_preview->fontMetrics().height());
    QSizePolicy keep = m_preview->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_preview->setSizePolicy(keep);
    column->addWidget(m_preview);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(tr("Annulla"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_save = new QPushButton(tr("Salva"), this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, [this] { save(false); });
    m_saveAndConnect = new QPushButton(tr("Salva e connetti"), this);
    m_saveAndConnect->setObjectName(QStringLiteral("saveAndConnectButton"));
    m_saveAndConnect->setDefault(true);
    connect(m_saveAndConnect, &QPushButton::clicked, this, [this] { save(true); });
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    buttons->addWidget(m_saveAndConnect);
    column->addLayout(buttons);

    showDraft();
}

// `field` must be the very widget handed to the form, since update() finds the row and its label
// through it. An empty `usable` means the field is enabled whenever it is shown.
void NetworkShareEditor::addRow(const QString& label, QWidget* field, Shown shown, Shown usable)
{
    m_form->addRow(label, field);
    m_rows.append({ field, std::move(shown), std::move(usable) });
}

// The member pointer says which string of the share the line edits, so one handler serves them
// all.
QLineEdit* NetworkShareEditor::addLine(const QString& name, const QString& label, QString NetworkShare::*field, Shown shown)
{
    auto* line = new QLineEdit(this);
    line->setObjectName(name);
    addRow(label, line, std::move(shown));
    m_lines.append({ line, field });
    // textEdited fires for typing but not for setText(), so filling the line from the draft does
    // not come back here. update() is enough, as no other field of the draft changes with it.
    connect(line, &QLineEdit::textEdited, this, [this, field](const QString& text) {
        m_draft.*field = text;
        update();
    });
    return line;
}

QCheckBox* NetworkShareEditor::addSwitch(
    const QString& name, const QString& label, bool NetworkShare::*field, Shown shown, Shown usable)
{
    auto* box = new QCheckBox(this);
    box->setObjectName(name);
    addRow(label, box, std::move(shown), std::move(usable));
    m_switches.append({ box, field });
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
        // Nothing changed in the draft, so there is no port to reconsider and no refresh to run.
        if (m_draft.*field == on)
            return;
        const NetworkShare before = m_draft;
        m_draft.*field = on;
        // Of the switches, `secure` alone decides a default port, and just for WebDAV and S3.
        // Turning HTTPS off moves 443 to 80, while a port such as 9000 stays.
        if (field == &NetworkShare::secure && (m_draft.proto == P::webdav || m_draft.proto == P::s3))
            m_draft.port = portAfterChange(before, m_draft);
        // A full refresh, since the port may have moved and the WebDAV and S3 switches share the
        // same two flags.
        showDraft();
    });
    return box;
}

// Puts every field of the draft into its widget; the several widgets of one field (the
// user of each kind) all show it.
void NetworkShareEditor::showDraft()
{
    for (const auto& [line, field] : std::as_const(m_lines)) {
        // Skips lines that already match: setText() would move the cursor to the end and drop the
        // selection and the undo history of a line being edited.
        if (line->text() != m_draft.*field) {
            const QSignalBlocker block(line);
            line->setText(m_draft.*field);
        }
    }
    for (const auto& [box, field] : std::as_const(m_switches)) {
        const QSignalBlocker block(box);
        box->setChecked(m_draft.*field);
    }
    {
        // Blocked so that displaying the draft does not run the handlers that modify it and call
        // this method again. For the port it also stops a clamped value from being written back.
        // The blockers end with this scope, before update().
        const QSignalBlocker a(m_proto), b(m_security), c(m_auth), d(m_port);
        m_proto->setCurrentIndex(m_proto->findData(int(m_draft.proto)));
        m_security->setCurrentIndex(m_security->findData(int(m_draft.ftpSecurity)));
        // A stored keyboard-interactive method shows no choice until the user picks one.
        m_auth->setCurrentIndex(m_auth->findData(int(m_draft.sftpAuth)));
        // Clamped as a 64-bit value and narrowed afterwards. Cast first, 4294967318 would wrap to
        // 22 and look like a valid port; this way it shows as 999999.
        m_port->setValue(int(std::clamp<qint64>(m_draft.port, 0, m_port->maximum())));
    }
    update();
}

// Hides QWidget::update(): inside this class the name means this refresh and not a repaint
// request. It reads the draft and changes nothing in it, so handlers can call it at any keystroke.
void NetworkShareEditor::update()
{
    for (const Row& row : std::as_const(m_rows)) {
        // Hides the label along with the field and gives up the row's space; the layout's
        // fixed-size constraint then resizes the sheet.
        m_form->setRowVisible(row.field, row.shown(m_draft));
        const bool usable = !row.usable || row.usable(m_draft);
        row.field->setEnabled(usable);
        if (QWidget* label = m_form->labelForField(row.field))
            label->setEnabled(usable);
    }
    if (auto* label = qobject_cast<QLabel*>(m_form->labelForField(m_host)))
        label->setText(m_draft.proto == P::s3 ? tr("Endpoint") : tr("Server"));
    m_host->setPlaceholderText(
        m_draft.proto == P::s3 ? tr("s3.amazonaws.com oppure localhost:9000") : tr("nas.local oppure 192.168.1.10"));
    if (auto* label = qobject_cast<QLabel*>(m_form->labelForField(m_path)))
        label->setText(NetworkShare::pathLabel(m_draft.proto));
    m_path->setPlaceholderText(pathPrompt(m_draft.proto));
    m_footnote->setText(footnote(m_draft.proto));
    const bool clear = (m_draft.proto == P::webdav && !m_draft.secure)
        || (m_draft.proto == P::ftp && m_draft.ftpSecurity == NetworkShare::FTPSecurity::none);
    // Where the kind offers a choice of encryption, the warning's place is kept while it is
    // not shown: the buttons stay put as the user makes that choice.
    QSizePolicy keep = m_clearText->sizePolicy();
    keep.setRetainSizeWhenHidden(m_draft.proto == P::webdav || m_draft.proto == P::ftp);
    m_clearText->setSizePolicy(keep);
    m_clearText->setVisible(clear);
    m_shareHint->setVisible(m_draft.asksForShare());
    // Empty both for a draft that is not valid yet and for one whose address cannot be built;
    // either way the preview is hidden but keeps its line.
    const auto url = m_draft.isValid() ? m_draft.url() : std::nullopt;
    m_preview->setVisible(url.has_value());
    // A long address is shortened in its middle; the tooltip holds it whole.
    const QString address = url ? url->toString(QUrl::FullyEncoded) : QString();
    // 540 - 20 - 20 = 500 pixels. Computed from the constant because the label has no settled
    // width before the sheet is first laid out.
    const int room = kWidth - layout()->contentsMargins().left() - layout()->contentsMargins().right();
    m_preview->setText(m_preview->fontMetrics().elidedText(address, Qt::ElideMiddle, room));
    m_preview->setToolTip(PlainText::toolTip(address));
    m_save->setEnabled(m_draft.isValid());
    m_saveAndConnect->setEnabled(m_draft.isValid());
}

// Opens the chooser without blocking and returns at once. Cancelling emits no fileSelected, so the
// draft keeps its earlier key path.
void NetworkShareEditor::chooseKey()
{
    auto* dialog = new QFileDialog(this, tr("Scegli la chiave privata"), QDir::home().filePath(QStringLiteral(".ssh")));
    dialog->setObjectName(QStringLiteral("keyChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    // Key folders are usually hidden ones, such as .ssh, so hidden entries have to be listed for
    // the user to move in and out of them.
    dialog->setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
        if (file.isEmpty())
            return;
        m_draft.keyPath = QFileInfo(file).absoluteFilePath();
        showDraft();
    });
    dialog->open();
}

// Inside this method `connect` is the flag, not QObject::connect().
void NetworkShareEditor::save(bool connect)
{
    // The buttons are already disabled for an invalid draft; this check keeps the rule for any
    // other way of getting here.
    if (!m_draft.isValid())
        return;
    // Runs while the sheet is still open, so a callback that wants to open something else has to
    // postpone it, as the one in makeEditor() does for connecting.
    if (m_onSave)
        m_onSave(m_draft, connect);
    accept();
}
