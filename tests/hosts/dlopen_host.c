/* A host written in C that knows the library only through its public header
 * and dlopen: it loads the library, finds the three exports and calls each. */
#include <dlfcn.h>
#include <stdio.h>

#include "velazip/velazip.h"

typedef int32_t (*CompressFunction)(const char16_t *, const char16_t *, int32_t, ProgressCallback, void *);
typedef int32_t (*DecompressFunction)(const char16_t *, const char16_t *, int32_t, ProgressCallback, void *);
typedef int32_t (*SetLoggerFunction)(LogCallback, LoggerObject *);

static int g_logCalls = 0;

static void CountLog(int32_t level, const char16_t *product, const char16_t *component, const char16_t *reserved1,
                     const char16_t *reserved2, const char16_t *format, ...) {
    (void)level; (void)product; (void)component; (void)reserved1; (void)reserved2; (void)format;
    ++g_logCalls;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    CompressFunction compress = (CompressFunction)dlsym(library, "velazipCompressFolder");
    DecompressFunction decompress = (DecompressFunction)dlsym(library, "velazipDecompressFile");
    SetLoggerFunction setLogger = (SetLoggerFunction)dlsym(library, "velazipSetLogger");
    if (compress == NULL || decompress == NULL || setLogger == NULL) {
        fprintf(stderr, "missing export\n");
        return 1;
    }
    int failures = 0;
    if (setLogger(CountLog, NULL) != 0) ++failures;
    /* Null paths fail without touching anything; an unknown mode fails too. */
    if (compress(NULL, u"/nonexistent.zip", VELAZIP_MODE_PLAIN, NULL, NULL) != 1) ++failures;
    if (compress(u"/nonexistent", u"/nonexistent.zip", 2, NULL, NULL) != 1) ++failures;
    if (decompress(NULL, u"/nonexistent", VELAZIP_MODE_PLAIN, NULL, NULL) != 1) ++failures;
    /* A missing archive fails and is reported through the installed logger. */
    if (decompress(u"/nonexistent/archive.zip", u"/nonexistent/out", VELAZIP_MODE_PACKED, NULL, NULL) != 1) {
        ++failures;
    }
    if (g_logCalls == 0) ++failures;
    dlclose(library);
    printf("%s: %d failure(s)\n", failures == 0 ? "ok" : "FAILED", failures);
    return failures == 0 ? 0 : 1;
}
