/*
 * Builds the in-app help topics from a fixed table of Italian source texts and filters them by a
 * search query. The table holds untranslated literals and, for some pages, the commands whose keys
 * the text mentions. topics() translates each page when it is called, asks the ShortcutStore for
 * the current keys and writes them over the numbered placeholders in the body. The result is a
 * snapshot, so it has to be built again after a shortcut or the language changes. matching() works
 * on such a finished list and needs neither the table nor the store, so it also finds pages by the
 * keys filled in.
 */
#include "HelpContent.h"

#include "core/base/QueryFolding.h"
#include "core/workspace/ShortcutStore.h"

#include <QCoreApplication>

namespace
{
// Expands to the bare literal, so the table keeps the source text and nothing is translated while
// the table is built. The context named here has to stay the same as the one in translated(),
// because Qt looks a text up by context and source text together.
#define HELP_TEXT(text) QT_TRANSLATE_NOOP("HelpContent", text)

// One row of the table, filled by position, so the order of the members must match the order of
// the values in pages(). The pointers refer to string literals, which live as long as the program,
// and nothing here is freed.
struct Page {
    // Plain ASCII and never translated, since topics() compares it with "settings" to choose the
    // page that gets the shortcut table. Renaming that id in the table alone would silently drop
    // the table from the page.
    const char* id;
    // Translated in topics() and part of the text that matching() searches, as are the summary and
    // the body.
    const char* title;
    // Copied into the topic as it stands, without translation, and not searched by matching().
    const char* symbol;
    // Placeholders are not filled here: a "%1" in a summary would stay in the text as written,
    // because only the body goes through the replacement loop.
    const char* summary;
    // Adjacent literals are joined by the compiler, so each line needs its own "\n"; without it
    // two bullets would run together into one. A bullet must also stay on a single line, since
    // HelpBlock::parse takes a following line without "- " as a new paragraph and ends the list
    // there.
    const char* body;
    // The commands whose keys fill the body's %1, %2 … in this order.
    QList<ShortcutAction> keys;
};

// Keys the user cannot change are written out (Ctrl+A, Ctrl-clic, Esc); every key the
// user can change is a placeholder, filled from the shortcut store when the pages are built.
// clang-format off
const QList<Page>& pages()
{
    using A = ShortcutAction;
    // Built once, on the first call, and then shared by later calls. The order of the rows is the
    // order of the topics. Placeholders count from 1 through the row's keys: in "navigation" %1 is
    // back, %2 forward, %3 up, %4 biggerIcons and %5 smallerIcons, so inserting a key in the
    // middle means renumbering the body and its translations. Changing a source text also changes
    // the key under which its translation is found.
    static const QList<Page> list = {
        { "start", HELP_TEXT("Per iniziare"), "help-about", HELP_TEXT("La finestra, la barra laterale, le schede."),
          HELP_TEXT("Brivel è un file manager a schede con due pannelli, che sfoglia allo stesso modo le cartelle del computer, le condivisioni di rete e i server remoti.\n"
                    "\n"
                    "- **Barra laterale**: a sinistra, con i preferiti, i dispositivi con l'albero delle loro cartelle, le cartelle intelligenti, i tag e le connessioni di rete.\n"
                    "- **Barra degli strumenti**: in alto, con la vista, i preferiti, il doppio pannello, copia e incolla, le info e il campo di ricerca.\n"
                    "- **Schede**: ogni scheda è una cartella; sotto le schede c'è il dock delle destinazioni.\n"
                    "- **Barra del percorso**: fai clic su una parte del percorso per risalire fin lì, oppure accanto al percorso (o Ctrl+L) per scriverne uno.\n"
                    "\n"
                    "Quasi tutto si trova anche con **Apertura rapida** (%1): scrivi quello che cerchi e premi Invio."),
          { A::quickOpen } },
        { "navigation", HELP_TEXT("Navigare e viste"), "folder", HELP_TEXT("Elenco, icone, colonne, indietro/avanti, file nascosti."),
          HELP_TEXT("Il pulsante in alto a sinistra sceglie fra tre viste: **Elenco** (ordinabile per nome, data, tipo e dimensione), **Icone** (con il cursore della dimensione) e **Colonne**.\n"
                    "\n"
                    "- Un doppio clic (o Invio) entra in una cartella; **Indietro** (%1), **Avanti** (%2) e **Cartella superiore** (%3) ti spostano, e i tasti laterali del mouse fanno lo stesso.\n"
                    "- **Dimensione delle icone**: il cursore accanto ai pulsanti della vista regola le icone della vista corrente; in elenco e colonne le icone sono piccole, e sopra i 32 pixel diventano anteprime del file; anche da «Vista → Ingrandisci / Riduci le icone» (%4 / %5) o con Ctrl e la rotella del mouse; la scelta viene ricordata.\n"
                    "- **File nascosti**: il pulsante con l'occhio, o Ctrl+H; sono nascosti i nomi che iniziano con un punto e quelli elencati nel file `.hidden` della cartella.\n"
                    "- **Dimensione delle cartelle**: la colonna «Dimensione» mostra quella dei file; per le cartelle scegli «Vista → Mostra la dimensione delle cartelle», il pulsante del disco o il menu dello spazio vuoto: si calcolano in background con un indicatore e si ricordano per 5 minuti; oppure «Calcola la dimensione» su una sola cartella; ordinando per dimensione si ordinano anche le cartelle.\n"
                    "- **Preferiti**: la stella aggiunge la cartella corrente; trascinali per riordinarli.\n"
                    "- Il menu contestuale di un file offre Apri, Apri con, Anteprima rapida, Rinomina, Tag, Comprimi, Copia, Taglia, Sposta nel cestino, Ottieni info e Mostra nella cartella.\n"
                    "- **Cestino**: Brivel chiede conferma prima di spostare nel Cestino (anche con Canc); «Non chiedere più» la toglie, «Vista → Chiedi conferma prima di spostare nel Cestino» la rimette."),
          { A::back, A::forward, A::up, A::biggerIcons, A::smallerIcons } },
        { "tabs", HELP_TEXT("Schede e doppio pannello"), "view-dual", HELP_TEXT("Più cartelle insieme, copiare da un pannello all'altro."),
          HELP_TEXT("- **Nuova scheda** %1, **Chiudi scheda** %2, scheda successiva e precedente %3 / %4.\n"
                    "- **Doppio pannello** %5: due cartelle affiancate nella stessa scheda; il pannello con il bordo colorato è quello attivo, e Tab passa all'altro.\n"
                    "- **Copia o sposta nell'altro pannello**: i pulsanti della barra degli strumenti, F5 e F6, oppure trascina da un pannello all'altro; con Ctrl premuto il trascinamento copia invece di spostare.\n"
                    "- **Navigazione sincronizzata**: i due pannelli si muovono insieme nelle cartelle corrispondenti."),
          { A::newTab, A::closeTab, A::nextTab, A::prevTab, A::dualPane } },
        { "selection", HELP_TEXT("Selezionare"), "edit-select-all", HELP_TEXT("Selezione multipla, selezione rapida con jolly e tag."),
          HELP_TEXT("- Selezione multipla con Ctrl-clic, Maiusc-clic e Ctrl+A; nella vista a icone anche trascinando un rettangolo sullo spazio vuoto.\n"
                    "- **Selezione rapida** (%1): la selezione cambia mentre digiti; Invio la conferma, Esc torna alla selezione di prima.\n"
                    "- **Escludi dalla selezione** (%2) toglie ciò che corrisponde; **Inverti selezione** (%3).\n"
                    "\n"
                    "Cosa puoi scrivere nella selezione rapida:\n"
                    "\n"
                    "- una parola, per esempio `fattura`: i nomi che la contengono, senza badare a maiuscole e accenti;\n"
                    "- `.jpg` oppure `ext:jpg`: per estensione;\n"
                    "- `*.pdf` oppure `foto_0?`: con i caratteri jolly;\n"
                    "- `#rosso` oppure `tag:rosso`: i file con quel tag;\n"
                    "- più criteri separati da virgole valgono «oppure», per esempio `jpg, png`."),
          { A::quickSelect, A::quickExclude, A::invertSelection } },
        { "transfer", HELP_TEXT("Copiare, spostare, trasferimenti"), "network-transmit-receive", HELP_TEXT("La coda dei trasferimenti, i conflitti, annullare."),
          HELP_TEXT("Copiare, spostare, incollare e trascinare passano per una coda che lavora in background; nel pannello dei trasferimenti puoi mettere in pausa e annullare.\n"
                    "\n"
                    "- Se un nome esiste già, Brivel chiede: **Sostituisci** (il vecchio file va nel Cestino), **Mantieni entrambi**, **Salta** o **Annulla**, con la scelta di applicarlo a tutti.\n"
                    "- Copiando nella stessa cartella il nome riceve « 2».\n"
                    "- Un trascinamento semplice sposta, con Ctrl copia.\n"
                    "- Un'operazione annullata a metà elimina il file incompleto: sotto il nome di destinazione non resta mai un file a metà.\n"
                    "- Al massimo 2 trasferimenti alla volta (si cambia nelle impostazioni dei trasferimenti); gli altri sono «In coda» e si riordinano con le frecce, si avviano subito con ▶ o si tolgono con ✕.\n"
                    "- **Limite di velocità**: da 256 KB/s a 50 MB/s, per l'insieme dei trasferimenti verso e da un server e delle copie fra dischi diversi.\n"
                    "- **Se il file esiste già** (la regola sui conflitti, nelle impostazioni dei trasferimenti): chiedi ogni volta, sostituisci, mantieni entrambi o salta.\n"
                    "- **Registro delle attività** (menu Vista): elenca tutto ciò che è stato fatto (trasferimenti, archivi, sincronizzazioni, Cestino, rinomine) con l'esito, la durata e il motivo di un errore, e tiene le ultime 500 voci."),
          {} },
        { "search", HELP_TEXT("Cercare"), "system-search", HELP_TEXT("Filtro, ricerca nel computer, cartelle intelligenti."),
          HELP_TEXT("Il campo in alto a destra ha tre modi (dal menu a tendina):\n"
                    "\n"
                    "- **Filtra la cartella**: solo i nomi che contengono il testo.\n"
                    "- **Ricerca: questa cartella** e **Ricerca: tutto il computer**: cerca per nome, fino a 500 risultati, con il percorso sotto ogni nome e «Mostra nella cartella» nel menu contestuale.\n"
                    "\n"
                    "La ricerca è di Brivel stesso: non usa un indice, percorre le cartelle ogni volta e trova quindi anche i file appena creati. Lascia fuori i file nascosti, le cartelle di sistema (/proc, /sys, /dev, /run) e le cartelle di rete, e non segue i collegamenti; «tutto il computer» è la cartella Inizio con i dischi locali montati.\n"
                    "\n"
                    "Cercare dentro i file:\n"
                    "\n"
                    "- **Nel testo dei file: questa cartella**: Brivel legge i file di testo della cartella e delle sottocartelle, saltando i file nascosti e binari, quelli oltre 8 MB e cartelle come `.git` e `node_modules`; i risultati arrivano man mano che vengono trovati, al massimo 500.\n"
                    "- **Nel contenuto dei file: tutto il computer (Ricerca)**: lo stesso lavoro su tutto il computer, senza badare a maiuscole e accenti.\n"
                    "- La ricerca nel contenuto non è disponibile sui server.\n"
                    "- **Cartelle intelligenti**: ricerche salvate nella barra laterale, create con «Nuova cartella intelligente…» o con «Salva come cartella intelligente…» dal menu del campo di ricerca; i criteri sono nome contiene, estensione, tipo, tag, modificato negli ultimi N giorni e dimensione, uniti da «tutti» o «almeno uno»."),
          {} },
        { "tags", HELP_TEXT("Tag colorati"), "bookmark-new", HELP_TEXT("Tag a colori salvati nei file stessi."),
          HELP_TEXT("I tag sono scritti nel file stesso, nell'attributo esteso `user.com.apple.metadata:_kMDItemUserTags`: restano con il file quando lo copi o lo sposti su un disco che conserva gli attributi estesi, e la ricerca di Brivel li trova.\n"
                    "\n"
                    "- Menu contestuale **Tag**, poi un colore (un segno di spunta vuol dire che tutti i file selezionati lo hanno), oppure «Rimuovi tutti i tag».\n"
                    "- La sezione **Tag** della barra laterale mostra tutti i file con quel colore; il campo di ricerca mostra il tag attivo e lo combina con il testo.\n"
                    "- I tag già presenti nei file, anche se scritti da un altro programma, compaiono con il loro colore.\n"
                    "- Brivel non crea ancora tag nuovi."),
          {} },
        { "info", HELP_TEXT("Info, anteprima e anteprima rapida"), "dialog-information", HELP_TEXT("Dimensioni, permessi, anteprime."),
          HELP_TEXT("- **Ottieni info** (%1): tipo, dimensione (calcolata in background per le cartelle), percorso, date, proprietario e permessi come griglia lettura/scrittura/esecuzione con il valore ottale; per le cartelle «Applica al contenuto…», dopo una conferma.\n"
                    "- **Pannello di anteprima** (%2): a destra; segue la selezione con una miniatura grande e le stesse informazioni.\n"
                    "- **Anteprima rapida**: barra spaziatrice o il pulsante della barra degli strumenti; le frecce passano al file successivo e l'anteprima lo segue.\n"
                    "- **Audio e video**: un lettore con i comandi di riproduzione nel pannello di anteprima; la riproduzione si ferma quando cambia la selezione.\n"
                    "- Solo il proprietario può cambiare i permessi; proprietario e gruppo non si possono cambiare."),
          { A::getInfo, A::inspector } },
        { "rename", HELP_TEXT("Rinomina multipla"), "edit-find-replace", HELP_TEXT("Rinominare tanti file con regole e anteprima."),
          HELP_TEXT("Scegli **Rinomina multipla** (%1) oppure il menu contestuale di più file: le regole sono a sinistra, l'anteprima dal vivo a destra, con i conflitti in rosso.\n"
                    "\n"
                    "- Le regole si applicano in ordine e si possono riordinare.\n"
                    "- I tipi di regola: **Sostituisci testo** (anche con espressioni regolari), **Aggiungi testo**, **Contatore** (inizio, passo, cifre), **Data** (modifica, creazione, oggi, formato libero), **Maiuscole/minuscole**, **Rimuovi caratteri**, **Cambia estensione**.\n"
                    "- Non succede nulla finché ci sono nomi doppi, già esistenti o vuoti.\n"
                    "- Se una rinomina fallisce, tutto torna com'era.\n"
                    "- Il menu File offre «Annulla ultima rinomina multipla» (un solo livello, perso quando esci da Brivel).\n"
                    "- Le regole si salvano come preset."),
          { A::multiRename } },
        { "archives", HELP_TEXT("Archivi"), "package-x-generic", HELP_TEXT("Comprimere, estrarre, sfogliare."),
          HELP_TEXT("Non c'è nulla da installare a parte gli strumenti del sistema (`zip` e `bsdtar`), che fanno il lavoro.\n"
                    "\n"
                    "- **Comprimi**: in zip, tar.gz, tar.bz2, tar.xz o 7z; l'archivio nasce accanto agli elementi.\n"
                    "- **Estrai qui** e **Estrai nell'altro pannello**, archivi rar compresi; i nomi dell'archivio non escono mai dalla cartella di destinazione.\n"
                    "- **Sfogliare un archivio**: con un doppio clic l'archivio si estrae in una cache temporanea; una striscia arancione avvisa che i file sono una copia temporanea e che le modifiche non tornano nell'archivio; «Esci» o «Cartella superiore» alla sua radice riportano alla cartella normale.\n"
                    "- Gli archivi con password e le immagini disco (dmg, iso) non sono supportati."),
          {} },
        { "sync", HELP_TEXT("Sincronizzare cartelle"), "emblem-synchronizing", HELP_TEXT("Allineare due cartelle."),
          HELP_TEXT("Con il doppio pannello attivo scegli **Sincronizza cartelle** (%1): il pannello sinistro è l'origine, il destro la destinazione.\n"
                    "\n"
                    "- I modi: **Aggiorna destra**, **Specchio a destra** (toglie i file in più), **Bidirezionale** (vince il file più recente) e **Aggiorna sinistra**.\n"
                    "- Il confronto è per dimensione e data, oppure byte per byte con «Confronta il contenuto».\n"
                    "- La finestra elenca ogni differenza con la sua azione e una spunta per escluderla.\n"
                    "- Ciò che viene tolto va nel Cestino.\n"
                    "- Le cartelle remote non si possono sincronizzare."),
          { A::syncFolders } },
        { "diff", HELP_TEXT("Confrontare file"), "edit-copy", HELP_TEXT("Differenze tra due file di testo o immagini."),
          HELP_TEXT("Seleziona due file (nello stesso pannello o uno per pannello) e scegli **Confronta** (%1).\n"
                    "\n"
                    "- Testo affiancato, con le righe tolte in rosso, quelle aggiunte in verde e quelle cambiate in arancione, le opzioni «Ignora gli spazi» e «Solo differenze» e le frecce che saltano alla differenza successiva.\n"
                    "- Immagini affiancate con le loro dimensioni e un verdetto sui byte.\n"
                    "- Per i file binari o oltre 10 MB solo identici o no.\n"
                    "- Gli strumenti esterni (Meld, KDiff3, Kompare, Beyond Compare, Visual Studio Code) compaiono quando sono installati e si scelgono in «Vista → Strumento di confronto»."),
          { A::compare } },
        { "workspaces", HELP_TEXT("Spazi di lavoro e dock"), "view-app-grid", HELP_TEXT("Salvare le schede aperte, destinazioni rapide."),
          HELP_TEXT("**Spazi di lavoro**: «Salva la disposizione attuale…» dal menu Spazi di lavoro o dal pulsante della barra degli strumenti conserva tutte le schede con i loro pannelli e le loro viste; sceglierne uno la ripristina; «Elimina» nel suo sottomenu la toglie; una cartella che non esiste più diventa la Scrivania.\n"
                    "\n"
                    "**Dock delle destinazioni**: la striscia sotto le schede; trascinaci una cartella, oppure scegli «Aggiungi la cartella corrente» dal suo menu contestuale o dall'apertura rapida.\n"
                    "\n"
                    "- Un clic porta alla destinazione, Ctrl-clic la apre in una nuova scheda.\n"
                    "- I file trascinati su una destinazione si spostano, con Ctrl si copiano.\n"
                    "- «Sposta nel dock» e «Copia nel dock» nel menu contestuale dei file.\n"
                    "- Un pulsante della barra degli strumenti mostra o nasconde il dock."),
          {} },
        { "git", HELP_TEXT("Git"), "applications-engineering", HELP_TEXT("Stato dei file, commit, push e pull."),
          HELP_TEXT("In un repository i badge accanto ai nomi dicono M modificato, A aggiunto, D eliminato, R rinominato, ? non tracciato, ! conflitto; i file ignorati sono sbiaditi. In cima al pannello ci sono il ramo (un menu lo cambia), i commit da inviare ↑ e da ricevere ↓ e il menu Git.\n"
                    "\n"
                    "- Le voci **Git** del menu contestuale: aggiungere all'area di preparazione e toglierne, «Mostra le modifiche» (il confronto con l'ultimo commit), «Annulla le modifiche…» dopo una conferma, «Commit…».\n"
                    "- **Pull** è sempre «solo avanzamento rapido»: Brivel non fa mai merge o rebase da solo.\n"
                    "- Le credenziali che mancano si inseriscono una volta nel terminale: Brivel non chiede password a Git.\n"
                    "- La visualizzazione si spegne con «Mostra lo stato Git» nel menu Vista.\n"
                    "- Non ci sono ancora la cronologia, lo stash, né la creazione e l'eliminazione dei rami."),
          {} },
        { "network", HELP_TEXT("Cartelle di rete (SMB e NFS)"), "network-workgroup", HELP_TEXT("Collegarsi a NAS e server, collegamenti sulla Scrivania."),
          HELP_TEXT("Nella sezione **Connessioni** della barra laterale scegli «Nuova connessione di rete…», poi SMB (Windows, NAS, Mac) o NFS (Linux, NAS), il server e la condivisione.\n"
                    "\n"
                    "- La condivisione SMB può restare vuota: allora il sistema propone le condivisioni del server.\n"
                    "- «Monta un'altra condivisione…» monta un'altra condivisione dello stesso server.\n"
                    "- **Le password non si salvano nelle impostazioni**: le chiede il sistema (GVfs), che può conservarle nel portachiavi del desktop (Secret Service: Portachiavi di GNOME, KWallet).\n"
                    "- Un clic monta e apre una connessione, un pallino verde segna quelle collegate, e il menu contestuale offre connetti, nuova scheda, smonta, modifica ed elimina.\n"
                    "- Una condivisione montata è un volume come gli altri (copie, sincronizzazione, anteprime, tag e Git funzionano).\n"
                    "- **Collegamenti sulla Scrivania**: «Crea collegamento sulla Scrivania» crea un file `.inetloc`; aprendolo con Brivel la condivisione si monta e compare in una nuova scheda; «Crea collegamento sulla Scrivania a questa cartella di rete» ne crea uno per una sottocartella."),
          {} },
        { "remote", HELP_TEXT("Server remoti (SFTP, FTP, WebDAV, S3)"), "network-server", HELP_TEXT("Sfogliare, trasferire e modificare file su un server."),
          HELP_TEXT("Scegli «Nuova connessione di rete…» e il protocollo:\n"
                    "\n"
                    "- **SFTP**: porta 22; password, chiave privata con o senza passphrase, oppure l'agente SSH.\n"
                    "- **FTP / FTPS**: l'FTP semplice manda password e file in chiaro; «TLS esplicito (FTPES)» o «TLS implicito (FTPS)»; senza nome utente l'accesso è «anonymous».\n"
                    "- **WebDAV** su HTTP o HTTPS: per Nextcloud, ownCloud e simili il percorso WebDAV dell'utente va in «Cartella iniziale», per esempio `/remote.php/dav/files/utente`.\n"
                    "- **Amazon S3 e compatibili** (MinIO, Backblaze B2, Wasabi, Cloudflare R2 e altri): endpoint del servizio, chiave di accesso, regione; la radice elenca i bucket e le cartelle sono prefissi.\n"
                    "\n"
                    "Valido per tutti:\n"
                    "\n"
                    "- I segreti si chiedono alla prima connessione e, se vuoi, si conservano nel portachiavi del desktop (Secret Service), mai nelle impostazioni; «Dimentica la password salvata» li cancella.\n"
                    "- «Accetta certificati non verificati» per i certificati autofirmati, dopo averne visto l'impronta.\n"
                    "- Su SFTP la chiave host del server si memorizza alla prima connessione, dopo averne visto l'impronta, e una chiave cambiata rifiuta la connessione («Dimentica la chiave host e la password salvata» quando il cambio è atteso).\n"
                    "- Sfogliare, nuove cartelle, rinominare, eliminare con conferma (sui server non c'è il Cestino) e spostare dentro lo stesso server.\n"
                    "- Più server insieme, uno per pannello.\n"
                    "- Su S3 rinominare è «copia e poi elimina».\n"
                    "\n"
                    "Trasferimenti: fra il computer e un server, o fra due server, sempre una copia; dentro lo stesso server un trascinamento sposta e con Ctrl copia; un nome esistente diventa «nome 2», non si sovrascrive mai nulla; da SFTP a SFTP i dati scorrono a blocchi, le altre coppie passano da una copia temporanea sul computer.\n"
                    "\n"
                    "Modificare un file remoto: si scarica in una cartella temporanea e si apre con l'applicazione scelta. Ogni volta che lo salvi, la modifica risale al server da sola. Il pannello dei trasferimenti mostra «Modifica remota» con l'ultimo invio; Brivel chiede prima di sovrascrivere un file cambiato sul server; ✕ smette di seguire il file ed elimina la copia temporanea.\n"
                    "\n"
                    "Limiti: nelle cartelle remote niente anteprime, tag, Git, archivi, sincronizzazione, ricerca nel computer o nel contenuto; la vista a colonne torna all'elenco; Ctrl+C e Ctrl+V non funzionano sui file remoti; su S3 i file oltre 5 GB non si possono ancora caricare e i bucket non si rinominano."),
          {} },
        { "settings", HELP_TEXT("Impostazioni, scorciatoie e temi"), "preferences-desktop-keyboard", HELP_TEXT("Personalizzare tasti, colori, trasferimenti (Ctrl+,)."),
          HELP_TEXT("Le impostazioni si aprono con Ctrl+, o dal menu File, con le schede **Scorciatoie**, **Temi**, **Trasferimenti** (coda, velocità, conflitti) e **Aggiornamenti**.\n"
                    "\n"
                    "- **Scorciatoie**: fai clic sul tasto di un'azione e premi quello nuovo; ✕ lo toglie, ↩︎ rimette quello predefinito. Brivel rifiuta i tasti usati da un'altra azione, quelli riservati al desktop o a Brivel stesso, come Ctrl+C, Ctrl+Q, Alt+Tab e Alt+F4, e quelli senza Ctrl, Alt o Meta (tranne i tasti funzione). Si possono esportare e importare in un file.\n"
                    "- **Temi**: i temi predefiniti Sistema, Grafite, Carta, Oceano, Foresta e Contrasto alto; duplicane uno per cambiare accento, sfondi, barra laterale, schede e testo; si possono esportare e importare.\n"
                    "- I colori valgono per ciò che Brivel disegna; un tema che fissa chiaro o scuro vince su «Vista → Aspetto».\n"
                    "- **Lingua**: Brivel è in italiano.\n"
                    "\n"
                    "Le scorciatoie attuali sono nella tabella qui sotto."),
          {} },
        { "trouble", HELP_TEXT("Problemi frequenti"), "help-faq", HELP_TEXT("Permessi, connessioni, cose che non si possono fare."),
          HELP_TEXT("- **«Impossibile leggere la cartella»**: il tuo utente non ha il permesso di leggerla (guarda proprietario e permessi in «Ottieni info»), oppure è una cartella di rete non più raggiungibile.\n"
                    "- **Connessione di rete rifiutata**: controlla indirizzo, utente e che sul server funzioni SMB, NFS o SSH; per NFS l'indirizzo di questo computer deve essere ammesso dal server; per SMB e NFS servono i pacchetti `gvfs-backends` e `gvfs-fuse`.\n"
                    "- **Un collegamento sulla Scrivania non fa nulla**: se il desktop mostra il file `.inetloc` come testo, aprilo con Brivel (doppio clic in un pannello di Brivel, oppure «Apri con» → Brivel); Brivel mostra quale connessione apre prima di collegarsi, e una connessione eliminata viene segnalata dal collegamento.\n"
                    "- **Una scorciatoia non funziona**: è stata tolta o cambiata nelle impostazioni delle scorciatoie, oppure la prende il desktop o il gestore delle finestre prima di Brivel.\n"
                    "- **Non si vede il badge Git**: Git deve essere installato (`/usr/bin/git`, pacchetto git) e «Mostra lo stato Git» acceso nel menu Vista.\n"
                    "- **Cartella molto grande lenta**: decine di migliaia di file richiedono qualche secondo; Brivel resta utilizzabile mentre carica."),
          {} },
    };
    // The reference stays valid until the program ends, so topics() can walk the rows without
    // copying them.
    return list;
}
// clang-format on

QString translated(const char* text)
{
    // Looks the text up at the time of the call, so translators installed after the table was
    // built still count. Without a matching translation Qt returns the source text, which leaves
    // the page in Italian. The literals are read as UTF-8, which the accented letters, arrows and
    // quotation marks in them need.
    return QCoreApplication::translate("HelpContent", text);
}

// The label sits between "**" marks: a backslash keeps a key's own "*", "`" or "\" from
// being read as a mark ("Ctrl+\" is the dual pane's default).
QString escapedMarkup(const QString& text)
{
    // Builds a new string in one pass over the input, so a backslash added here is not itself
    // escaped again.
    QString out;
    // Room for two added backslashes is only an estimate that spares a reallocation in the usual
    // case; a text with more marks simply makes the string grow.
    out.reserve(text.size() + 2);
    for (QChar c : text) {
        // The backslash has to be in this set too: "Ctrl+\" becomes "Ctrl+\\". Left single, it
        // would stand right before the closing "**" of the label and escape its first star.
        if (c == u'\\' || c == u'*' || c == u'`')
            out.append(u'\\');
        out.append(c);
    }
    return out;
}
} // namespace

// Gives the key as plain text, without bold marks or escapes, for use outside the markup of a
// body. An action without a key yields nullopt rather than an empty string, so the caller decides
// what to show instead.
std::optional<QString> HelpContent::keyText(ShortcutAction action, const ShortcutStore& store)
{
    // Asked again on each call and not cached, so the answer follows the store's present state.
    const auto combo = store.combo(action);
    if (!combo)
        return std::nullopt;
    return combo->nativeText();
}

// Turns an action into the piece of markup that replaces its placeholder. There are two shapes: a
// key in bold, such as "**Ctrl+T**", or a parenthesised note when the action has none. topics()
// tells them apart by the first character, so a bold label must not begin with "(" and the note
// should keep its parentheses when translated.
QString HelpContent::shortcutLabel(ShortcutAction action, const ShortcutStore& store)
{
    const auto text = keyText(action, store);
    // The note is returned without bold marks and without escaping, since it is a fixed phrase and
    // not a key that could contain a mark character.
    if (!text)
        return QCoreApplication::translate("HelpContent", "(nessuna scorciatoia)");
    // Only the key goes through escapedMarkup(); escaping after the stars were added would turn
    // the bold marks themselves into literal stars.
    return QStringLiteral("**") + escapedMarkup(*text) + QStringLiteral("**");
}

// Returns one topic for each row of the table, in table order, with translated texts and filled-in
// keys. The strings are the caller's own copies, so later changes in the store don't reach a list
// already returned.
QList<HelpTopic> HelpContent::topics(const ShortcutStore& store)
{
    QList<HelpTopic> out;
    out.reserve(pages().size());
    // The row is only read: it keeps its placeholders, so the next call can fill them with other
    // keys.
    for (const Page& page : pages()) {
        HelpTopic topic;
        // Latin-1 is enough for the id and the symbol because both are ASCII; the visible texts go
        // through translated() instead, which reads UTF-8.
        topic.id = QString::fromLatin1(page.id);
        topic.title = translated(page.title);
        topic.symbol = QString::fromLatin1(page.symbol);
        topic.summary = translated(page.summary);
        // Translation comes before the placeholders are filled. The lookup needs the exact source
        // text with its "%1", and a translation may then place or repeat the placeholders in
        // whatever order its sentence needs.
        topic.body = translated(page.body);
        // Pages without keys skip the replacement, so a "%" followed by a digit would stay in
        // their body as written.
        if (!page.keys.isEmpty()) {
            // One pass over the placeholders: a label never has its own "%1" read.
            QStringList labels;
            // Labels are collected in the order of the row's keys, so the label for "%n" sits at
            // index n - 1. An action without a key still adds its note, which keeps the later
            // numbers in step.
            for (ShortcutAction action : page.keys)
                labels.append(shortcutLabel(action, store));
            // The result grows in a separate string, so the scan below reads only the translated
            // text and its index is not shifted by the length of the labels.
            QString body;
            // A reference, not a copy: topic.body must not be changed before the loop has
            // finished, or the text being scanned would change under the index.
            const QString& text = topic.body;
            // Copies the text one character at a time and swaps placeholders on the way. With the
            // labels "**Ctrl+T**" and "**Ctrl+W**", the text "%1 / %2" becomes "**Ctrl+T** /
            // **Ctrl+W**". The index also moves inside the body of the loop, so the two branches
            // that replace something must account for the increment made here.
            for (qsizetype i = 0; i < text.size(); ++i) {
                // The length test comes before the look at the next character, so a "%" at the
                // very end is copied and nothing is read past the text. Doubling is no escape: in
                // "%%1" the first "%" is copied and "%1" is still replaced.
                if (text.at(i) == u'%' && i + 1 < text.size() && text.at(i + 1).isDigit()) {
                    // Just one digit is read, so "%12" means placeholder 1 followed by a "2". A
                    // page can therefore use at most nine keys.
                    const int n = text.at(i + 1).digitValue();
                    // A number without a label, such as "%0" or "%4" on a page with three keys,
                    // falls through to the plain copy: the "%" is appended now and the digit on
                    // the next round, so the text stays unchanged. The same test keeps the index n
                    // - 1 inside the list.
                    if (n >= 1 && n <= labels.size()) {
                        // Numbers in the text start at 1 and the list at 0, so "%1" takes the
                        // first label.
                        const QString& label = labels.at(n - 1);
                        // "(nessuna scorciatoia)" brings its own parentheses.
                        if (label.startsWith(u'(') && body.endsWith(u'(') && i + 2 < text.size() && text.at(i + 2) == u')') {
                            // For "(%1)" the opening parenthesis has already been copied, so it is
                            // taken back before the note brings its own. The text "Apertura rapida
                            // (%1)" thus gives "Apertura rapida (nessuna scorciatoia)" with a
                            // single pair. This applies only when the parentheses enclose the
                            // placeholder alone; in "(%4 / %5)" they belong to the whole group and
                            // stay.
                            body.chop(1);
                            body += label;
                            // From the "%" this moves to the closing parenthesis, and the loop's
                            // own increment steps past it. Three characters of the source are used
                            // up, "%", the digit and ")", because the label has already supplied
                            // the last one.
                            i += 2;
                            continue;
                        }
                        // The ordinary case: a bold key, or the note where the text has no
                        // parentheses of its own around the placeholder, as in "Nuova scheda %1".
                        body += label;
                        // Moves onto the digit, which the loop's increment then skips. Without
                        // this step the digit would be copied after the label, giving
                        // "**Ctrl+T**1".
                        ++i;
                        continue;
                    }
                }
                // Reached by ordinary characters and by a "%" that starts no usable placeholder.
                body += text.at(i);
            }
            // Safe to assign only now that the scan is over, since the scanned text is this same
            // member.
            topic.body = body;
        }
        // The last sentence of this page announces a table of the current shortcuts below it, and
        // this flag is what asks for that table. The other topics keep the default value of the
        // member. The table's content is not part of the body, so matching() doesn't search it.
        if (topic.id == QLatin1String("settings"))
            topic.extra = HelpTopic::Extra::shortcuts;
        // The topic is made afresh in each round and not used after this point, so its strings can
        // be moved into the list.
        out.append(std::move(topic));
    }
    return out;
}

// Keeps the topics that contain all the words of the query, in their original order and without
// ranking. The words may stand in any order and in different parts of a topic, one in the title
// and another in the body.
QList<HelpTopic> HelpContent::matching(const QList<HelpTopic>& topics, const QString& query)
{
    // Trimming first means that a query of blanks alone counts as empty and shows the full list,
    // so clearing the search field brings every topic back.
    const QString trimmed = QueryFolding::trimBlanks(query);
    if (trimmed.isEmpty())
        return topics;
    // Each word is folded once here, ahead of the loop over the topics, rather than again for each
    // topic.
    QStringList words;
    // Only the plain space separates words, and skipping empty parts keeps doubled spaces from
    // adding an empty word.
    for (const QString& word : trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words.append(QueryFolding::folded(word));
    QList<HelpTopic> out;
    for (const HelpTopic& topic : topics) {
        // Query and topic go through the same folding, so they are compared in the same form. The
        // joining spaces keep a word from matching across a border: without them the end of the
        // title and the start of the summary would read as one word. The body is searched with its
        // markup and filled-in keys, so typing a key finds the pages that mention it.
        const QString text = QueryFolding::folded(topic.title + QLatin1Char(' ') + topic.summary + QLatin1Char(' ') + topic.body);
        // Words match as substrings, so "sched" finds "schede". Each further word can only narrow
        // the result, because a single missing one rejects the topic.
        const bool all = std::all_of(words.cbegin(), words.cend(), [&text](const QString& word) { return text.contains(word); });
        if (all)
            out.append(topic);
    }
    // Empty when no topic holds all the words, which differs from the empty query above, where the
    // full list is returned.
    return out;
}
