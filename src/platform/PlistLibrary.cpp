// The program is not linked to libplist: the functions below stand in for the ones it
// calls (the tags kept in the extended attributes, network shortcut files) and load the
// library the first time one of them is called.

#include <plist/plist.h>

#include "platform/LazyLibrary.h"

namespace
{
// The one list from which both the indexes and the names are made, so that they can't fall out of
// step. A function added here also needs its definition below, and one defined below must be
// listed here to have an index.
#define PLIST_FUNCTIONS(X)                                                                                                       \
    X(plist_array_append_item)                                                                                                   \
    X(plist_array_get_item)                                                                                                      \
    X(plist_array_get_size)                                                                                                      \
    X(plist_dict_get_item)                                                                                                       \
    X(plist_dict_get_size)                                                                                                       \
    X(plist_dict_set_item)                                                                                                       \
    X(plist_free)                                                                                                                \
    X(plist_from_memory)                                                                                                         \
    X(plist_from_xml)                                                                                                            \
    X(plist_get_node_type)                                                                                                       \
    X(plist_get_string_ptr)                                                                                                      \
    X(plist_get_string_val)                                                                                                      \
    X(plist_new_array)                                                                                                           \
    X(plist_new_dict)                                                                                                            \
    X(plist_new_string)                                                                                                          \
    X(plist_to_bin)                                                                                                              \
    X(plist_to_bin_free)                                                                                                         \
    X(plist_to_xml)                                                                                                              \
    X(plist_to_xml_free)

// functionCount comes after the listed functions and so gives their number, which sizes the
// address table.
enum : int { PLIST_FUNCTIONS(BRIVEL_LAZY_INDEX) functionCount };
// Same order as the enum: plist_array_get_size, third in the list, has its name at index 2.
const char* const names[] = { PLIST_FUNCTIONS(BRIVEL_LAZY_NAME) };
// Static storage, so each address starts as null.
void* addresses[functionCount];

// constinit demands initialization at compile time, so a call made while other static objects are
// being constructed still finds this one ready. The names, the addresses and the count must
// describe the same list.
constinit LazyLibrary library("libplist-2.0.so.3", names, addresses, functionCount);
} // namespace

// Asks the same object that the functions below call through, so the answer concerns the very
// library they depend on.
QString LazyLibraries::plistProblem()
{
    return library.problem();
}

// A function that answers through its arguments sets them to nothing when the library
// can't be loaded, as it does for data it can't read.
extern "C" {

void plist_array_append_item(plist_t node, plist_t item)
{
    // The third argument is what the call amounts to without the library; (void)0 fits a function
    // that returns nothing. The item is then not added to anything.
    BRIVEL_LAZY_CALL(library, plist_array_append_item, (void)0, node, item);
}

plist_t plist_array_get_item(plist_t node, uint32_t n)
{
    // Null is also libplist's answer for an index out of range, so callers need one test for both.
    return BRIVEL_LAZY_CALL(library, plist_array_get_item, nullptr, node, n);
}

uint32_t plist_array_get_size(plist_t node)
{
    // A size of 0 makes a loop over the items end before its first step.
    return BRIVEL_LAZY_CALL(library, plist_array_get_size, 0, node);
}

plist_t plist_dict_get_item(plist_t node, const char* key)
{
    // Without the library each key looks missing.
    return BRIVEL_LAZY_CALL(library, plist_dict_get_item, nullptr, node, key);
}

uint32_t plist_dict_get_size(plist_t node)
{
    // Reads as an empty dictionary when the library can't be loaded.
    return BRIVEL_LAZY_CALL(library, plist_dict_get_size, 0, node);
}

void plist_dict_set_item(plist_t node, const char* key, plist_t item)
{
    // Nothing is stored without the library; the nodes made by plist_new_dict() and its like are
    // null then anyway.
    BRIVEL_LAZY_CALL(library, plist_dict_set_item, (void)0, node, key, item);
}

void plist_free(plist_t plist)
{
    // Takes no fallback value. Without the library the functions here that make or parse nodes
    // give only null, so no node exists that would need freeing.
    BRIVEL_LAZY_RELEASE(library, plist_free, plist);
}

void plist_from_memory(const char* plist_data, uint32_t length, plist_t* plist)
{
    // The assignment is cast to void to match the return type. Callers can tell failure by a null
    // *plist, whether the data was bad or the library absent.
    BRIVEL_LAZY_CALL(library, plist_from_memory, (void)(*plist = nullptr), plist_data, length, plist);
}

void plist_from_xml(const char* plist_xml, uint32_t length, plist_t* plist)
{
    // plist must point to a variable, since the fallback writes through it.
    BRIVEL_LAZY_CALL(library, plist_from_xml, (void)(*plist = nullptr), plist_xml, length, plist);
}

plist_type plist_get_node_type(plist_t node)
{
    // PLIST_NONE matches no real node type, so a caller that checks for a string, array or
    // dictionary turns the node down.
    return BRIVEL_LAZY_CALL(library, plist_get_node_type, PLIST_NONE, node);
}

const char* plist_get_string_ptr(plist_t node, uint64_t* length)
{
    // The fallback gives a null pointer and leaves *length alone: test the pointer before reading
    // the length.
    return BRIVEL_LAZY_CALL(library, plist_get_string_ptr, nullptr, node, length);
}

void plist_get_string_val(plist_t node, char** val)
{
    // *val becomes null, so a caller must test it before using it as a string.
    BRIVEL_LAZY_CALL(library, plist_get_string_val, (void)(*val = nullptr), node, val);
}

plist_t plist_new_array(void)
{
    // Null here means that no array could be made; callers must be ready for it.
    return BRIVEL_LAZY_CALL(library, plist_new_array, nullptr);
}

plist_t plist_new_dict(void)
{
    // As with arrays, null stands for a dictionary that could not be made.
    return BRIVEL_LAZY_CALL(library, plist_new_dict, nullptr);
}

plist_t plist_new_string(const char* val)
{
    // Null without the library, whatever the text.
    return BRIVEL_LAZY_CALL(library, plist_new_string, nullptr, val);
}

void plist_to_bin(plist_t plist, char** plist_bin, uint32_t* length)
{
    // The outer parentheses keep the comma inside one macro argument, and both results are cleared
    // together: a null buffer with length 0, never a stale length.
    BRIVEL_LAZY_CALL(library, plist_to_bin, (void)(*plist_bin = nullptr, *length = 0), plist, plist_bin, length);
}

void plist_to_bin_free(char* plist_bin)
{
    // Buffers from plist_to_bin() come back here, so that the library that allocated them frees
    // them.
    BRIVEL_LAZY_RELEASE(library, plist_to_bin_free, plist_bin);
}

void plist_to_xml(plist_t plist, char** plist_xml, uint32_t* length)
{
    // Same fallback as plist_to_bin(): null text and length 0, which a caller must take as failure
    // before writing anything out.
    BRIVEL_LAZY_CALL(library, plist_to_xml, (void)(*plist_xml = nullptr, *length = 0), plist, plist_xml, length);
}

void plist_to_xml_free(char* plist_xml)
{
    // The counterpart of plist_to_xml(). Without the library that function gives only null, so
    // there is no text to free.
    BRIVEL_LAZY_RELEASE(library, plist_to_xml_free, plist_xml);
}
}
