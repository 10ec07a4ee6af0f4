/*
 * Checks the rules a saved network share follows, without mounting anything or opening a
 * connection. Shares are built by make() or decoded from JSON, and then asked for validity,
 * endpoint, URL, password need, mount key and display name. The JSON tests run both ways, through
 * single records and whole lists, and cover what happens to unreadable ones. The last test maps
 * system error numbers to the texts shown to the user.
 */
#include "TestEnvironment.h"

#include "core/remote/NetworkShare.h"
#include "core/remote/NetworkShareError.h"

#include <QJsonDocument>

#include <cerrno>

Q_DECLARE_METATYPE(NetworkShare::Proto)

namespace
{
// Anything not passed keeps the default of NetworkShare. The port defaults to 22, so rows of other
// protocols name theirs when it matters. It is a 64-bit number, which lets the rows hold values
// such as 65536 and 70000 without wrapping into the valid range.
NetworkShare make(
    NetworkShare::Proto proto, const QString& host, const QString& path = {}, const QString& user = {}, qint64 port = 22)
{
    NetworkShare s;
    s.proto = proto;
    s.host = host;
    s.path = path;
    s.user = user;
    s.port = port;
    return s;
}
} // namespace

class NetworkShareTest : public QObject
{
    Q_OBJECT
private slots:
    void validity_data()
    {
        using P = NetworkShare::Proto;
        QTest::addColumn<NetworkShare>("share");
        QTest::addColumn<bool>("valid");
        // User, path and port are all filled in, so the blank host is the one thing that can make
        // these shares invalid, whatever the protocol. The row name uses the raw value to tell
        // them apart.
        for (P p : NetworkShare::allProtos())
            QTest::addRow("%s blank host", qPrintable(NetworkShare::rawValue(p))) << make(p, " \t ", "/x", "u") << false;
        QTest::newRow("smb host only") << make(P::smb, "nas") << true;
        // SMB and NFS shares have no use for the port field, so 0 here and 70000 below do not
        // count against them.
        QTest::newRow("smb ignores port") << make(P::smb, "nas", "s", {}, 0) << true;
        // An export path made only of blanks and slashes trims to nothing, and NFS, unlike SMB,
        // cannot do without one.
        QTest::newRow("nfs without export") << make(P::nfs, "nas", " / / ") << false;
        QTest::newRow("nfs ignores port") << make(P::nfs, "nas", "/vol", {}, 70000) << true;
        // Blanks and tabs are not a user name. SFTP needs one, while FTP and WebDAV accept an
        // empty user and go on as anonymous.
        QTest::newRow("sftp blank user") << make(P::sftp, "h", {}, " \t") << false;
        QTest::newRow("sftp") << make(P::sftp, "h", {}, "u") << true;
        QTest::newRow("sftp port 0") << make(P::sftp, "h", {}, "u", 0) << false;
        QTest::newRow("ftp empty user") << make(P::ftp, "h", {}, {}, 21) << true;
        // The valid ports are 1 to 65535; the rows stand on both sides of each end where that
        // matters.
        QTest::newRow("ftp port 65536") << make(P::ftp, "h", {}, {}, 65536) << false;
        QTest::newRow("webdav port 65535") << make(P::webdav, "h", {}, {}, 65535) << true;
        QTest::newRow("webdav port 0") << make(P::webdav, "h", {}, {}, 0) << false;
        QTest::newRow("s3 no key") << make(P::s3, "h", {}, {}, 443) << false;
        QTest::newRow("s3 port 65536") << make(P::s3, "h", {}, "k", 65536) << false;
    }
    void validity()
    {
        QFETCH(NetworkShare, share);
        QFETCH(bool, valid);
        QCOMPARE(share.isValid(), valid);
        // No endpoint may come out of an invalid share, so callers can rely on the missing value
        // instead of testing validity first.
        if (!valid)
            QVERIFY(!share.endpoint());
    }

    // Columns hold the share, its fully encoded URL and whether a password has to be asked for.
    // The scheme in the URL comes from the protocol together with its security setting: ftpes by
    // default for FTP, ftp for none, ftps for implicit TLS.
    void endpointAndPassword_data()
    {
        using P = NetworkShare::Proto;
        QTest::addColumn<NetworkShare>("share");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("needsPassword");

        QTest::newRow("ftp anonymous by default") << make(P::ftp, " h ", {}, {}, 21) << "ftpes://anonymous@h:21/" << false;
        QTest::newRow("ftp anonymous exactly") << make(P::ftp, "h", {}, "anonymous", 21) << "ftpes://anonymous@h:21/" << false;
        // Trimmed for the endpoint, but as stored for the password rule.
        QTest::newRow("ftp anonymous with a blank")
            << make(P::ftp, "h", {}, " anonymous", 21) << "ftpes://anonymous@h:21/" << true;
        NetworkShare plain = make(P::ftp, "h", "pub", "u", 2121);
        plain.ftpSecurity = NetworkShare::FTPSecurity::none;
        QTest::newRow("ftp plain") << plain << "ftp://u@h:2121/pub" << true;
        NetworkShare implicit = make(P::ftp, "h", {}, "u", 990);
        implicit.ftpSecurity = NetworkShare::FTPSecurity::implicitTLS;
        QTest::newRow("ftps") << implicit << "ftps://u@h:990/" << true;
        // Blanks and slashes are stripped from both ends of the path, so "/ dav/files /" becomes
        // "dav/files" and gets a single slash in front.
        QTest::newRow("webdav anonymous") << make(P::webdav, "h", "/ dav/files /", {}, 443) << "davs://anonymous@h:443/dav/files"
                                          << false;
        NetworkShare dav = make(P::webdav, "h", {}, "u", 80);
        dav.secure = false;
        QTest::newRow("webdav http") << dav << "dav://u@h:80/" << true;
        QTest::newRow("s3") << make(P::s3, "s3.example", "bucket", "KEY", 443) << "s3://KEY@s3.example:443/bucket" << true;
        // With an agent there is nothing to type, so no password is needed; a private key still
        // asks, for its passphrase.
        NetworkShare agent = make(P::sftp, "h", {}, "u");
        agent.sftpAuth = AuthMethod::agent;
        QTest::newRow("sftp agent") << agent << "sftp://u@h:22/" << false;
        NetworkShare key = make(P::sftp, "h", {}, "u");
        key.sftpAuth = AuthMethod::privateKey;
        QTest::newRow("sftp key passphrase") << key << "sftp://u@h:22/" << true;
        // The SMB URL carries no port from the port field: make() left 22 there and it does not
        // appear. The blank inside the share name is kept and encoded.
        QTest::newRow("smb") << make(P::smb, " nas ", "/Dati Casa/", "mario") << "smb://mario@nas/Dati%20Casa" << false;
        // Another SMB port is written as part of the host text and must come out in the URL as a
        // port, not as an encoded colon.
        QTest::newRow("smb on another port")
            << make(P::smb, "127.0.0.1:1445", "share", "u") << "smb://u@127.0.0.1:1445/share" << false;
        QTest::newRow("smb without share") << make(P::smb, "nas") << "smb://nas" << false;
        QTest::newRow("nfs") << make(P::nfs, "nas", "/volume1/dati/", "ignored") << "nfs://nas/volume1/dati" << false;
        // Without a user this share has no endpoint, yet a URL is still built from host and path
        // alone, with neither user nor port.
        QTest::newRow("invalid sftp falls back to components") << make(P::sftp, "h", "x") << "sftp://h/x" << true;
    }
    void endpointAndPassword()
    {
        QFETCH(NetworkShare, share);
        QFETCH(QString, url);
        QFETCH(bool, needsPassword);
        const auto u = share.url();
        QVERIFY(u);
        // Full encoding is asked for because the default text form of QUrl shows a blank decoded,
        // which would not match "%20".
        QCOMPARE(u->toString(QUrl::FullyEncoded), url);
        QCOMPARE(share.needsPassword(), needsPassword);
        // Two conditions decide on an endpoint: the protocol must be one of the server kinds and
        // the share must be valid. A valid SMB or NFS share therefore has a URL but no endpoint.
        QCOMPARE(share.endpoint().has_value(), NetworkShare::isServer(share.proto) && share.isValid());
    }

    void derivedTexts()
    {
        using P = NetworkShare::Proto;
        // A path of just "/" counts as no share chosen, so the user is asked for one, and the
        // mount key ends right after the slash.
        NetworkShare s = make(P::smb, "NAS.local", "/");
        QVERIFY(s.asksForShare());
        QCOMPARE(s.mountKey(), QStringLiteral("nas.local/"));
        s.path = QStringLiteral("Foto");
        // The key is lower-cased in both host and share, so "Foto" and "foto" on the same server
        // count as one mount.
        QCOMPARE(s.mountKey(), QStringLiteral("nas.local/foto"));
        QVERIFY(!s.asksForShare());
        // NFS keys put a colon between host and export, as its mount sources do. The blanks around
        // the host and the final slash are dropped before joining.
        QCOMPARE(make(P::nfs, " Nas ", "/Volume1/Dati/").mountKey(), QStringLiteral("nas:/volume1/dati"));

        // The name is put together from the path as stored, not trimmed: "h", a slash and "/share"
        // give two slashes.
        QCOMPARE(make(P::smb, "h", "/share").displayName(), QStringLiteral("h//share"));
        QCOMPARE(make(P::smb, "h").displayName(), QStringLiteral("h"));
        NetworkShare named = make(P::smb, "h", "s");
        // Only an empty name falls back to host and path. One made of blanks is taken as given.
        named.name = QStringLiteral("  ");
        QCOMPARE(named.displayName(), QStringLiteral("  "));

        QCOMPARE(NetworkShare::title(P::s3), QStringLiteral("Amazon S3 e compatibili"));
        QCOMPARE(NetworkShare::pathLabel(P::nfs), QStringLiteral("Percorso esportato"));
        QCOMPARE(NetworkShare::title(NetworkShare::FTPSecurity::implicitTLS), QStringLiteral("TLS implicito (FTPS)"));
        QCOMPARE(NetworkShare::trimmed(QStringLiteral("\t a b \t")), QStringLiteral("a b"));
        // Only slashes and blanks are cut from the ends, not tabs. From the right, the blank and
        // the slash go, then the tab stops the cutting, so the blank before it stays too.
        QCOMPARE(NetworkShare::pathTrimmed(QStringLiteral("/ a/b \t/ ")), QStringLiteral("a/b \t"));
    }

    void jsonRoundTrip()
    {
        // The fields are moved away from their defaults, such as port 22, region "us-east-1" and
        // secure on. A field lost in writing or reading would come back as its default and break
        // the comparison.
        NetworkShare s = make(NetworkShare::Proto::webdav, "dav.example", "/remote.php", "anna", 8443);
        s.name = QStringLiteral("Nuvola «casa»");
        s.sftpAuth = AuthMethod::keyboardInteractive;
        s.keyPath = QStringLiteral("~/.ssh/id");
        s.ftpSecurity = NetworkShare::FTPSecurity::none;
        s.secure = false;
        s.region = QStringLiteral("eu-south-1");
        s.allowInvalidCertificate = true;
        const QJsonObject o = s.toJson();
        QCOMPARE(o.size(), 13); // no pin: the key is left out
        // The id is written in upper case and without braces. Reading accepts either letter case
        // but refuses braces, as the decoding rows show.
        QCOMPARE(o.value(QStringLiteral("id")).toString(), s.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(o.value(QStringLiteral("port")).toInteger(), 8443);
        QCOMPARE(NetworkShare::fromJson(o), s);

        s.pinnedKey = QStringLiteral("sha256//AAAA");
        QCOMPARE(s.toJson().value(QStringLiteral("pinnedKey")).toString(), s.pinnedKey);
        QCOMPARE(NetworkShare::fromJson(s.toJson()), s);

        // The encoded list has to stay on a single line, so it must be written in compact form.
        const QByteArray text = NetworkShare::encodeList({ s, make(NetworkShare::Proto::nfs, "n", "/e") });
        QVERIFY(!text.contains('\n'));
        const QList<NetworkShare> back = NetworkShare::decodeList(QString::fromUtf8(text));
        QCOMPARE(back.size(), 2);
        QCOMPARE(back.first(), s);
    }

    // Missing and null fields leave a record readable, and unknown keys are passed over. A known
    // field with the wrong type or an unknown word makes the whole record unreadable, and so does
    // a missing id.
    void decoding_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("readable");
        const QString id = QStringLiteral("\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\"");
        QTest::newRow("only id") << "{" + id + "}" << true;
        QTest::newRow("nulls keep defaults") << "{" + id + ",\"port\":null,\"region\":null}" << true;
        QTest::newRow("unknown key") << "{" + id + ",\"password\":\"x\"}" << true;
        QTest::newRow("no id") << "{\"name\":\"x\"}" << false;
        QTest::newRow("id with braces") << "{\"id\":\"{6f9619ff-8b86-d011-b42d-00c04fc964ff}\"}" << false;
        QTest::newRow("id not text") << "{\"id\":5}" << false;
        QTest::newRow("unknown proto") << "{" + id + ",\"proto\":\"afp\"}" << false;
        QTest::newRow("proto letter case") << "{" + id + ",\"proto\":\"SMB\"}" << false;
        QTest::newRow("port as text") << "{" + id + ",\"port\":\"22\"}" << false;
        // A JSON number is not enough for the port; it has to be whole, so 22.5 is refused rather
        // than rounded.
        QTest::newRow("port not whole") << "{" + id + ",\"port\":22.5}" << false;
        QTest::newRow("secure as number") << "{" + id + ",\"secure\":1}" << false;
        QTest::newRow("unknown auth") << "{" + id + ",\"sftpAuth\":\"kerberos\"}" << false;
        QTest::newRow("unknown security") << "{" + id + ",\"ftpSecurity\":\"tls\"}" << false;
        QTest::newRow("pin not text") << "{" + id + ",\"pinnedKey\":true}" << false;
    }
    void decoding()
    {
        QFETCH(QString, json);
        QFETCH(bool, readable);
        // The text goes through QJsonDocument first, so what fromJson() judges is the object and
        // its values, not the JSON syntax.
        const auto share = NetworkShare::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
        QCOMPARE(share.has_value(), readable);
        // The limit lets the record with nothing but an id through: 43 characters for the id and
        // two braces make 45. Longer texts are checked for readability alone.
        if (share && json.size() < 60) {
            QCOMPARE(share->port, 22);
            QCOMPARE(share->region, QStringLiteral("us-east-1"));
            QVERIFY(share->secure);
            QCOMPARE(share->id, QUuid(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff")));
        }
    }

    // One unreadable record no longer costs the others.
    void listKeepsReadableRecords()
    {
        // The second record has an unknown protocol and the other two are fine, so one failure and
        // two shares are expected, in the order of the list.
        const QString list = QStringLiteral("[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"host\":\"a\"},"
                                            "{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc96400\",\"proto\":\"afp\"},"
                                            "{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc96401\",\"host\":\"c\"}]");
        // Starting at -1 makes it visible if the counter is never written, since no result can be
        // negative.
        int failures = -1;
        const QList<NetworkShare> shares = NetworkShare::decodeList(list, &failures);
        QCOMPARE(failures, 1);
        QCOMPARE(shares.size(), 2);
        QCOMPARE(shares.at(1).host, QStringLiteral("c"));

        // Text that cannot be parsed at all counts as one failure, although no record could be
        // told apart in it.
        NetworkShare::decodeList(QStringLiteral("{not json"), &failures);
        QCOMPARE(failures, 1);
        // A null value means there is no list, which is not a failure. The counter was 1 from the
        // call before, so 0 also shows that it is reset and not added to.
        QVERIFY(NetworkShare::decodeList(QJsonValue(), &failures).isEmpty());
        QCOMPARE(failures, 0);
    }

    // Some codes have a sentence of their own; the others share a general one with the number and,
    // where known, the cause. The numbers 5 and 74 written in the expected texts are the Linux
    // values of EIO and EBADMSG.
    void errorTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("EACCES") << EACCES
                                << "Accesso negato: utente o password non validi, o nessun permesso su questa condivisione.";
        QTest::newRow("ENOTDIR") << ENOTDIR << "La condivisione o il percorso non esiste sul server.";
        QTest::newRow("EHOSTDOWN") << EHOSTDOWN << "Il server non è raggiungibile: controlla la rete e l'indirizzo.";
        QTest::newRow("ETIMEDOUT") << ETIMEDOUT << "Il server non risponde (tempo scaduto).";
        QTest::newRow("ECONNREFUSED") << ECONNREFUSED << "Il server ha rifiutato la connessione (servizio spento?).";
        // Zero and negative values are no system errors, but they must still give a readable text
        // instead of an empty cause.
        QTest::newRow("zero") << 0 << "Impossibile montare la condivisione (errore 0: causa non indicata dal sistema).";
        QTest::newRow("negative") << -3 << "Impossibile montare la condivisione (errore -3: causa non indicata dal sistema).";
        QTest::newRow("EIO") << EIO << "Impossibile montare la condivisione (errore 5: Errore di lettura o scrittura sul disco).";
        QTest::newRow("EBADMSG") << EBADMSG << "Impossibile montare la condivisione (errore 74: causa non indicata dal sistema).";
    }
    void errorTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        const NetworkShareError e = NetworkShareError::failed(code);
        QCOMPARE(e.kind(), NetworkShareError::Kind::failed);
        QCOMPARE(e.message(), text);
        // These two carry no code, so their texts are the same in every row.
        QCOMPARE(NetworkShareError::invalid().message(), QStringLiteral("I dati della connessione non sono completi."));
        QCOMPARE(NetworkShareError::canceled().message(), QStringLiteral("Connessione annullata."));
    }
};

BRIVEL_TEST_MAIN(NetworkShareTest)
#include "tst_networkshare.moc"
