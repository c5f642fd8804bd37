/*
 * velazip.h - the public interface of libvelazip.
 *
 * The library packs a folder tree into a zip archive and unpacks a zip archive
 * into a folder. It exports exactly these functions with C linkage:
 *
 *   velazipCompressFolder   pack a folder (mode 0: plain deflate zip,
 *                           mode 1: packed, stored entries holding LZMA2 streams)
 *   velazipDecompressFile   unpack an archive of either mode into a folder
 *   velazipSetLogger        install the receivers of the library's log messages
 *   velazipSetMessageReceiver  install a receiver of formatted log messages
 *   velazipVersion          the library's version
 *   velazipListArchive      report an archive's entries one by one
 *
 * Everything else here is a type or a named constant; none of it is a symbol
 * of the library.
 *
 * Contract:
 * - Paths are NUL-terminated UTF-16 texts owned by the caller; they are only
 *   read during the call. A relative path is taken from the process's current
 *   folder. On disk names are bytes: each byte of a name that is not UTF-8
 *   stands in these texts as the lone surrogate U+DC80 + byte, both ways.
 * - The two main functions return 0 for success and 1 for failure; the logger
 *   setter always returns 0. A result of 0 means that every file the call
 *   meant to pack or unpack (all but those the host's answers left out) is
 *   there, whole. A file that is not is named in a VELAZIP_LOG_ERROR message
 *   with the system's reason and makes the result 1 (unpacking stops there).
 * - Every progress report and every log call arrives on the thread that called
 *   the function, one at a time, in archive order, although the library
 *   compresses and decodes on worker threads of its own inside a call: one
 *   per processor, or as many as the environment variable VELAZIP_THREADS
 *   says, within the memory budget VELAZIP_MEMORY_MIB sets (a quarter of
 *   physical memory unless set); both are read when a call begins, and the
 *   bytes written never depend on them. Log messages are handed over
 *   unformatted: in the variable arguments each "%s" is a const char16_t *
 *   and each "%d" an int32_t (velazip/log_format.h turns them into UTF-8
 *   text); the receiver of velazipSetMessageReceiver gets them formatted.
 * - Receivers installed with velazipSetLogger must stay callable until they are
 *   replaced; the library never frees them.
 * - Two operations on different archives may run at once on different threads;
 *   each then calls the installed log receivers on its own thread, so those
 *   must bear being called from two threads at once. velazipSetLogger is meant
 *   to be called before operations start.
 * - The library keeps nothing between calls but the log receivers.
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

/* The archive modes, the `mode` argument of both main functions. Any other
 * value makes the call fail with 1 at once. */
enum {
    VELAZIP_MODE_PLAIN = 0,  /* ordinary zip: deflated entries, no folder entries */
    VELAZIP_MODE_PACKED = 1  /* stored entries holding LZMA2 streams, a folder entry per subfolder */
};

/* The phases of a progress report (ProgressInfo.phase). */
enum {
    VELAZIP_PHASE_START = 1,  /* an item begins: before any of its data */
    VELAZIP_PHASE_BLOCK = 2,  /* a block of the item's data (up to 64 KiB) is done */
    VELAZIP_PHASE_FINISH = 3  /* the item is done; for a folder entry being unpacked, the only report */
};

/* The answers of a progress callback. What each does depends on the phase
 * and the direction; see velazipCompressFolder and velazipDecompressFile.
 * Any other answer goes on in a first report and abandons the item in
 * phase 2. */
enum {
    VELAZIP_ANSWER_CONTINUE = 0,  /* go on */
    VELAZIP_ANSWER_STOP = 1,      /* stop the item (and, when unpacking, the whole call) */
    VELAZIP_ANSWER_SKIP = 2       /* leave the item out and go on with the next one */
};

/* The levels of log messages. */
enum {
    VELAZIP_LOG_TRACE = 30,    /* the packed writer's walk: each folder entered and each name found */
    VELAZIP_LOG_WARNING = 40,  /* a text that could not be converted between UTF-16 and UTF-8, or
                                  the archive being written left out of itself */
    VELAZIP_LOG_ERROR = 50     /* a failed operation, with the path concerned and the system's reason */
};

/* The record passed to every progress report. It belongs to the library: the
 * callback reads it and keeps no pointer into it.
 *
 * phase       VELAZIP_PHASE_START, VELAZIP_PHASE_BLOCK or VELAZIP_PHASE_FINISH.
 * byteCount   in phase 2, the bytes of this block (see the two functions for
 *             which bytes); 0 in phases 1 and 3.
 * context     the context given to the call; null when it gave no callback.
 * name, path  set only during phase 1 and phase 3 reports, valid only during
 *             the call, null in phase 2. Packing: the file's path as the walk
 *             reached it, and its full path. Unpacking: the entry's name with
 *             '/' separators, and the full path of the file or folder written
 *             (a folder's ends in '/').
 * isDirectory 1 during the report of a folder entry being unpacked, else 0. */
typedef struct ProgressInfo {
    int32_t phase; uint32_t byteCount; void *context;
    const char16_t *name; const char16_t *path; uint8_t isDirectory;
} ProgressInfo;

/* A host's progress callback: one of the VELAZIP_ANSWER_* values.
 * A first report is a file's phase 1 report, or the single phase 3 report of
 * a folder entry being unpacked; the answer to a file's closing phase 3
 * report is ignored. */
typedef int32_t (*ProgressCallback)(ProgressInfo *info);

/* The host's logging function, called as
 *   level      VELAZIP_LOG_TRACE, VELAZIP_LOG_WARNING or VELAZIP_LOG_ERROR;
 *   product    u"VELAZIP" for messages of the packed-mode writer and reader,
 *              u"KeelUtils" for those of the text and file utilities and of
 *              the plain-mode writer and reader;
 *   component  the part that logs: u"VelazipHandler", u"VelaUnzipHandler",
 *              u"ZipHandler", u"UnzipHandler", u"StringUtils" or u"FileUtils";
 *   reserved1, reserved2  always the empty text, never null;
 *   format     a UTF-16 printf-style format, followed by its arguments.
 * Its result, if any, is ignored. */
typedef void (*LogCallback)(int32_t level, const char16_t *product, const char16_t *component,
                            const char16_t *reserved1, const char16_t *reserved2,
                            const char16_t *format, ...);

/* A host's logging object. The library calls only entry 13 of its table, Log,
 * with the object, the level, one empty text, the component and the format
 * with its arguments (no product tag), and never touches the other entries. */
typedef struct LoggerObject LoggerObject;
typedef void (*LoggerLogFunction)(LoggerObject *self, int32_t level, const char16_t *reserved1,
                                  const char16_t *component, const char16_t *format, ...);
struct LoggerObjectTable { void (*other[13])(void); LoggerLogFunction Log; };  /* Log is entry 13 */
struct LoggerObject { const struct LoggerObjectTable *table; };

/* Packs the folder tree `folder` into a zip archive. Returns 1 at once, with
 * nothing created or logged, when `folder` or `archive` is null or `mode` is
 * neither mode.
 *
 * VELAZIP_MODE_PLAIN: `archive` only has to be non-null; it is not read. The
 *   archive is written beside the folder, named after it with its last
 *   extension replaced by ".zip" (/data/docs -> /data/docs.zip, /data/v1.3 ->
 *   /data/v1.zip). Entry names begin with the folder's own name ("docs/a.txt");
 *   names beginning with '.' are left out, and folders get no entries of their
 *   own. A folder given with a final '/' is the exception: its archive is the
 *   file ".zip" inside it, and entry names start below it.
 * VELAZIP_MODE_PACKED: the archive is written at exactly `archive`. Entry
 *   names are relative to the folder ("a.txt", "sub/"); every subfolder gets
 *   an entry of its own and nothing is left out. `folder` with or without a
 *   final '/' gives the same archive. Each file is first encoded into a
 *   private temporary file in $TMPDIR (when that names a folder) or /tmp:
 *   one without a name where the file system allows, so that nothing of it
 *   outlives the process, otherwise one removed once the file is in the
 *   archive.
 *
 * Either way the archive is written under a temporary name in its own folder
 * (its name followed by ".velazip-partial-" and six random characters) and
 * renamed over the archive's path only once it is whole, so that a file
 * already there stays exactly as it was until then: a failed pack removes
 * the temporary file and leaves the path as it was; a killed process leaves
 * the temporary file behind. The archive gets the permission bits of the file
 * it replaces, or those of a new file. A file there that another program
 * holds locked for writing (another pack of the same archive, say) is left
 * alone and the call fails at once; so it does for a read-only file and a
 * folder. A file that appears at the path, or takes the place of the one
 * there, while the archive is written is not replaced: the call fails.
 * The archive being written is never packed into itself: a file of the
 * folder that is the archive or its temporary file (the same device and
 * inode, under whatever name) is left out with a VELAZIP_LOG_WARNING
 * message naming it ("Leaving out the archive being written: %s"), and the
 * result is not changed by that.
 * A folder that does not exist gives an archive without entries, and 0.
 * Only folders and regular files are walked, symbolic links followed, and a
 * folder already on the walk's path is not entered again. A file that cannot
 * be read, encoded or written whole is logged at VELAZIP_LOG_ERROR with the
 * system's reason; the walk goes on and the archive still holds everything
 * else, but the result is 1. So it is when the archive cannot be created or
 * finished, and when a file changed while it was read (it is opened once,
 * and its device, inode, size and times are compared after the reads): its
 * entry then holds the first bytes, as read before the change.
 *
 * Progress, for each file only (never for folders):
 *   phase 1, before the file is written. Worker threads may already have
 *     read it: a file that changes during this report is read again once
 *     the callback has answered, and a file left out leaves nothing read
 *     for it behind. VELAZIP_ANSWER_STOP and VELAZIP_ANSWER_SKIP both leave
 *     just this file out and go on with the next one; the result is not
 *     changed by that.
 *   phase 2, per block written: byteCount is the block's bytes of the file
 *     (plain mode), or of its encoded stream (packed mode, so that a file's
 *     blocks add up to its encoded size). Any answer but
 *     VELAZIP_ANSWER_CONTINUE abandons the file: its entry keeps the blocks
 *     written before, and the result is not changed by that.
 *   phase 3, after the file's entry, whether it went in whole or not. A file
 *     that could not be opened (or encoded) gets no phase 3 report. */
VELAZIP_API int32_t velazipCompressFolder(const char16_t *folder, const char16_t *archive, int32_t mode,
                                          ProgressCallback callback, void *context);

/* Unpacks the archive `archive` into the folder `destination`, which is
 * created with its parents when missing. Returns 1 at once when `archive` or
 * `destination` is null or `mode` is neither mode.
 *
 * `mode` must be the one the archive was written in; the library does not
 * choose it (velazipListArchive with VELAZIP_MODE_DETECT tells it). Each
 * entry of the other mode is refused with its line and ends the call with 1:
 * VELAZIP_MODE_PACKED refuses an entry that is not a packed one, and
 * VELAZIP_MODE_PLAIN one that carries the packed entry's signature, never
 * writing its LZMA2 stream as the file's contents.
 *
 * Entries are visited in the archive's order and each is written at
 * destination/name, replacing a file already there ('\' separates folders,
 * as '/' does, only in names made on an MS-DOS, OS/2 or Windows host;
 * elsewhere it is part of a name); folders are created as their entries or
 * their files need them. A plain archive written by this library therefore
 * unpacks into destination/FOLDER/..., a packed one straight into
 * destination. An entry whose name is absolute, climbs above the
 * destination with "..", or passes through a symbolic link is refused.
 * Every entry's CRC-32 is checked. The first entry that fails is logged at
 * VELAZIP_LOG_ERROR and ends the call with 1; what was written before it
 * stays. An archive without entries also fails.
 *
 * Progress, for each entry:
 *   a folder entry: one phase 3 report with isDirectory 1, after the folder
 *     was made. VELAZIP_ANSWER_STOP ends the call with 1; any other answer
 *     goes on.
 *   a file entry: phase 1 before anything is written. VELAZIP_ANSWER_STOP
 *     writes nothing and ends the call with 1; VELAZIP_ANSWER_SKIP writes
 *     nothing and goes on with the next entry. Then phase 2 per block:
 *     byteCount is the bytes just written (plain mode) or the bytes decoded
 *     since the previous report (packed mode; it may be 0). Any answer but
 *     VELAZIP_ANSWER_CONTINUE ends the call with 1 and leaves nothing of the
 *     entry (a file that stood at its name stays as it was). Then phase 3, whether the data came out whole or not;
 *     none when the file could not be created or the entry's data could not
 *     be opened or decoded at all. */
VELAZIP_API int32_t velazipDecompressFile(const char16_t *archive, const char16_t *destination, int32_t mode,
                                          ProgressCallback callback, void *context);

/* Listing an archive's entries without unpacking them: velazipListArchive. */

/* Kinds of entry velazipListArchive reports. */
#define VELAZIP_ENTRY_FILE 0
#define VELAZIP_ENTRY_FOLDER 1
#define VELAZIP_ENTRY_LINK 2

/* Mode argument of velazipListArchive: 0 plain, 1 packed, or this to let the
   archive's own signature tell. */
#define VELAZIP_MODE_DETECT (-1)

/* One entry of an archive, valid only during the callback that receives it. */
typedef struct VelazipEntry {
  uint32_t index;             /* place in the central directory, from 0 */
  const char *nameBytes;      /* the name exactly as stored (not NUL-terminated) */
  uint32_t nameLength;        /* its length in bytes */
  const char16_t *path;       /* the resolved relative path ('/' separators, a folder without trailing '/'),
                                 NUL-terminated UTF-16 (lone surrogates U+DC80+byte for non-UTF-8 bytes);
                                 NULL when the name is one extraction refuses */
  int32_t kind;               /* VELAZIP_ENTRY_* */
  const char16_t *linkTarget; /* a link's target, else NULL */
  uint16_t method;            /* the zip compression method */
  uint8_t encrypted;          /* nonzero when the entry is encrypted */
  uint8_t packed;             /* nonzero when the entry carries the packed signature */
  uint64_t compressedSize;    /* bytes of entry data in the archive */
  uint64_t size;              /* the file's size (a packed entry: the size its data decodes to, as stated) */
  uint32_t crc32;             /* the CRC-32 the central record states */
  int64_t modified;           /* modification time, seconds since 1970-01-01 UTC */
  uint32_t unixMode;          /* st_mode bits (type and permissions) the entry carries, 0 when none */
} VelazipEntry;

/* Called once per entry in central-directory order; a nonzero answer stops the listing. */
typedef int32_t (*VelazipEntryCallback)(void *context, const VelazipEntry *entry);

/* Lists the archive's entries through the library's reader. Returns 0 when every entry
   was reported (or the callback stopped it), 1 when the archive could not be read
   (the reason in a level-50 log line). An entry without a Unix mode reports 0 as its
   unixMode, but a read-only file (its MS-DOS read-only attribute) reports 0100444, the
   mode unpacking gives it before the umask. */
VELAZIP_API int32_t velazipListArchive(const char16_t *archive, int32_t mode, VelazipEntryCallback callback,
                                       void *context);

/* Installs the receivers of log messages, and returns 0. Messages tagged
 * u"VELAZIP" go to the logging function only; a null `logFunction` keeps the
 * one installed before for them. Messages tagged u"KeelUtils" go to
 * `logFunction`, or when it is null to `logObject`, or are dropped when both
 * are null. Before any call every message is dropped. */
VELAZIP_API int32_t velazipSetLogger(LogCallback logFunction, LoggerObject *logObject);

/* ------------------------------------------------------------------------
 * For hosts in any language, beside the functions above: log messages as
 * formatted text, and the library's version.
 * ------------------------------------------------------------------------ */

/* A receiver of log messages already formatted, for hosts that cannot take
 * the variadic LogCallback (ctypes, cffi's ABI mode, Rust, Node's FFI):
 *   context    the context given to velazipSetMessageReceiver;
 *   level      VELAZIP_LOG_TRACE, VELAZIP_LOG_WARNING or VELAZIP_LOG_ERROR;
 *   component  the part that logs ("VelazipHandler", "UnzipHandler", ...),
 *              NUL-terminated UTF-8;
 *   message    the message with its arguments filled in, as
 *              velazip/log_format.h renders it: NUL-terminated, valid UTF-8
 *              (a byte of a file name that is not UTF-8, the lone surrogate
 *              U+DC80 + byte in the UTF-16 texts, shows as U+FFFD), no
 *              line break at its end.
 * Both texts are valid only during the call. */
typedef void (*VelazipMessageReceiver)(void *context, int32_t level, const char *component, const char *message);

/* Installs the receiver of formatted log messages with its context; a null
 * `receiver` removes it (`context` is then not kept). It gets every message
 * the library emits, the same lines at the same levels, whichever receivers
 * velazipSetLogger installed: both kinds may be installed at once, and each
 * gets its own call. The same rules as for velazipSetLogger hold: the
 * receiver is called on the thread that called the operation, two
 * operations on two threads may call it at the same time, and it must stay
 * callable (with its context) until it is replaced. It may be replaced while
 * operations run: each message goes to the old pair or the new one, never
 * to one's function with the other's context. Returns 0, or 1 when the
 * memory to keep the pair could not be had (the receiver installed before
 * then stays). */
VELAZIP_API int32_t velazipSetMessageReceiver(VelazipMessageReceiver receiver, void *context);

/* The library's version. Returns it as the number
 *   major * 10000 + minor * 100 + patch     (1.2.3 is 10203),
 * so that versions compare as numbers, and when `text` is not null sets
 * *text to it as static NUL-terminated text ("1.2.3"). Hosts that dlopen the
 * library can test the number before they use what a later version added. */
VELAZIP_API uint32_t velazipVersion(const char **text);

#ifdef __cplusplus
}
#endif

#endif /* VELAZIP_VELAZIP_H */
