/*
 * log_format.h - turns one of the library's log calls into UTF-8 text.
 *
 * The library hands every message over unformatted: a UTF-16 format in which
 * "%s" takes a const char16_t * and "%d" an int32_t, and "%%" stands for a
 * percent sign. velazipFormatLog renders such a format and its va_list into a
 * caller's buffer as NUL-terminated UTF-8. It is header-only (static inline),
 * works from C11 and C++, and is not part of the library's exports.
 *
 * The output is cut at a character boundary when the buffer is too small; the
 * return value is the length of the text written, without the terminator.
 * Unpaired surrogates become U+FFFD; a null "%s" argument prints "(null)".
 * Any other conversion is copied as it stands and consumes no argument.
 */
#ifndef VELAZIP_LOG_FORMAT_H
#define VELAZIP_LOG_FORMAT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelazipLogSink { char *out; size_t capacity; size_t length; int full; } VelazipLogSink;

static inline void velazipLogPutBytes(VelazipLogSink *sink, const char *bytes, size_t count) {
    if (sink->full) return;
    if (sink->capacity == 0 || sink->length + count > sink->capacity - 1) { sink->full = 1; return; }
    for (size_t i = 0; i < count; ++i) sink->out[sink->length++] = bytes[i];
}

static inline void velazipLogPutCodePoint(VelazipLogSink *sink, uint32_t cp) {
    char b[4];
    size_t n;
    if (cp < 0x80) { b[0] = (char)cp; n = 1; }
    else if (cp < 0x800) { b[0] = (char)(0xC0 | (cp >> 6)); b[1] = (char)(0x80 | (cp & 0x3F)); n = 2; }
    else if (cp < 0x10000) {
        b[0] = (char)(0xE0 | (cp >> 12)); b[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        b[2] = (char)(0x80 | (cp & 0x3F)); n = 3;
    } else {
        b[0] = (char)(0xF0 | (cp >> 18)); b[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
        b[2] = (char)(0x80 | ((cp >> 6) & 0x3F)); b[3] = (char)(0x80 | (cp & 0x3F)); n = 4;
    }
    velazipLogPutBytes(sink, b, n);
}

static inline void velazipLogPutText(VelazipLogSink *sink, const char16_t *text) {
    if (text == NULL) { velazipLogPutBytes(sink, "(null)", 6); return; }
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + ((uint32_t)text[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = 0xFFFD;
        }
        velazipLogPutCodePoint(sink, unit);
    }
}

static inline size_t velazipFormatLog(char *out, size_t capacity, const char16_t *format, va_list args) {
    VelazipLogSink sink = {out, capacity, 0, 0};
    va_list ap;
    va_copy(ap, args);
    for (size_t i = 0; format != NULL && format[i] != 0; ++i) {
        if (format[i] == u'%' && format[i + 1] == u's') {
            velazipLogPutText(&sink, va_arg(ap, const char16_t *));
            ++i;
        } else if (format[i] == u'%' && format[i + 1] == u'd') {
            char digits[12];
            int32_t value = va_arg(ap, int32_t);
            uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
            size_t n = 0;
            do { digits[n++] = (char)('0' + magnitude % 10); magnitude /= 10; } while (magnitude != 0);
            if (value < 0) velazipLogPutBytes(&sink, "-", 1);
            while (n > 0) velazipLogPutBytes(&sink, &digits[--n], 1);
            ++i;
        } else if (format[i] == u'%' && format[i + 1] == u'%') {
            velazipLogPutBytes(&sink, "%", 1);
            ++i;
        } else {
            char16_t single[2] = {format[i], 0};
            if (format[i] >= 0xD800 && format[i] <= 0xDBFF && format[i + 1] != 0) {
                char16_t pair[3] = {format[i], format[i + 1], 0};
                velazipLogPutText(&sink, pair);
                ++i;
            } else {
                velazipLogPutText(&sink, single);
            }
        }
    }
    va_end(ap);
    if (capacity > 0) out[sink.length] = '\0';
    return sink.length;
}

#ifdef __cplusplus
}
#endif

#endif /* VELAZIP_LOG_FORMAT_H */
