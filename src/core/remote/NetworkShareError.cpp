#include "core/remote/NetworkShareError.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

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
    // glibc names 0 "Success", which would read as a contradiction here: 0 is reported as
    // the undefined error it is, in glibc's own words for one.
    const QString reason = code == 0 ? QStringLiteral("Unknown error 0") : QString::fromLocal8Bit(std::strerror(code));
    return tr("Impossibile montare la condivisione (errore %1: %2).").arg(code).arg(reason);
}
