#pragma once

#include <QByteArray>

// The extended attributes an item keeps when it is copied or written anew: the user's
// attributes (tags among them) and the POSIX ACLs. Security and trusted attributes belong
// to the system they were set on and are never carried. The descriptor forms and the path
// forms (which never follow a link) do the same.
namespace FileMetadata
{
bool isCopiedAttribute(const char* name);

// Copies those attributes from one item to another. True when every one was copied.
bool copyAttributes(int in, int out);
bool copyAttributes(const QByteArray& in, const QByteArray& out);

// A new item takes the default ACL of the folder it is made in, which may let others read
// what the source kept private: each ACL `out` has and `in` has not goes again (the mode
// set afterwards then says everything). True when one went.
bool dropInheritedAcls(int in, int out);
bool dropInheritedAcls(const QByteArray& in, const QByteArray& out);
} // namespace FileMetadata
