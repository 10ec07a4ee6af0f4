/*
 * Pairs each callback with the context pointer libcurl hands back to it, which is how a plain C
 * function reaches its request's state.
 */
#include "CurlShim.h"

CURLcode brivel_set_write(CURL* handle, void* context)
{
    /* Without this, libcurl's default writer would take the context for a FILE pointer. */
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, brivel_curl_write);
    return curl_easy_setopt(handle, CURLOPT_WRITEDATA, context);
}

CURLcode brivel_set_header(CURL* handle, void* context)
{
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, brivel_curl_header);
    return curl_easy_setopt(handle, CURLOPT_HEADERDATA, context);
}

CURLcode brivel_set_progress(CURL* handle, void* context)
{
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, brivel_curl_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, context);
    /* Progress calls are off by default; the 0 must be a long, since a variadic call does not
       convert it. */
    return curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

CURLcode brivel_set_read(CURL* handle, void* context)
{
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, brivel_curl_read);
    return curl_easy_setopt(handle, CURLOPT_READDATA, context);
}

CURLcode brivel_set_seek(CURL* handle, void* context)
{
    /* Lets libcurl rewind an upload it must send again, as after an authentication challenge. */
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, brivel_curl_seek);
    return curl_easy_setopt(handle, CURLOPT_SEEKDATA, context);
}

CURLcode brivel_set_prereq(CURL* handle, void* context)
{
    /* Called once connected, before the request goes out, so it can still stop it. */
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, brivel_curl_prereq);
    return curl_easy_setopt(handle, CURLOPT_PREREQDATA, context);
}
