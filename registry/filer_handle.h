// Opening and closing the connection handle a Filer record owns.
#pragma once

#include <wbemuldari/filer.h>

extern "C" {

// Opens filer->serverInfo from the record's own fields; 1 on success, 0 when
// no handle could be opened (the field is then null).
int filerOpenHandle(Filer *filer);
// Destroys filer->serverInfo (when there is one) and sets the field to null.
void filerCloseHandle(Filer *filer);

}
