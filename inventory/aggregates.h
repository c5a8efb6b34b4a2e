// Deep copies of the aggregate, plex and RAID-group records, for the getters
// that hand cached records out; each is null when memory runs out.
#pragma once

#include "wbemuldari/aggregates.h"

namespace inv {

AggregateInfo *copyAggregate(const AggregateInfo *a);
PlexInfo *copyPlex(const PlexInfo *p);
RAIDInfo *copyRAID(const RAIDInfo *r);

}  // namespace inv
