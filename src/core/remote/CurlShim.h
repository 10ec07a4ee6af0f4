#pragma once

// Registers the session's data callbacks on an easy handle, so that the C++ code never
// passes a function pointer through the variadic curl_easy_setopt. Each function sets
// its options in order and returns the code of its last curl_easy_setopt.

#include <curl/curl.h>

#ifdef __cplusplus
extern "C" {
#endif

// The callbacks, defined by CurlSession with C linkage; `context` is the request's context.
size_t brivel_curl_write(char* buffer, size_t size, size_t count, void* context);
size_t brivel_curl_header(char* buffer, size_t size, size_t count, void* context);
int brivel_curl_progress(
    void* context, curl_off_t downloadTotal, curl_off_t downloadDone, curl_off_t uploadTotal, curl_off_t uploadDone);
size_t brivel_curl_read(char* buffer, size_t size, size_t count, void* context);
int brivel_curl_seek(void* context, curl_off_t offset, int origin);
int brivel_curl_prereq(void* context, char* serverAddress, char* localAddress, int serverPort, int localPort);

CURLcode brivel_set_write(CURL* handle, void* context);
CURLcode brivel_set_header(CURL* handle, void* context);
CURLcode brivel_set_progress(CURL* handle, void* context);
CURLcode brivel_set_read(CURL* handle, void* context);
CURLcode brivel_set_seek(CURL* handle, void* context);
CURLcode brivel_set_prereq(CURL* handle, void* context);

#ifdef __cplusplus
}
#endif
