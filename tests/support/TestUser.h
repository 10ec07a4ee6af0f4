#pragma once

#include <QString>

// The system account that real servers (sshd, proftpd) sign in as in the tests. Root
// cannot sign in to them, so the account is created on first use (the suite runs as
// root in CI) with a fixed password. Safe to call from several test processes at once.
struct TestUser {
    QString name;
    QString password;
    QString home;
    bool available = false; // false: not root and no such account (the reason is in error)
    QString error;

    static TestUser ensure();
};
