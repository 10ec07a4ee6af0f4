/*
 * Opens a shared library and looks up its functions in a single attempt, made on first demand.
 * load() does the work under a once flag and publishes success through an atomic, while a failure
 * leaves its reason in a buffer that problem() puts into a message. Replacement file names sit in
 * one locked table, read during that attempt.
 */
#include "platform/LazyLibrary.h"

#include <QCoreApplication>
#include <QHash>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace
{
std::mutex replacementsLock;

QHash<QByteArray, QByteArray>& replacements()
{
    static QHash<QByteArray, QByteArray> table;
    return table;
}

QByteArray fileFor(const char* soname)
{
    const std::lock_guard lock(replacementsLock);
    return replacements().value(QByteArray(soname), QByteArray(soname));
}
} // namespace

void LazyLibrary::replaceForTesting(const char* soname, const char* fileName)
{
    const std::lock_guard lock(replacementsLock);
    if (fileName)
        replacements().insert(QByteArray(soname), QByteArray(fileName));
    else
        replacements().remove(QByteArray(soname));
}

bool LazyLibrary::load()
{
    if (loaded())
        return true;
    // A failed attempt returns normally and so uses up the flag: later calls don't retry, they
    // return false again.
    std::call_once(m_once, [this] {
        const QByteArray file = fileFor(m_soname);
        // Never closed: the library's objects (sessions, GLib types, keys) may live until
        // the process ends. Local: its names must not stand in for another library's.
        void* handle = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* reason = dlerror();
            std::snprintf(m_failure, sizeof m_failure, "%s", reason ? reason : file.constData());
            return;
        }
        for (int i = 0; i < m_count; ++i) {
            m_addresses[i] = dlsym(handle, m_names[i]);
            // Addresses found before a missing one stay filled in, but m_loaded stays false.
            if (!m_addresses[i]) {
                std::snprintf(m_failure, sizeof m_failure, "%s: manca la funzione %s", file.constData(), m_names[i]);
                return;
            }
        }
        if (m_setUp && !m_setUp()) {
            std::snprintf(m_failure, sizeof m_failure, "%s: la libreria non si è avviata", file.constData());
            return;
        }
        // Pairs with the acquire in loaded(): a thread that sees true also sees every address.
        m_loaded.store(true, std::memory_order_release);
    });
    return loaded();
}

QString LazyLibrary::problem()
{
    if (load())
        return QString();
    // m_failure needs no lock here, since load() returns only after the attempt has ended.
    return QCoreApplication::translate(
        "LazyLibrary", "La libreria di sistema %1 non si può usare (%2): installa il pacchetto che la fornisce.")
        .arg(QString::fromLatin1(m_soname), QString::fromUtf8(m_failure));
}
