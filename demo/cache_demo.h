/* The device cache part of the demo host. */
#ifndef WBEMULDARI_DEMO_CACHE_DEMO_H
#define WBEMULDARI_DEMO_CACHE_DEMO_H

/* Loads the registry file's systems into the cache, shows them being built,
 * waits for the ready message and prints what the cache holds. 0 on success. */
int showCacheDemo(void);

#endif
