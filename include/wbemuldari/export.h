/* Export marking and C linkage for the public headers of libwbemuldari. */
#ifndef WBEMULDARI_EXPORT_H
#define WBEMULDARI_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define WBEMULDARI_API __attribute__((visibility("default")))
#else
#define WBEMULDARI_API
#endif

#ifdef __cplusplus
#define WBEMULDARI_BEGIN_DECLS extern "C" {
#define WBEMULDARI_END_DECLS }
#else
#define WBEMULDARI_BEGIN_DECLS
#define WBEMULDARI_END_DECLS
#endif

#endif
