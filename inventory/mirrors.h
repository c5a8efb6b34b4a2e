// Mirror relationships and vunits; the exported interface is the public header.
#pragma once

#include <wbemuldari/element.h>
#include <wbemuldari/mirrors.h>

// Build one record from a reply element and append it to list; a record that
// cannot be made complete is dropped and fails status.
void addOneReplicor(ULDARStatus *status, Element *info, WSIList *list);
void addOneVUnit(ULDARStatus *status, Element *info, WSIList *list);
