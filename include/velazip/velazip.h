/*
 * velazip.h - the public interface of libvelazip.
 *
 * The library packs a folder tree into a zip archive and unpacks a zip archive
 * into a folder. It exports exactly three functions with C linkage:
 *
 *   velazipCompressFolder   pack a folder (mode 0: plain deflate zip,
 *                           mode 1: packed, stored entries holding LZMA2 streams)
 *   velazipDecompressFile   unpack an archive of either mode into a folder
 *   velazipSetLogger        install the receivers of the library's log messages
 *
 * Contract:
 * - Paths are NUL-terminated UTF-16 texts owned by the caller; they are only
 *   read during the call.
 * - The two main functions return 0 for success and 1 for failure; the logger
 *   setter always returns 0.
 * - Every progress report and every log call arrives on the thread that called
 *   the function. Log messages are handed over unformatted: in the variable
 *   arguments each "%s" is a const char16_t * and each "%d" an int32_t
 *   (velazip/log_format.h turns them into UTF-8 text).
 * - Receivers installed with velazipSetLogger must stay callable until they are
 *   replaced; the library never frees them.
 * - Two operations on different archives may run at once on different threads.
 */
#ifndef VELAZIP_VELAZIP_H
#define VELAZIP_VELAZIP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

#if defined(VELAZIP_BUILDING_LIBRARY)
#define VELAZIP_API __attribute__((visibility("default")))
#else
#define VELAZIP_API
#endif

/* The record passed to every progress report. phase: 1 start of an item,
 * 2 a block of its data done (byteCount: bytes since the previous report),
 * 3 item finished. name and path are set only during phase 1 and 3 reports. */
typedef struct ProgressInfo {
    int32_t phase; uint32_t byteCount; void *context;
    const char16_t *name; const char16_t *path; uint8_t isDirectory;
} ProgressInfo;

/* Answers of a progress callback: 0 go on, 1 stop, 2 skip the item.
 * Any other answer goes on in a first report and abandons the item in phase 2. */
typedef int32_t (*ProgressCallback)(ProgressInfo *info);

typedef void (*LogCallback)(int32_t level, const char16_t *product, const char16_t *component,
                            const char16_t *reserved1, const char16_t *reserved2,
                            const char16_t *format, ...);
typedef struct LoggerObject LoggerObject;
typedef void (*LoggerLogFunction)(LoggerObject *self, int32_t level, const char16_t *reserved1,
                                  const char16_t *component, const char16_t *format, ...);
struct LoggerObjectTable { void (*other[13])(void); LoggerLogFunction Log; };  /* Log is entry 13 */
struct LoggerObject { const struct LoggerObjectTable *table; };

VELAZIP_API int32_t velazipCompressFolder(const char16_t *folder, const char16_t *archive, int32_t mode,
                                          ProgressCallback callback, void *context);
VELAZIP_API int32_t velazipDecompressFile(const char16_t *archive, const char16_t *destination, int32_t mode,
                                          ProgressCallback callback, void *context);
VELAZIP_API int32_t velazipSetLogger(LogCallback logFunction, LoggerObject *logObject);

#ifdef __cplusplus
}
#endif

#endif /* VELAZIP_VELAZIP_H */
