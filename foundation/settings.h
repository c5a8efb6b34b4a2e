// The library's settings from the environment: the one place that reads it.
// Each function reads its variable when called, so a setting changed between
// calls takes effect on the next call that uses it.
#pragma once

#include <stdint.h>

namespace wsi {
namespace settings {

// WBEMULDARI_MAX_REPLY_MB: the largest reply body the API client reads, in
// mebibytes; 256 when unset, not a decimal number or 0. In bytes here.
uint64_t maxReplyBytes();
// The same limit in mebibytes, for failure texts.
uint64_t maxReplyMegabytes();

}  // namespace settings
}  // namespace wsi
