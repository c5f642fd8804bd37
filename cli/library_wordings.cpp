/*
 * Turns the library's log formats into sentences for a person by looking each one up in a fixed
 * table of text pairs. PlainWordingFor compares the format it is given with the library side of
 * each pair and hands back the plain side, or the same pointer when no pair matches. A second
 * table lists the formats that are meant to go through unchanged; the lookup does not consult it.
 * Both tables are constant data, also offered as spans, so nothing has to be set up first and no
 * call depends on another.
 */
#include "library_wordings.h"

#include <string_view>

#include "report/messages.h"

namespace velazip_cli {
namespace {

namespace m = velazip::messages;

// The arguments are supplied for the library's format, so a row whose conversions differ from it
// in number, type or order would make the formatter read the wrong ones. That is why
// kEntryWindowTooLarge puts its two MiB figures before the name. The first row with a matching
// text wins, so a second row for the same text would have no effect.
constexpr PlainWording kPlainWordings[] = {
    // Extraction.
    {m::kEntryCrcMismatch, u"cannot unpack %s: the archive's data is damaged (CRC-32 mismatch)"},
    {m::kEntryDataFailed, u"cannot unpack %s: the archive's data is damaged"},
    {m::kEntrySizeMismatch, u"cannot unpack %s: the archive's data is damaged (size mismatch)"},
    {m::kEntryNoLzma2Data, u"cannot unpack %s: the archive's entry holds no LZMA2 data"},
    {m::kEntryInvalidLzma2Data, u"cannot unpack %s: the archive's entry holds invalid LZMA2 data"},
    {m::kNoExtraField, u"cannot unpack %s: the archive's entry has no size text"},
    {m::kEntryBadSize, u"cannot unpack %s: the archive's entry states a size that cannot be decoded"},
    {m::kOpenEntryFailed, u"cannot unpack %s: the archive's local header is damaged"},
    {m::kOpenArchiveFailed, u"cannot open the archive %s"},
    {m::kArchiveDamaged, u"cannot read the archive %s: %s"},
    {m::kEntryNotPacked, u"cannot unpack %s: it is not a packed entry (the archive is not a packed one)"},
    {m::kEntryIsPacked,
     u"cannot unpack %s: it is a packed entry (the archive is a packed one: unpack it in packed mode)"},
    {m::kEntrySizeTextDiffers,
     u"the entry's size text states %s bytes, but its data, whole by its CRC-32, decodes to %s bytes: %s"},
    {m::kEntrySizeTextSpelled, u"the entry's size text is spelled oddly, but its data is whole: %s"},
    {m::kEntryCutWhenPacked, u"the entry was cut when it was packed; the %s bytes it holds are unpacked: %s"},
    {m::kEntryWindowTooLarge, u"cannot unpack: the entry needs a window of %s MiB, above the limit of %s MiB: %s"},
    {m::kNoFileCount, u"cannot read the archive's central directory"},
    {m::kNoFirstFile, u"cannot read the archive's central directory"},
    {m::kNextEntryFailed, u"the archive's central directory is damaged"},
    {m::kFolderCreationFailed, u"cannot create the folder %s"},
    {m::kDestinationFailed, u"cannot create the folder %s: %s"},
    {m::kCreateFilePathFailed, u"cannot create the folders of %s: %s"},
    {m::kCannotOpenForWriting, u"cannot open %s for writing: %s"},
    {m::kEntryWriteFailed, u"cannot write %s: %s"},
    {m::kOutputStopped, u"cannot write into the folder %s, so unpacking stops: %s"},
    // Packing.
    {m::kFileOpenFailed, u"cannot open %s for reading: %s"},
    {m::kFileReadFailed, u"cannot read %s: %s"},
    {m::kFileCompressFailed, u"cannot compress %s: %s"},
    {m::kArchiveWriteFailed, u"cannot write %s into the archive: %s"},
    {m::kItemNotExamined, u"cannot examine %s: %s"},
    {m::kFolderNotListed, u"cannot list the folder %s: %s"},
    {m::kArchiveNotWritten, u"cannot write the archive %s (left as it was): %s"},
    {m::kArchiveLeftOut, u"leaving out %s: it is the archive being written"},
    {m::kOpeningZipFailed, u"cannot create the archive %s"},
    {m::kNotRegularLeftOut, u"leaving out %s: it is %s, not a regular file"},
    {m::kNoLongerRegular, u"cannot pack %s: it is no longer a regular file but %s"},
    {m::kFolderNotPacked, u"cannot pack the folder %s: %s"},
    {m::kArchiveNotCreated, u"cannot create the archive %s: %s"},
    {m::kTemporaryFileFailed, u"cannot write a temporary file in %s (the archive %s is left as it was): %s"},
    {m::kEncoderOutOfMemory, u"not enough memory to compress %s (the archive %s is left as it was): %s"},
    // Utilities.
    {m::kDeleteFailed, u"cannot delete %s (error %d)"},
    {m::kWideToUtf8NoMemory, u"out of memory while converting a name to UTF-8"},
    {m::kWideToUtf8Failed, u"a name could not be converted to UTF-8 (error %d)"},
    {m::kUtf8ToWideNoMemory, u"out of memory while converting a name from UTF-8"},
    {m::kUtf8ToWideFailed, u"a name could not be converted from UTF-8 (error %d)"},
};

// The packed writer's trace, for the library's developers (shown with
// --debug), and the library's texts already in plain words.
constexpr const char16_t* kPassedOnVerbatim[] = {
    m::kEnteringFolder,       m::kFoundDirectory,         m::kFoundFile,        m::kPathNotAdded,
    m::kSourceChanged,        m::kEntryLeavesDestination, m::kEntryThroughLink, m::kEntryPathTooLong,
    m::kEntryEncrypted,       m::kEntryUnsupportedMethod, m::kEntryBadName,     m::kEntryFileReplaced,
    m::kEntryDamagedSizeText, m::kEntryOverlaps,          m::kCannotCreateLink,
};

}  // namespace

// The result points either to a literal of the table or to the caller's own text. Nothing is
// allocated, so there is nothing to free, and an unmatched format stays valid only as long as the
// caller's does.
const char16_t* PlainWordingFor(const char16_t* format) {
  // A string view cannot be built from a null pointer, as it would read on to a terminator that is
  // not there; null therefore goes straight back.
  if (format == nullptr) return format;
  // By the text: the library's copy of a format need not be the one this
  // command links.
  const std::u16string_view text(format);
  // The whole text has to be equal: a format that differs from its row by one space or one
  // conversion is not translated.
  for (const PlainWording& wording : kPlainWordings) {
    if (text == wording.library) return wording.plain;
  }
  // A format that no row knows is still shown, in the library's own words, rather than lost.
  return format;
}

// The span views the static table itself, so it stays valid for the whole run.
std::span<const PlainWording> PlainWordings() { return kPlainWordings; }

// A format left out of both tables also comes back unchanged from PlainWordingFor, so this list
// records a decision and does not steer the lookup.
std::span<const char16_t* const> FormatsPassedOnVerbatim() { return kPassedOnVerbatim; }

}  // namespace velazip_cli
