/*
 * Builds the errors for a share that could not be mounted or connected, each pairing a kind with
 * the text the user reads. The only kind that keeps a number is `failed`; the others store 0. Its
 * text comes from `description`, which groups the errno values that share one cause and puts any
 * other number into a general sentence.
 */
#include "core/remote/NetworkShareError.h"

#include "platform/FileOps.h"

#include <QCoreApplication>

#include <cerrno>

namespace
{
QString tr(const char* text)
{
    return QCoreApplication::translate("NetworkShareError", text);
}
} // namespace

NetworkShareError NetworkShareError::failed(int code)
{
    return NetworkShareError(Kind::failed, code, description(code));
}

NetworkShareError NetworkShareError::message(const QString& text)
{
    return NetworkShareError(Kind::message, 0, text);
}

NetworkShareError NetworkShareError::invalid()
{
    return NetworkShareError(Kind::invalid, 0, tr("I dati della connessione non sono completi."));
}

NetworkShareError NetworkShareError::canceled()
{
    return NetworkShareError(Kind::canceled, 0, tr("Connessione annullata."));
}

QString NetworkShareError::description(int code)
{
    switch (code) {
    case EPERM:
    case EACCES:
        return tr("Accesso negato: utente o password non validi, o nessun permesso su questa condivisione.");
    case ENOENT:
    case ENOTDIR:
        return tr("La condivisione o il percorso non esiste sul server.");
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
        return tr("Il server non è raggiungibile: controlla la rete e l'indirizzo.");
    case ETIMEDOUT:
        return tr("Il server non risponde (tempo scaduto).");
    case ECONNREFUSED:
        return tr("Il server ha rifiutato la connessione (servizio spento?).");
    default:
        break;
    }
    // The C library's text would be English inside an Italian sentence (and names 0
    // "Success"): a number without an Italian text of its own is left to the number.
    const QString known = FileOps::knownErrorText(code);
    // The last character of a known text is cut because the text lands inside parentheses, in a
    // sentence with its own ending. An empty text takes the fixed phrase instead and is never
    // chopped.
    const QString reason = known.isEmpty() ? tr("causa non indicata dal sistema") : known.chopped(1);
    return tr("Impossibile montare la condivisione (errore %1: %2).").arg(code).arg(reason);
}
