#include "container/archive_file_functions.h"

#include <new>
#include <string>

#include "platform/file.h"

namespace velazip {
namespace {

using platform::File;

struct ArchiveStream {
  File file;
  int error = 0;
};

ArchiveStream* AsStream(voidpf stream) { return static_cast<ArchiveStream*>(stream); }

voidpf ZCALLBACK OpenArchiveFile(voidpf, const void* filename, int mode) {
  if (filename == nullptr) return nullptr;
  platform::FileAccess access;
  platform::FileSharing sharing;
  platform::FileCreation creation;
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    access = platform::FileAccess::Read;
    sharing = platform::FileSharing::SharedRead;
    creation = platform::FileCreation::OpenExisting;
  } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
    access = platform::FileAccess::ReadWrite;
    sharing = platform::FileSharing::Exclusive;
    creation = platform::FileCreation::OpenExisting;
  } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    access = platform::FileAccess::ReadWrite;
    sharing = platform::FileSharing::Exclusive;
    creation = platform::FileCreation::CreateAlways;
  } else {
    return nullptr;
  }
  File file = File::Open(std::u16string(static_cast<const char16_t*>(filename)), access, sharing, creation);
  if (!file.IsOpen()) return nullptr;
  auto* stream = new (std::nothrow) ArchiveStream{std::move(file)};
  return stream;
}

uLong ZCALLBACK ReadArchiveFile(voidpf, voidpf stream, void* buffer, uLong size) {
  const int64_t n = AsStream(stream)->file.Read(buffer, size);
  if (n < 0) {
    AsStream(stream)->error = 1;
    return 0;
  }
  return static_cast<uLong>(n);
}

uLong ZCALLBACK WriteArchiveFile(voidpf, voidpf stream, const void* buffer, uLong size) {
  const int64_t n = AsStream(stream)->file.Write(buffer, size);
  if (n < static_cast<int64_t>(size)) AsStream(stream)->error = 1;
  return n < 0 ? 0 : static_cast<uLong>(n);
}

ZPOS64_T ZCALLBACK TellArchiveFile(voidpf, voidpf stream) {
  const int64_t position = AsStream(stream)->file.Tell();
  return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long ZCALLBACK SeekArchiveFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  platform::SeekOrigin from;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: from = platform::SeekOrigin::Begin; break;
    case ZLIB_FILEFUNC_SEEK_CUR: from = platform::SeekOrigin::Current; break;
    case ZLIB_FILEFUNC_SEEK_END: from = platform::SeekOrigin::End; break;
    default: return -1;
  }
  return AsStream(stream)->file.Seek(static_cast<int64_t>(offset), from) ? 0 : -1;
}

int ZCALLBACK CloseArchiveFile(voidpf, voidpf stream) {
  ArchiveStream* archive = AsStream(stream);
  const bool closed = archive->file.Close();
  delete archive;
  return closed ? 0 : EOF;
}

int ZCALLBACK ArchiveFileError(voidpf, voidpf stream) { return AsStream(stream)->error; }

}  // namespace

zlib_filefunc64_def ArchiveFileFunctions() {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = &OpenArchiveFile;
  functions.zread_file = &ReadArchiveFile;
  functions.zwrite_file = &WriteArchiveFile;
  functions.ztell64_file = &TellArchiveFile;
  functions.zseek64_file = &SeekArchiveFile;
  functions.zclose_file = &CloseArchiveFile;
  functions.zerror_file = &ArchiveFileError;
  functions.opaque = nullptr;
  return functions;
}

}  // namespace velazip
