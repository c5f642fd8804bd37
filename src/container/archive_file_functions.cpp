/*
 * Adapts minizip's table of C callbacks to BufferedArchiveStream. Opening makes a stream on the
 * heap, whose pointer minizip passes back to the other calls, and closing deletes it, so nothing
 * may use that pointer afterwards. A failed call gives minizip only null, 0, -1 or EOF; the reason
 * goes to the ArchiveFileHandOff behind the opaque pointer, which may be null.
 */
#include "container/archive_file_functions.h"

#include <cerrno>
#include <new>
#include <string>

#include "container/buffered_archive_stream.h"
#include "platform/file.h"

namespace velazip {
namespace {

using platform::File;

BufferedArchiveStream* AsStream(voidpf stream) { return static_cast<BufferedArchiveStream*>(stream); }

// Keeps why a call failed where the writer finds it once minizip gives up.
void Note(voidpf opaque, platform::Status failure) {
  // Without a hand-off the reason is dropped; with one, a newer failure replaces the older.
  auto* handOff = static_cast<ArchiveFileHandOff*>(opaque);
  if (handOff != nullptr) handOff->failure = std::move(failure);
}

// The stream's reason, when the call that failed was the stream's.
void NoteStreamFailure(voidpf opaque, const BufferedArchiveStream& stream) {
  // EIO is used when the stream recorded no reason, so that what is noted is a failure either way.
  Note(opaque, stream.HadError() ? stream.failure() : platform::Status::Failed(platform::Operation::Archive, EIO));
}

voidpf StreamOver(voidpf opaque, File file, const platform::Status& opening) {
  if (!file.IsOpen()) {
    // A handed-over file comes with an ok status, so one that is not open is noted as EBADF rather
    // than as ok.
    Note(opaque, opening.ok() ? platform::Status::Failed(platform::Operation::Open, EBADF) : opening);
    return nullptr;
  }
  // The stream allocates its buffer too, and an exception must not travel up through minizip's C
  // code.
  try {
    return new BufferedArchiveStream(std::move(file));
  } catch (const std::bad_alloc&) {
    Note(opaque, platform::Status::Failed(platform::Operation::Memory, ENOMEM));
    return nullptr;  // minizip reports the failed open
  }
}

voidpf ZCALLBACK OpenArchiveFile(voidpf opaque, const void* filename, int mode) {
  auto* handOff = static_cast<ArchiveFileHandOff*>(opaque);
  // Comes before the filename check, so a file already open is used even when the path is null.
  if (handOff != nullptr && handOff->opened != nullptr) return StreamOver(opaque, std::move(*handOff->opened), {});
  if (filename == nullptr) {
    Note(opaque, platform::Status::Failed(platform::Operation::Open, EINVAL));
    return nullptr;
  }
  platform::FileAccess access;
  platform::FileCreation creation;
  // Both access bits are compared, so read alone matches and read with write does not. With
  // minizip's values (1 read, 2 write, 4 existing, 8 create), mode 5 opens read-only, 7 opens an
  // existing file for both, and 11 creates one.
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
    Note(opaque, platform::Status::Failed(platform::Operation::Open, EINVAL));
    return nullptr;
  }
  platform::Status opening;
  File file =
      File::Open(std::u16string(static_cast<const char16_t*>(filename)), access, creation, 0, nullptr, &opening);
  return StreamOver(opaque, std::move(file), opening);
}

uLong ZCALLBACK ReadArchiveFile(voidpf opaque, voidpf stream, void* buffer, uLong size) {
  const int64_t n = AsStream(stream)->Read(buffer, size);
  // A read that fails after some bytes returns their count, so -1 means that none were delivered.
  // minizip then gets 0, as at the end of the file, and ArchiveFileError tells the two apart.
  if (n < 0) NoteStreamFailure(opaque, *AsStream(stream));
  return n < 0 ? 0 : static_cast<uLong>(n);
}

uLong ZCALLBACK WriteArchiveFile(voidpf opaque, voidpf stream, const void* buffer, uLong size) {
  if (AsStream(stream)->Write(buffer, size)) return size;
  NoteStreamFailure(opaque, *AsStream(stream));
  return 0;
}

ZPOS64_T ZCALLBACK TellArchiveFile(voidpf, voidpf stream) { return static_cast<ZPOS64_T>(AsStream(stream)->Tell()); }

// An offset of -22 from the end arrives as 2^64 - 22; the cast below turns it back, so a file of
// 1000 bytes gives position 978.
long ZCALLBACK SeekArchiveFile(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
  platform::SeekOrigin from;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: from = platform::SeekOrigin::Begin; break;
    case ZLIB_FILEFUNC_SEEK_CUR: from = platform::SeekOrigin::Current; break;
    case ZLIB_FILEFUNC_SEEK_END: from = platform::SeekOrigin::End; break;
    default: Note(opaque, platform::Status::Failed(platform::Operation::Seek, EINVAL)); return -1;
  }
  // minizip passes a negative offset for SEEK_CUR and SEEK_END as its unsigned form.
  if (AsStream(stream)->Seek(static_cast<int64_t>(offset), from)) return 0;
  // A position before the start is refused without a system call.
  Note(opaque, AsStream(stream)->HadError() ? AsStream(stream)->failure()
                                            : platform::Status::Failed(platform::Operation::Seek, EINVAL));
  return -1;
}

int ZCALLBACK CloseArchiveFile(voidpf opaque, voidpf stream) {
  const auto* handOff = static_cast<const ArchiveFileHandOff*>(opaque);
  BufferedArchiveStream* archive = AsStream(stream);
  const bool closed =
      handOff != nullptr && handOff->keeper != nullptr ? archive->HandOver(*handOff->keeper) : archive->Close();
  // The reason lives in the stream, so it is noted before the delete, which happens whether or not
  // closing worked.
  if (!closed) NoteStreamFailure(opaque, *archive);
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
