// Making Filer records from their fields and from a registry record text.
#pragma once

#include <wbemuldari/filer.h>

extern "C" {

// Texts may be null (the field stays null). The four number fields are read
// from their texts: com and filer type "1" give 1, port and device type are
// the leading decimal integer. Null with "Insufficient memory" on failure.
Filer *createFiler(ULDARStatus *status, const char *systemId, const char *host,
                   const char *userName, const char *password, const char *port,
                   const char *deviceType, const char *comType, const char *filerType);

// Reads an unscrambled record text:
//   systemId:host:user:comType:port:deviceType:password:filerType
// The colons of an IPv6 host are stored as "-".
Filer *getStringAsFiler(const char *text, ULDARStatus *status);

}

namespace registry {

// getStringAsFiler, telling a text that does not decode (null, outOfMemory
// false) from a record that could not be made (null, outOfMemory true).
Filer *filerFromText(const char *text, ULDARStatus *status, bool *outOfMemory);

}  // namespace registry
