/* A C host of the exports for hosts in other languages: the formatted message
 * receiver beside the variadic one, swapped while another thread packs; the
 * version; the listing. It sees nothing but the public headers. */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velazip/log_format.h"
#include "velazip/velazip.h"

static int g_failures = 0;
/* A failed check is printed and counted and the test goes on, so one run can report several
   failures. The do/while(0) makes the macro a single statement, usable as a switch case's body.
   The count is a plain int, which is why PackRepeatedly, ReceiverA and ReceiverB don't use CHECK
   but keep their results in atomics or the thread's return value. */
#define CHECK(condition)                                                        \
    do {                                                                        \
        if (!(condition)) {                                                     \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++g_failures;                                                       \
        }                                                                       \
    } while (0)

/* ---- paths ---- */

static char g_scratch[2048];

/* Widens byte by byte, which is right for ASCII alone. The capacity counts UTF-16 units including
   the terminator and must be at least 1, since the terminator is written even when nothing fits
   before it; longer text is cut. */
static void ToUtf16(const char *ascii, char16_t *out, size_t capacity) {
    size_t i = 0;
    for (; ascii[i] != '\0' && i + 1 < capacity; ++i) out[i] = (char16_t)(unsigned char)ascii[i];
    out[i] = 0;
}

static void WriteText(const char *path, const char *text) {
    FILE *file = fopen(path, "wb");
    if (file == NULL) { perror(path); exit(1); }
    fputs(text, file);
    fclose(file);
}

/* Passed to nftw, which stops at the first nonzero return. remove() deletes a folder only when it
   is empty, so the walk has to visit contents first. */
static int RemoveOne(const char *path, const struct stat *st, int type, struct FTW *ftw) {
    (void)st; (void)type; (void)ftw;
    return remove(path);
}

/* folder/a.txt, folder/b.txt and folder/sub/c.txt: the packed walk's trace
 * gives two "Entering" and four "Found" lines. */
static void MakeTree(const char *folder) {
    char path[8400];
    mkdir(folder, 0755);
    snprintf(path, sizeof path, "%s/sub", folder);
    mkdir(path, 0755);
    snprintf(path, sizeof path, "%s/a.txt", folder);
    WriteText(path, "alpha");
    snprintf(path, sizeof path, "%s/b.txt", folder);
    WriteText(path, "beta");
    snprintf(path, sizeof path, "%s/sub/c.txt", folder);
    WriteText(path, "gamma");
}

/* ---- both receivers get the same lines ---- */

#define MAX_LINES 64
typedef struct { int32_t level[MAX_LINES]; char text[MAX_LINES][512]; int count; } Lines;
static Lines g_variadic, g_formatted;

static void Variadic(int32_t level, const char16_t *product, const char16_t *component, const char16_t *reserved1,
                     const char16_t *reserved2, const char16_t *format, ...) {
    (void)product; (void)component; (void)reserved1; (void)reserved2;
    /* Once full, further lines are dropped and the count stays at MAX_LINES, so it is a valid
       bound for the stored lines. */
    if (g_variadic.count == MAX_LINES) return;
    va_list args;
    va_start(args, format);
    velazipFormatLog(g_variadic.text[g_variadic.count], sizeof g_variadic.text[0], format, args);
    va_end(args);
    /* The count moves on last, because the text and the level of one line must land in the same
       slot. */
    g_variadic.level[g_variadic.count++] = level;
}

static void Formatted(void *context, int32_t level, const char *component, const char *message) {
    CHECK(context == &g_formatted);
    CHECK(strcmp(component, "VelazipHandler") == 0 || strcmp(component, "UnzipHandler") == 0 ||
          strcmp(component, "VelaUnzipHandler") == 0 || strcmp(component, "ArchiveListing") == 0);
    if (g_formatted.count == MAX_LINES) return;
    snprintf(g_formatted.text[g_formatted.count], sizeof g_formatted.text[0], "%s", message);
    g_formatted.level[g_formatted.count++] = level;
}

/* Packs one tree with both receivers installed and compares what they stored. It leaves the tree
   for PackRepeatedly and tree.vz for the listing test, so it has to run before them. The archive
   sits beside the folder, not in it, so it never becomes part of its own input. */
static void ReceiversGetTheSameLines(void) {
    char folder[4200], archive[4200];
    char16_t folder16[4200], archive16[4200];
    snprintf(folder, sizeof folder, "%s/tree", g_scratch);
    snprintf(archive, sizeof archive, "%s/tree.vz", g_scratch);
    MakeTree(folder);
    ToUtf16(folder, folder16, 4200);
    ToUtf16(archive, archive16, 4200);

    CHECK(velazipSetLogger(Variadic, NULL) == 0);
    CHECK(velazipSetMessageReceiver(Formatted, &g_formatted) == 0);
    CHECK(velazipCompressFolder(folder16, archive16, VELAZIP_MODE_PACKED, NULL, NULL) == 0);
    CHECK(g_formatted.count == 6);
    CHECK(g_formatted.count == g_variadic.count);
    /* Bounded by both counts, so if they differ only slots filled on both sides are compared. */
    for (int i = 0; i < g_formatted.count && i < g_variadic.count; ++i) {
        CHECK(g_formatted.level[i] == VELAZIP_LOG_TRACE && g_variadic.level[i] == VELAZIP_LOG_TRACE);
        CHECK(strcmp(g_formatted.text[i], g_variadic.text[i]) == 0);
    }
    /* strstr returning the start of the text means the line begins with these words. */
    CHECK(strstr(g_formatted.text[0], "Entering to add folder ") == g_formatted.text[0]);
    CHECK(strstr(g_formatted.text[0], folder) != NULL);

    /* Removed, the formatted receiver gets nothing more; the other still does. */
    CHECK(velazipSetMessageReceiver(NULL, NULL) == 0);
    /* Both receivers append, so without this reset the variadic count would reach 12 after the
       second pack instead of 6. */
    g_formatted.count = g_variadic.count = 0;
    CHECK(velazipCompressFolder(folder16, archive16, VELAZIP_MODE_PACKED, NULL, NULL) == 0);
    CHECK(g_formatted.count == 0 && g_variadic.count == 6);
    /* Taken out so that the packs of the threaded test don't go on filling g_variadic. */
    velazipSetLogger(NULL, NULL);
}

/* ---- a receiver swapped while another thread packs ---- */

static int g_contextA, g_contextB;
static atomic_int g_callsA, g_callsB, g_wrongContext;
static atomic_int g_packing;

static void ReceiverA(void *context, int32_t level, const char *component, const char *message) {
    (void)level; (void)component; (void)message;
    /* Each receiver has its own context, so a swap that paired one receiver with the other's
       context, or with NULL, would be counted here. */
    if (context != &g_contextA) atomic_fetch_add(&g_wrongContext, 1);
    atomic_fetch_add(&g_callsA, 1);
}

static void ReceiverB(void *context, int32_t level, const char *component, const char *message) {
    (void)level; (void)component;
    if (context != &g_contextB || strlen(message) == 0) atomic_fetch_add(&g_wrongContext, 1);
    atomic_fetch_add(&g_callsB, 1);
}

static void *PackRepeatedly(void *unused) {
    (void)unused;
    char folder[4200], archive[4200];
    char16_t folder16[4200], archive16[4200];
    snprintf(folder, sizeof folder, "%s/tree", g_scratch);
    /* A separate archive name keeps tree.vz intact for the listing test. */
    snprintf(archive, sizeof archive, "%s/threaded.vz", g_scratch);
    ToUtf16(folder, folder16, 4200);
    ToUtf16(archive, archive16, 4200);
    int failures = 0;
    for (int round = 0; round < 40; ++round) {
        if (velazipCompressFolder(folder16, archive16, VELAZIP_MODE_PACKED, NULL, NULL) != 0) ++failures;
    }
    /* Reached even when packs fail, since the loop above only counts failures; the swapping loop
       ends on this store. */
    atomic_store(&g_packing, 0);
    return failures == 0 ? NULL : (void *)1;
}

static void ReceiverSwappedWhileAnotherThreadPacks(void) {
    pthread_t packer;
    /* Set before the thread starts. Set afterwards, it could overwrite the packer's final 0 and
       the loop below would never end. */
    atomic_store(&g_packing, 1);
    CHECK(pthread_create(&packer, NULL, PackRepeatedly, NULL) == 0);
    for (unsigned swap = 0; atomic_load(&g_packing); ++swap) {
        /* Cycles through A, B and no receiver: swaps 0, 1 and 2 install A, B and none, and swap 3
           installs A again. */
        switch (swap % 3) {
            case 0: CHECK(velazipSetMessageReceiver(ReceiverA, &g_contextA) == 0); break;
            case 1: CHECK(velazipSetMessageReceiver(ReceiverB, &g_contextB) == 0); break;
            default: CHECK(velazipSetMessageReceiver(NULL, NULL) == 0); break;
        }
    }
    void *result = NULL;
    pthread_join(packer, &result);
    CHECK(result == NULL);
    CHECK(atomic_load(&g_wrongContext) == 0);
    /* The last pass installs A once more: every line of a pack reaches it. */
    CHECK(velazipSetMessageReceiver(ReceiverA, &g_contextA) == 0);
    /* Zeroed only after the join, when no other pack is running, so the count covers just the next
       call, made on this thread: 40 rounds of 6 lines, 240 in all. */
    atomic_store(&g_callsA, 0);
    PackRepeatedly(NULL);
    CHECK(atomic_load(&g_callsA) == 40 * 6);
    velazipSetMessageReceiver(NULL, NULL);
}

/* ---- version ---- */

static void VersionIsTheProjects(void) {
    const char *text = NULL;
    CHECK(velazipVersion(&text) == VELAZIP_EXPECTED_VERSION_NUMBER);
    CHECK(text != NULL && strcmp(text, VELAZIP_EXPECTED_VERSION) == 0);
    /* The text pointer is optional; the number comes back without it. */
    CHECK(velazipVersion(NULL) == VELAZIP_EXPECTED_VERSION_NUMBER);
}

/* ---- listing ---- */

typedef struct { int entries, files, folders; int stopAfter; } Count;

static int32_t CountEntry(void *context, const VelazipEntry *entry) {
    Count *count = context;
    ++count->entries;
    if (entry->kind == VELAZIP_ENTRY_FILE) {
        ++count->files;
        CHECK(entry->packed && entry->path != NULL && entry->nameLength > 0);
    }
    if (entry->kind == VELAZIP_ENTRY_FOLDER) ++count->folders;
    /* Nonzero ends the listing. With stopAfter 1 the first entry returns 1; with stopAfter 0 the
       result is 0 for every entry and the listing runs to its end. */
    return count->stopAfter != 0 && count->entries == count->stopAfter;
}

static void ListingReportsEveryEntryAndStops(void) {
    char archive[4200];
    char16_t archive16[4200];
    snprintf(archive, sizeof archive, "%s/tree.vz", g_scratch);
    ToUtf16(archive, archive16, 4200);
    Count all = {0, 0, 0, 0};
    CHECK(velazipListArchive(archive16, VELAZIP_MODE_DETECT, CountEntry, &all) == 0);
    /* The files are a.txt, b.txt and sub/c.txt and the folder is sub; the packed root itself is
       not an entry. */
    CHECK(all.entries == 4 && all.files == 3 && all.folders == 1);
    Count first = {0, 0, 0, 1};
    /* A listing stopped by its callback still returns 0, as a complete one does. */
    CHECK(velazipListArchive(archive16, VELAZIP_MODE_DETECT, CountEntry, &first) == 0);
    CHECK(first.entries == 1);

    g_formatted.count = 0;
    CHECK(velazipSetMessageReceiver(Formatted, &g_formatted) == 0);
    CHECK(velazipListArchive(u"/nonexistent/archive.zip", VELAZIP_MODE_DETECT, CountEntry, &all) == 1);
    /* The failed listing gives exactly one line, at error level. */
    CHECK(g_formatted.count == 1 && g_formatted.level[0] == VELAZIP_LOG_ERROR);
    velazipSetMessageReceiver(NULL, NULL);
}

int main(void) {
    const char *temporary = getenv("TMPDIR");
    /* An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X's in place, so g_scratch
       then holds the real folder name that the tests build their paths from. */
    snprintf(g_scratch, sizeof g_scratch, "%s/velazip-embed-XXXXXX", temporary && *temporary ? temporary : "/tmp");
    if (mkdtemp(g_scratch) == NULL) { perror("mkdtemp"); return 1; }
    VersionIsTheProjects();
    ReceiversGetTheSameLines();
    ReceiverSwappedWhileAnotherThreadPacks();
    ListingReportsEveryEntryAndStops();
    /* FTW_DEPTH visits a folder after its contents, as RemoveOne needs, and FTW_PHYS keeps the
       walk from following symbolic links out of the scratch folder. */
    nftw(g_scratch, RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    printf("%s: %d failure(s)\n", g_failures == 0 ? "ok" : "FAILED", g_failures);
    return g_failures == 0 ? 0 : 1;
}
