/*
 * Builds and shows the program's About window. show() brings forward the dialog remembered in
 * panel(), or makes a new one from the icon, the updater's version text and the document that
 * credits() assembles. credits() writes through one text cursor, so the order of its insertions is
 * the order on the page. The dialog deletes itself on closing, which empties panel() and lets the
 * next show() build afresh.
 */
#include "views/settings/AboutCredits.h"

#include "core/updates/AppUpdater.h"
#include "views/base/TextStyle.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

namespace
{
// Looks texts up under the context "AboutCredits", the one that also marks the licence names in
// the table, since a free function has no class context of its own.
QString tr(const char* text)
{
    return QCoreApplication::translate("AboutCredits", text);
}

// The name is shown as it stands, while the licence goes through translate() when shown. A licence
// without a translation, such as "Apache 2.0", comes back unchanged.
struct Library {
    const char* name;
    const char* licence;
};

// Every library the program is linked with (zlib through Qt, libcurl and libssh2).
// clang-format off
const Library kLibraries[] = {
    {"Qt 6", QT_TRANSLATE_NOOP("AboutCredits", "GNU LGPL 3.0")},
    {"libcurl", QT_TRANSLATE_NOOP("AboutCredits", "licenza curl")},
    {"libssh2", "BSD 3-Clause"},
    {"OpenSSL", "Apache 2.0"},
    {"libplist", QT_TRANSLATE_NOOP("AboutCredits", "GNU LGPL 2.1 o successiva")},
    {"libsecret", QT_TRANSLATE_NOOP("AboutCredits", "GNU LGPL 2.1 o successiva")},
    {"GLib/GIO", QT_TRANSLATE_NOOP("AboutCredits", "GNU LGPL 2.1 o successiva")},
    {"zlib", QT_TRANSLATE_NOOP("AboutCredits", "licenza zlib")},
};
// clang-format on

QPointer<QDialog>& panel()
{
    // A QPointer turns null by itself when its dialog is destroyed, so a closed and deleted panel
    // leaves no dangling pointer here.
    static QPointer<QDialog> instance;
    return instance;
}

// The licence file, when it is there and is UTF-8 text.
std::optional<QString> licenceText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // Bytes that are not valid UTF-8 drop the whole text instead of showing it with replacement
    // characters. An empty file still counts as a text.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
} // namespace

namespace AboutCredits
{

QString licenceResourcePath()
{
    return QStringLiteral(":/brivel/Licenses.txt");
}

QTextDocument* credits(const QString& licenceResource)
{
    // Created without a parent: the caller owns the document until it gives it one, as show()
    // does.
    auto* document = new QTextDocument();
    QTextCursor cursor(document);
    QTextCharFormat regular;
    regular.setFont(TextStyles::font(TextStyle::Footnote));
    QTextCharFormat bold = regular;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat mono;
    mono.setFont(TextStyles::monospaced(TextStyle::Caption2));

    cursor.insertText(tr("Un file manager a due pannelli per cartelle locali e server remoti.") + QLatin1Char('\n'), bold);
    cursor.insertText(tr("Software di terze parti") + QLatin1Char('\n'), bold);
    for (const Library& library : kLibraries) {
        cursor.insertText(QString::fromUtf8(library.name) + QStringLiteral(" — ")
                + QCoreApplication::translate("AboutCredits", library.licence) + QLatin1Char('\n'),
            regular);
    }
    cursor.insertText(QStringLiteral("\n"), regular);
    if (const auto licences = licenceText(licenceResource))
        cursor.insertText(*licences, mono);
    return document;
}

QDialog* show()
{
    // While a panel exists it is reused, so its credits are not built a second time.
    if (QDialog* open = panel()) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* dialog = new QDialog();
    dialog->setObjectName(QStringLiteral("aboutPanel"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Informazioni su Brivel"));
    auto* layout = new QVBoxLayout(dialog);
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(dialog);
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    auto* name = new QLabel(QStringLiteral("Brivel"), dialog);
    QFont nameFont = TextStyles::font(TextStyle::Title2);
    nameFont.setBold(true);
    name->setFont(nameFont);
    titles->addWidget(name);
    auto* version = new QLabel(AppUpdater::shared().versionText(), dialog);
    version->setTextFormat(Qt::PlainText);
    titles->addWidget(version);
    titles->addStretch(1);
    header->addLayout(titles, 1);
    layout->addLayout(header);

    auto* text = new QTextEdit(dialog);
    text->setObjectName(QStringLiteral("credits"));
    text->setReadOnly(true);
    text->setAcceptRichText(false);
    QTextDocument* document = credits();
    // The editor becomes the owner, so the document is deleted along with the dialog's widgets.
    document->setParent(text);
    text->setDocument(document);
    layout->addWidget(text, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // The Close button has the reject role, so its click arrives as rejected; close() then
    // triggers the deletion set by WA_DeleteOnClose.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->resize(560, 520);
    panel() = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

} // namespace AboutCredits
