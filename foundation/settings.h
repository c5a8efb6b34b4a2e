// The library's settings from the environment: the one place that reads it.
// Each function reads its variable when called; the callers read a setting
// once where that is enough (the trusted CA, at the first TLS use; the API
// client's home, at start-up) and on every use otherwise, so a setting
// changed between calls takes effect on the next call that uses it.
#pragma once

#include <stdint.h>

#include <string>

namespace wsi {
namespace settings {

// PEGASUS_HOME: the folder of the registry file; null when unset or empty.
const char *registryHome();

// ULDARI_TIMEOUT_SEC: the time-out of a storage system's connection, in
// seconds, as a decimal (what does not read as one gives 0, no limit), kept
// within 32 bits; 120 when unset.
int timeoutSeconds();

// XMLDEBUG: set and not empty.
bool xmlDebug();

// KESTRO_DIR and SCRIPT_FILENAME: where the API client's home folder comes
// from; null when unset.
const char *clientHomeDir();
const char *scriptFilename();

// WBEMULDARI_CA_FILE and WBEMULDARI_CA_DIR: the trusted CA certificate file
// and folder for HTTPS; null when unset or empty.
const char *caFile();
const char *caDir();

// WBEMULDARI_MAX_REPLY_MB: the largest reply body the API client reads, in
// mebibytes; 256 when unset, not a decimal number or 0.
uint64_t maxReplyMegabytes();

// CACHE_REFRESH_SEC: the cache's refresh period in seconds, a decimal number
// taken when it lies within 300 to 86400; 300 otherwise and when unset.
int32_t cacheRefreshSeconds();

// WBEMULDARI_READY_BLOCK: the shared-memory object that receives the cache's
// ready message; "/PegasusULDARsharedMemory" when unset or not a valid name
// (a "/" followed by up to 250 characters, none of them "/").
std::string readyBlockName();

}  // namespace settings
}  // namespace wsi
