// Every component name and message format the library logs, in one place, so
// that each text reaches the host exactly as it stands here. Three are kept
// though nothing logs them, so that the command's wordings still know them:
// kWideToUtf8Failed and kUtf8ToWideFailed (converting between UTF-16 and
// UTF-8 fails only for want of memory, which has lines of its own) and
// kArchiveWriteFailed (an entry the archive cannot take ends the pack with
// kArchiveNotWritten).
#pragma once

namespace velazip::messages {

inline constexpr char16_t kStringUtils[] = u"StringUtils";
inline constexpr char16_t kFileUtils[] = u"FileUtils";
inline constexpr char16_t kUnzipHandler[] = u"UnzipHandler";
inline constexpr char16_t kVelaUnzipHandler[] = u"VelaUnzipHandler";
inline constexpr char16_t kVelazipHandler[] = u"VelazipHandler";
inline constexpr char16_t kZipHandler[] = u"ZipHandler";
inline constexpr char16_t kArchiveListing[] = u"ArchiveListing";

// Text conversion (level 40; the two "Failed" formats are never logged).
inline constexpr char16_t kWideToUtf8NoMemory[] =
    u"Error allocating memory while converting Native string to UTF8 string";
inline constexpr char16_t kWideToUtf8Failed[] = u"Failed to convert WideCharToMultiByte. ErrorCode::%d";
inline constexpr char16_t kUtf8ToWideNoMemory[] =
    u"Error allocating memory while converting UTF8 string to Native string";
inline constexpr char16_t kUtf8ToWideFailed[] = u"Failed to convert MultiByteToWideChar. ErrorCode::%d";

// File utilities (level 50).
inline constexpr char16_t kDeleteFailed[] = u"Failed to delete file: '%s' LastError:%d";

// Packed writer.
inline constexpr char16_t kOpeningZipFailed[] = u"opening zip %s failed ";
inline constexpr char16_t kEnteringFolder[] = u"Entering to add folder %s in zip (addrootfolder = %d)";
inline constexpr char16_t kFoundDirectory[] = u"Found directory %s inside directory %s";
inline constexpr char16_t kFoundFile[] = u"Found file %s inside directory %s";

// Both writers, for a file or folder that cannot go into the archive whole
// (level 50; the plain writer's through the utilities' route). Our own
// wordings: each names the path and the system's reason.
inline constexpr char16_t kFileOpenFailed[] = u"Cannot open file '%s' for reading: %s";
inline constexpr char16_t kFileReadFailed[] = u"Failed to read file '%s': %s";
inline constexpr char16_t kFileCompressFailed[] = u"Failed to compress file '%s': %s";
inline constexpr char16_t kArchiveWriteFailed[] = u"Failed to write file '%s' into the archive: %s";  // never logged
inline constexpr char16_t kItemNotExamined[] = u"Cannot examine '%s': %s";
inline constexpr char16_t kFolderNotListed[] = u"Cannot list folder '%s': %s";
inline constexpr char16_t kPathNotAdded[] =
    u"Cannot add '%s': its path is too long for this system or lies outside the folder being packed";

// Extraction (level 50, through the reader's route).
inline constexpr char16_t kFolderCreationFailed[] = u"Folder creation failed: %s";
inline constexpr char16_t kNoFileCount[] = u"Failed to get file count.";
inline constexpr char16_t kNoFirstFile[] = u"Failed to go to First File.";
inline constexpr char16_t kDestinationFailed[] = u"Failed to create destinationFolder '%s'.  %s";
inline constexpr char16_t kCreateFilePathFailed[] = u"Failed to CreateFilePath: %s. %s";
inline constexpr char16_t kCannotOpenForWriting[] = u"Cannot open file '%s' for writing: %s";
inline constexpr char16_t kCannotCreateLink[] = u"Cannot create symbolic link '%s': %s";
inline constexpr char16_t kOpenEntryFailed[] = u"Failed to unzOpenCurrentFilePassword: %s";
inline constexpr char16_t kNoExtraField[] = u"Failed to get extra local size for file %s";
// Our own wordings for refusals the format tables leave open.
inline constexpr char16_t kEntryLeavesDestination[] = u"Refusing entry that leaves the destination folder: %s";
inline constexpr char16_t kEntryThroughLink[] = u"Refusing entry whose folders pass through a symbolic link: %s";
inline constexpr char16_t kEntryPathTooLong[] = u"Entry path is too long for this system: %s";
inline constexpr char16_t kEntryEncrypted[] = u"Entry is encrypted: %s";
inline constexpr char16_t kEntryUnsupportedMethod[] = u"Entry uses compression method %d, which is not supported: %s";
inline constexpr char16_t kEntryBadName[] = u"Entry name cannot be read: %s";
inline constexpr char16_t kEntryDataFailed[] = u"Failed to read the data of entry: %s";
inline constexpr char16_t kEntryCrcMismatch[] = u"CRC-32 mismatch in entry: %s";
inline constexpr char16_t kEntryWriteFailed[] = u"Failed to write file: %s. %s";
// A write that no later entry could make either (a full disk, a quota, a
// read-only file system, the file size limit) ends the extraction at once.
inline constexpr char16_t kOutputStopped[] = u"Cannot write into the folder '%s', so the extraction stops: %s";
inline constexpr char16_t kEntryBadSize[] = u"Entry states a size that cannot be decoded into memory: %s";
inline constexpr char16_t kOpenArchiveFailed[] = u"Failed to open archive: %s";
inline constexpr char16_t kArchiveDamaged[] = u"Cannot read the archive %s: %s";
inline constexpr char16_t kNextEntryFailed[] = u"Failed to go to the next file.";

// Both writers (level 50, through the writer's route), for an archive that
// could not be written to its end, of which nothing is kept (a file that was
// at its path before stays as it was), and for a source that changed while
// it was read. Our own wordings.
inline constexpr char16_t kArchiveNotWritten[] = u"Failed to write the archive '%s', which is left as it was: %s";
inline constexpr char16_t kSourceChanged[] = u"Cannot add '%s' whole: it changed while it was being read";

// Extraction: an entry whose data matches its CRC-32 but not its stated size.
inline constexpr char16_t kEntrySizeMismatch[] = u"Size mismatch in entry: %s";
// Extraction: the file written for an entry was replaced at its path meanwhile.
inline constexpr char16_t kEntryFileReplaced[] = u"File was replaced while it was being written: %s";

// Packed extraction: an entry whose stored bytes are no LZMA2 stream at all
// (none, or a property byte above 40), e.g. a plain archive read as packed.
inline constexpr char16_t kEntryNoLzma2Data[] = u"Entry has no LZMA2 data: %s";
inline constexpr char16_t kEntryInvalidLzma2Data[] = u"Invalid LZMA2 data in entry: %s";
// Packed extraction: the size text (no checksum covers it) is not the
// decimal size of what the entry's stream decodes to.
inline constexpr char16_t kEntryDamagedSizeText[] = u"Entry has a damaged size text: %s";

// Packed extraction of an entry without the packed signature, and plain
// extraction of one with it: the mode the caller chose is not the archive's.
inline constexpr char16_t kEntryNotPacked[] = u"Not a packed entry: %s";
inline constexpr char16_t kEntryIsPacked[] =
    u"Entry is a packed one (the archive is a packed archive; unpack it in packed mode): %s";
// Packed extraction (level 40): an entry whose stored bytes pass their CRC-32
// and whose stream ends with its end mark is whole, whatever its size text
// says; one whose stream stops without its end mark was cut by its writer
// (the host abandoned the file while it was packed) and holds what was packed.
inline constexpr char16_t kEntrySizeTextDiffers[] =
    u"Entry's size text states %s bytes, but its data decodes to %s bytes, which are written: %s";
inline constexpr char16_t kEntrySizeTextSpelled[] =
    u"Entry's size text is not spelled as the packed writer spells it; its data is whole and written: %s";
inline constexpr char16_t kEntryCutWhenPacked[] =
    u"Entry was cut when it was packed; the %s bytes it holds are written: %s";
// Extraction: an entry whose decoder needs more memory than allowed.
inline constexpr char16_t kEntryWindowTooLarge[] =
    u"Entry needs a window of %s MiB, above the limit of %s MiB (VELAZIP_MEMORY_MIB raises it): %s";

// Extraction: an entry whose bytes in the archive meet another entry's or
// the central directory (archives made so that many entries share one
// stored stream). Our own wording.
inline constexpr char16_t kEntryOverlaps[] =
    u"Refusing entry whose data overlaps another entry or the central directory: %s";

// Both writers (level 40, through the writer's route): a file of the folder
// being packed that is the archive being written (its temporary file, or the
// archive it replaces) is left out, as zip and tar leave theirs. Our own wording.
inline constexpr char16_t kArchiveLeftOut[] = u"Leaving out the archive being written: %s";

// Both writers, for what is not a regular file: one the walk meets is left
// out (level 40); one that a file became since the walk is lost (level 50).
// The second %s is what it is ("a FIFO"). Our own wordings.
inline constexpr char16_t kNotRegularLeftOut[] = u"Leaving out '%s': it is %s, not a regular file";
inline constexpr char16_t kNoLongerRegular[] = u"Cannot add '%s': it is no longer a regular file but %s";

// Both writers (level 50): the folder to pack is not there, or not a folder;
// the archive cannot be made where it is to go. Our own wordings.
inline constexpr char16_t kFolderNotPacked[] = u"Cannot pack the folder '%s': %s";
inline constexpr char16_t kArchiveNotCreated[] = u"Cannot create the archive '%s': %s";

// The packed writer (level 50): its own temporary files cannot be written,
// or the encoder finds no memory. Every file after would fail the same way,
// so the pack ends there and the archive's path is left as it was. Our own
// wordings.
inline constexpr char16_t kTemporaryFileFailed[] =
    u"Cannot write a temporary file in '%s', so the archive '%s' is left as it was: %s";
inline constexpr char16_t kEncoderOutOfMemory[] =
    u"Not enough memory to compress '%s', so the archive '%s' is left as it was: %s";

}  // namespace velazip::messages
