#include "writer/source_encoding.h"

#include "platform/error.h"
#include "platform/file.h"
#include "platform/filesystem.h"

namespace velazip {

bool SourceStayedWhole(const platform::File& source, const std::u16string& path, int64_t sizeAtStart,
                       uint64_t bytesRead) {
  if (sizeAtStart < 0 || bytesRead != static_cast<uint64_t>(sizeAtStart)) return false;
  const auto sizeByPath = platform::GetFileSize(path);
  return source.Size() == sizeAtStart && sizeByPath && *sizeByPath == bytesRead;
}

DeflatedSource DeflateSourceFile(const std::u16string& path, size_t blockSize, int level,
                                 const std::atomic<bool>* cancel) {
  DeflatedSource deflated;
  platform::File source = platform::File::Open(path, platform::FileAccess::Read, platform::FileCreation::OpenExisting);
  if (!source.IsOpen()) {
    deflated.file.error = platform::LastError();
    return deflated;
  }
  deflated.opened = true;
  const int64_t sizeAtStart = source.Size();
  deflated.file = codec::DeflateFileInBlocks(source, blockSize, level, cancel);
  if (deflated.file.finished) {
    uint64_t bytesRead = 0;
    for (const codec::DeflatedBlock& block : deflated.file.blocks) bytesRead += block.sourceBytes;
    deflated.whole = SourceStayedWhole(source, path, sizeAtStart, bytesRead);
  }
  return deflated;
}

EncodedSource EncodeSourceFile(const std::u16string& sourcePath, const std::u16string& destinationPath,
                               const codec::CancelFlag* cancel) {
  EncodedSource encoded;
  codec::FileEncoding& encoding = encoded.encoding;
  platform::File source =
      platform::File::Open(sourcePath, platform::FileAccess::Read, platform::FileCreation::OpenExisting);
  if (!source.IsOpen()) {
    encoding.error = platform::LastError();
    return encoded;
  }
  encoded.sourceOpened = true;
  platform::File destination =
      platform::File::Open(destinationPath, platform::FileAccess::Write, platform::FileCreation::CreateNewPrivate);
  if (!destination.IsOpen()) {
    encoding.error = platform::LastError();
    return encoded;  // the source closes with its owner
  }
  const int64_t sizeAtStart = source.Size();
  encoding = codec::EncodeFileToLzma2(source, destination, cancel);
  if (encoding.encoded) encoded.sourceWhole = SourceStayedWhole(source, sourcePath, sizeAtStart, encoding.consumed);
  // A close that fails may have lost written data, so it fails the encoding;
  // the source was only read, and its close cannot change the result.
  if (!destination.Close() && encoding.encoded) {
    encoding.encoded = false;
    encoding.error = platform::LastError();
  }
  source.Close();
  return encoded;
}

}  // namespace velazip
