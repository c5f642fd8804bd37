// Plain entries: a source, or one part of it, deflated into memory.
#include <algorithm>
#include <string>

#include "codec/crc32.h"
#include "writer/source_encoding.h"

namespace velazip {

DeflatedSource DeflateSourceFile(SharedSource& shared, size_t blockSize, int level, const std::atomic<bool>* cancel,
                                 const SourcePart& part) {
  DeflatedSource deflated;
  const SharedSource::Reading reading(shared);
  if (reading.file() == nullptr) {
    deflated.file.error = reading.error();
    return deflated;
  }
  deflated.sourceOpened = true;
  const platform::File& source = *reading.file();
  std::string dictionary;
  if (part.offset > 0) {
    dictionary.resize(static_cast<size_t>(std::min<uint64_t>(part.offset, codec::kDeflateDictionarySize)));
    codec::FileByteSource before(source, part.offset - dictionary.size());
    size_t read = 0;
    if (!before.Read(dictionary.data(), dictionary.size(), &read)) {
      deflated.file.error = before.failure().code();
      deflated.file.readFailed = true;
      return deflated;
    }
    // A file that now ends before the part begins has nothing of it to give.
    deflated.dictionaryRead = read == dictionary.size();
    if (!deflated.dictionaryRead) return deflated;
    deflated.dictionaryCrc = codec::Crc32(dictionary.data(), dictionary.size());
  }
  codec::DeflateRange range;
  range.dictionary = dictionary;
  if (part.size) range.limit = *part.size;
  codec::FileByteSource in(source, part.offset);
  deflated.file = codec::DeflateFileInBlocks(in, blockSize, level, cancel, range);
  deflated.changed = !reading.Unchanged();
  if (deflated.file.finished) {
    uint64_t bytesRead = part.offset;
    for (const codec::DeflatedBlock& block : deflated.file.blocks) bytesRead += block.sourceBytes;
    // A part with a size that finishes the stream found the file's end early.
    deflated.sourceWhole = !part.size && bytesRead == reading.openedSize();
  }
  PieceRead(shared, part.index);
  return deflated;
}

bool ContinuesStream(const DeflatedSource& previous, const DeflatedSource& next) {
  return previous.file.reachedLimit && next.dictionaryRead && next.dictionaryCrc == previous.file.tailCrc;
}

}  // namespace velazip
