/* A host written in C that is linked against an installed library, found
 * through pkg-config or the CMake package: it installs a logger, packs FOLDER
 * into ARCHIVE in packed mode and unpacks it into DESTINATION, through the
 * public header alone. The paths are ASCII (the install test makes them). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <velazip/velazip.h>

static int g_failureLines = 0;

static void CountFailures(int32_t level, const char16_t *product, const char16_t *component,
                          const char16_t *reserved1, const char16_t *reserved2, const char16_t *format, ...) {
    (void)product; (void)component; (void)reserved1; (void)reserved2; (void)format;
    if (level >= 50) ++g_failureLines;
}

/* The ASCII text as UTF-16, or NULL when it holds anything else. */
static char16_t *WidenAscii(const char *text) {
    size_t length = strlen(text);
    char16_t *wide = malloc((length + 1) * sizeof *wide);
    if (wide == NULL) return NULL;
    for (size_t i = 0; i <= length; ++i) {
        if ((unsigned char)text[i] > 0x7F) {
            free(wide);
            return NULL;
        }
        wide[i] = (char16_t)text[i];
    }
    return wide;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s FOLDER ARCHIVE DESTINATION\n", argv[0]);
        return 2;
    }
    char16_t *folder = WidenAscii(argv[1]);
    char16_t *archive = WidenAscii(argv[2]);
    char16_t *destination = WidenAscii(argv[3]);
    int result = 1;
    if (folder == NULL || archive == NULL || destination == NULL) {
        fprintf(stderr, "paths must be ASCII\n");
    } else if (velazipSetLogger(CountFailures, NULL) != 0) {
        fprintf(stderr, "velazipSetLogger failed\n");
    } else if (velazipCompressFolder(folder, archive, VELAZIP_MODE_PACKED, NULL, NULL) != 0) {
        fprintf(stderr, "velazipCompressFolder failed\n");
    } else if (velazipDecompressFile(archive, destination, VELAZIP_MODE_PACKED, NULL, NULL) != 0) {
        fprintf(stderr, "velazipDecompressFile failed\n");
    } else if (g_failureLines != 0) {
        fprintf(stderr, "%d failure line(s) logged\n", g_failureLines);
    } else {
        result = 0;
    }
    velazipSetLogger(NULL, NULL);
    free(folder);
    free(archive);
    free(destination);
    return result;
}
