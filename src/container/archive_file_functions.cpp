/*
 * Connects minizip's file callbacks to BufferedArchiveStream. Opening creates a stream on the
 * heap, and minizip passes its pointer back to the other callbacks until closing deletes it. The
 * table's opaque pointer carries the optional hand-off, which only open and close look at.
 */
#include "container/archive_file_functions.h"

#include <new>
#include <string>

#include "container/buffered_archive_stream.h"
#include "platform/file.h"

namespace velazip {
namespace {

using platform::File;

BufferedArchiveStream* AsStream(voidpf stream) { return static_cast<BufferedArchiveStream*>(stream); }

// The stream object and its buffer are both allocated here. Either allocation can throw, and the
// exception must not travel through minizip's C code, so it becomes a null stream.
voidpf StreamOver(File file) {
  if (!file.IsOpen()) return nullptr;
  try {
    return new BufferedArchiveStream(std::move(file));
  } catch (const std::bad_alloc&) {
    return nullptr;  // minizip reports the failed open
  }
}

voidpf ZCALLBACK OpenArchiveFile(voidpf opaque, const void* filename, int mode) {
  const auto* handOff = static_cast<const ArchiveFileHandOff*>(opaque);
  // An already open file takes precedence over path and mode. It is moved out of the hand-off, so
  // the stream owns it from here on.
  if (handOff != nullptr && handOff->opened != nullptr) return StreamOver(std::move(*handOff->opened));
  if (filename == nullptr) return nullptr;
  platform::FileAccess access;
  platform::FileCreation creation;
  // The access bits are compared as a group, because the mode may also carry the existing or
  // create bit. Read with existing is 1 | 4 = 5, and 5 & 3 = 1 selects reading; write with create
  // is 2 | 8 = 10, which leaves 2 and goes on to the tests below.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    access = platform::FileAccess::Read;
    creation = platform::FileCreation::OpenExisting;
  } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
    access = platform::FileAccess::ReadWrite;
    creation = platform::FileCreation::OpenExisting;
  } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    access = platform::FileAccess::ReadWrite;
    creation = platform::FileCreation::CreateAlways;
  } else {
    return nullptr;
  }
  return StreamOver(File::Open(std::u16string(static_cast<const char16_t*>(filename)), access, creation));
}

uLong ZCALLBACK ReadArchiveFile(voidpf, voidpf stream, void* buffer, uLong size) {
  // minizip's count is unsigned and cannot carry -1, so a failed read gives 0 as the end of the
  // file does; ArchiveFileError tells the two apart.
  const int64_t n = AsStream(stream)->Read(buffer, size);
  return n < 0 ? 0 : static_cast<uLong>(n);
}

uLong ZCALLBACK WriteArchiveFile(voidpf, voidpf stream, const void* buffer, uLong size) {
  // A write counts as whole or not at all; a partial count is not reported.
  return AsStream(stream)->Write(buffer, size) ? size : 0;
}

ZPOS64_T ZCALLBACK TellArchiveFile(voidpf, voidpf stream) { return static_cast<ZPOS64_T>(AsStream(stream)->Tell()); }

long ZCALLBACK SeekArchiveFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  platform::SeekOrigin from;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: from = platform::SeekOrigin::Begin; break;
    case ZLIB_FILEFUNC_SEEK_CUR: from = platform::SeekOrigin::Current; break;
    case ZLIB_FILEFUNC_SEEK_END: from = platform::SeekOrigin::End; break;
    default: return -1;
  }
  // minizip passes a negative offset for SEEK_CUR and SEEK_END as its unsigned form.
  return AsStream(stream)->Seek(static_cast<int64_t>(offset), from) ? 0 : -1;
}

int ZCALLBACK CloseArchiveFile(voidpf opaque, voidpf stream) {
  const auto* handOff = static_cast<const ArchiveFileHandOff*>(opaque);
  BufferedArchiveStream* archive = AsStream(stream);
  // Both ways flush the pending writes first, and a failure there becomes EOF for minizip. The
  // stream is deleted whatever the outcome, so its pointer must not be used after this call.
  const bool closed =
      handOff != nullptr && handOff->keeper != nullptr ? archive->HandOver(*handOff->keeper) : archive->Close();
  delete archive;
  return closed ? 0 : EOF;
}

int ZCALLBACK ArchiveFileError(voidpf, voidpf stream) { return AsStream(stream)->HadError() ? 1 : 0; }

}  // namespace

zlib_filefunc64_def ArchiveFileFunctions(ArchiveFileHandOff* handOff) {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = &OpenArchiveFile;
  functions.zread_file = &ReadArchiveFile;
  functions.zwrite_file = &WriteArchiveFile;
  functions.ztell64_file = &TellArchiveFile;
  functions.zseek64_file = &SeekArchiveFile;
  functions.zclose_file = &CloseArchiveFile;
  functions.zerror_file = &ArchiveFileError;
  functions.opaque = handOff;
  return functions;
}

}  // namespace velazip
