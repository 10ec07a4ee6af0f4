#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;

// The copies of remote edits that a start kept, holding edits their servers never got,
// each named by its server and file and where the copy is, with a way through: "Invia al
// server" sends it back over the server's file (which must still be what the copy's record
// saw there, or the usual question asks) and "Sposta nel Cestino" lets it go. Closing the
// notice leaves the copies where they are; a later start does not tell them again. Not
// modal: the user may connect to a server while it is open.
class KeptCopiesNotice final : public QDialog
{
    Q_OBJECT
public:
    KeptCopiesNotice(const QStringList& copies, QWidget* parent = nullptr);

    // The lines that name a kept copy: its server file, then the copy.
    static QString copyText(const QString& copy);

private:
    struct Row {
        QString copy;
        QLabel* status = nullptr;
        QPushButton* send = nullptr;
        QPushButton* drop = nullptr;
    };
    Row* row(const QString& copy);
    // "Invia al server" (`send`) or "Sposta nel Cestino" on the copy's row.
    void act(const QString& copy, bool send);
    void sent(const QString& copy, bool done, const QString& message);
    void tell(Row& row, const QString& status, bool negative);

    QList<Row> m_rows;
};
